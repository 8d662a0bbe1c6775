// Writes the seed corpus of the AdLib fuzz target from the test songs
// (tests/fixtures/adlib.h): each kind whole, and cut or damaged the ways
// the menders must handle.
//   make_adlib_corpus FOLDER
#include <cstdio>
#include <string>

#include "tests/fixtures/adlib.h"

namespace {

// Builds the path as folder/name and returns true only if every byte was written and the file
// closed; fclose runs even after a short write.
bool write(const std::string& folder, const char* name, const std::string& bytes) {
    std::string path = folder + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace adlib_fixtures;
    // Exit status 2 means wrong usage, 1 means a seed could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_adlib_corpus FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // `cmfOff` and `two` are kept apart from the table because the cut and damaged seeds are
    // derived from them.
    const Bytes cmfOff = cmfSong({false}), two = dro2(droSong());
    Bytes twoBadCode = two;
    // A copy of the DRO version 2 seed with the byte eight from the end set to 0x40; `two` itself
    // stays intact for its own seed.
    twoBadCode[two.size() - 8] = 0x40;
    Bytes cmfWithMeta =
        cmf(bytes({0, 0xFF, 0x51, 3, 7, 0xA1, 0x20, 5, 0x90, 60, 100, 0xF0, 2, 1, 0xF7, 48, 60, 0}), 96, 48);
    // Each seed's extension names its kind; the cut seeds are prefixes of whole songs, taken with
    // substr.
    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"note-off.cmf", cmfOff},
        {"velocity-0.cmf", cmfSong({true})},
        {"cut.cmf", cmfOff.substr(0, cmfOff.size() - 6)},
        {"meta-sysex-running.cmf", cmfWithMeta},
        {"no-time.cmf", cmf(bytes({0, 0xC0, 0, 0, 0x90, 60, 100}), 96, 48)},
        {"one.dro", dro1(droSong())},
        {"one-cut.dro", dro1(droSong()).substr(0, 40)},
        {"two.dro", two},
        {"two-bad-code.dro", twoBadCode},
        {"loop.rad", radLoopingSong()},
        {"undefined-instrument.rad", radLoopingSong(true)},
        {"version-2.rad", radLoopingSongVersion2()},
        {"song.raw", raw(droSong())},
        {"odd.raw", raw(droSong()).substr(0, 31)},
        {"song.xsm", xsmSong()},
        {"short.xsm", xsmSong().substr(0, 100)},
    };
    // Writing stops at the first failure, with perror naming the seed; seeds written before it
    // stay in the folder.
    for (const auto& seed : seeds) {
        if (!write(folder, seed.name, seed.bytes)) {
            std::perror(seed.name);
            return 1;
        }
    }
    return 0;
}
