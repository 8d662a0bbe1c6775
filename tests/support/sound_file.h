// Reading a sound file back the way libsndfile sees it, for tests that
// compare what the program wrote with what was expected.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace testing_support {

// Reads every frame of the sound file at `path` as interleaved floats into
// `samples` and its format into `info`. Returns false when libsndfile
// cannot open the file (then `samples` is empty).
bool readSoundFile(const std::string& path, std::vector<float>& samples, SF_INFO& info);

// The same, for callers that need only the samples: empty when unreadable.
std::vector<float> readSoundFile(const std::string& path);

}  // namespace testing_support
