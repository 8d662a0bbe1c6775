/*
 * Reads a sound file through libsndfile as interleaved floats; the one-argument overload returns
 * only the samples, empty when the file cannot be opened.
 */
#include "tests/support/sound_file.h"

namespace testing_support {

bool readSoundFile(const std::string& path, std::vector<float>& samples, SF_INFO& info) {
    info = SF_INFO{};
    samples.clear();
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
    // Shrinks to the frames actually read, treating a negative count as none, so a short read
    // leaves no zero-filled tail.
    samples.resize(static_cast<std::size_t>((got < 0 ? 0 : got) * info.channels));
    sf_close(file);
    return true;
}

std::vector<float> readSoundFile(const std::string& path) {
    std::vector<float> samples;
    SF_INFO info;
    readSoundFile(path, samples, info);
    return samples;
}

}  // namespace testing_support
