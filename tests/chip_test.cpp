// Chip music: which files are taken for it, how a VGM is made ready for
// libgme, and what the program plays from each kind.
#include "tests/fixtures/chip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mm/decode/chip/chip_decoder.h"
#include "mm/decode/chip/chip_kinds.h"
#include "mm/decode/chip/inflate_head.h"
#include "mm/decode/chip/vgm_plan.h"
#include "tests/fixtures/recognise.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using namespace chip_fixtures;
using fixtures::recognisedKind;
using testing_support::runProgram;
using testing_support::TempDir;

struct Played {
    SF_INFO info{};
    std::vector<float> samples;
    testing_support::ProgramResult run;
};

Played play(const Bytes& file, const std::string& name = "tune.wav") {
    TempDir dir;
    testing_support::writeFile(dir.file(name), file);
    Played played;
    played.run = runProgram(VELTO_PROGRAM, {dir.file(name)}, {"VELTO_OUTPUT=wav:" + dir.file("out.wav"), "VELTO_TRACE="});
    testing_support::readSoundFile(dir.file("out.wav"), played.samples, played.info);
    return played;
}

TEST(ChipPlayback, VgmSmoke) {
    Played p = play(vgmSong());
    EXPECT_EQ(p.run.exitStatus, 2);
    EXPECT_EQ(p.info.samplerate, kVgmRate);
    EXPECT_EQ(p.info.frames, static_cast<sf_count_t>(kSongSeconds * kVgmRate));
}

}  // namespace
