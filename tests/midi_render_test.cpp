// MIDI files rendered through the program to a WAV file, with a soundfont
// from Debian's packages so the sound is the same on every machine.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/decode/midi/midi_decoder.h"
#include "tests/midi_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using namespace midi_fixtures;
using testing_support::runProgram;
using testing_support::TempDir;

using testing_support::kSoundFont;
constexpr double kRate = mm::kMidiSampleRate;

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

struct Rendered {
    std::vector<float> samples;  // interleaved stereo
    std::size_t frames() const { return samples.size() / 2; }

    // The loudest sample between two times, in dBFS.
    double peakDb(double from, double to) const {
        auto first = static_cast<std::size_t>(from * kRate),
             last = std::min(frames(), static_cast<std::size_t>(to * kRate));
        float peak = 0;
        for (std::size_t i = 2 * first; i < 2 * last; ++i) peak = std::max(peak, std::fabs(samples[i]));
        return 20 * std::log10(peak + 1e-12);
    }

    // When the sound first rises above -60 dBFS at or after `from`, in seconds.
    double onset(double from) const {
        for (auto i = 2 * static_cast<std::size_t>(from * kRate); i < samples.size(); ++i)
            if (std::fabs(samples[i]) > 1e-3f) return static_cast<double>(i / 2) / kRate;
        return -1;
    }
};

class MidiRender : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(exists(kSoundFont)) << "install timgm6mb-soundfont (tools/setup.sh)"; }

    // Plays `file` through the program into a WAV file and reads it back.
    Rendered render(const Bytes& file, const char* name = "song.mid") {
        std::string input = dir_.file(name), output = dir_.file("out.wav");
        testing_support::writeFile(input, file);
        auto result = runProgram(VELTO_PROGRAM, {input},
                                 {"VELTO_OUTPUT=wav:" + output, std::string("VELTO_SOUNDFONT=") + kSoundFont});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "");
        Rendered rendered;
        SF_INFO info;
        if (!testing_support::readSoundFile(output, rendered.samples, info)) {
            ADD_FAILURE() << "no output from " << name;
            return rendered;
        }
        EXPECT_EQ(info.samplerate, mm::kMidiSampleRate);
        EXPECT_EQ(info.channels, 2);
        std::remove(output.c_str());
        return rendered;
    }

    TempDir dir_;
};

std::size_t framesAt(double seconds) { return static_cast<std::size_t>(std::lround(seconds * kRate)); }

// A GM reset, a piano note, a tempo change, a snare on the drum channel and
// another piano note, then a rest to the end of the track at 2.75 s.
Bytes songWithTempoChange() {
    Bytes gmReset = bytes({0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    return header(0, 1, 480) +
           track(event(0, gmReset) + event(0, bytes({0xC0, 0})) + event(0, noteOn(0, 60)) +  // 0.000 s
                 event(240, noteOff(0, 60)) +                                                // 0.250 s
                 event(720, tempo(250000)) +                                                 // 1.000 s
                 event(480, noteOn(9, 38)) + event(96, noteOff(9, 38)) +                     // 1.250 s
                 event(864, noteOn(0, 60)) +                                                 // 1.750 s
                 event(240, noteOff(0, 60)) +                                                // 1.875 s
                 event(1440, endOfTrack()));                                                 // 2.625 s
}

TEST_F(MidiRender, LengthFollowsTheTempoMapAndSoundFollowsTheNotes) {
    Rendered song = render(songWithTempoChange());
    // The song ends in silence: not one frame more than the tempo map says.
    EXPECT_EQ(song.frames(), framesAt(2.625));

    EXPECT_GT(song.peakDb(0.0, 0.25), -50);
    EXPECT_LT(song.peakDb(0.9, 1.25), -80);
    EXPECT_GT(song.peakDb(1.25, 1.35), -50);
    EXPECT_GT(song.peakDb(1.75, 1.875), -50);
    EXPECT_LT(song.peakDb(2.55, 2.625), -80);

    // The same note twice: the second starts 1.75 s after the first, within
    // the synthesiser's 64-frame step.
    double first = song.onset(0), second = song.onset(1.7);
    EXPECT_NEAR(second - first, 1.75, 0.0016);
    double snare = song.onset(1.2);
    EXPECT_GE(snare, 1.25 - 0.0005);
    EXPECT_LE(snare, 1.25 + 0.005);
}

TEST_F(MidiRender, NotesHeldAtTheEndAreReleasedWithABoundedTail) {
    // Sustain pedal down, a chord never let go, no end-of-track event.
    Bytes file = header(0, 1, 96) + track(event(0, bytes({0xB0, 64, 127})) + event(0, noteOn(0, 60)) +
                                          event(0, noteOn(0, 64)) + event(96, bytes({0xB0, 7, 100})));
    Rendered song = render(file);
    EXPECT_GT(song.frames(), framesAt(0.5));
    EXPECT_LE(song.frames(), framesAt(0.5 + mm::kMidiTailLimitMilliseconds / 1000.0));
    EXPECT_GT(song.peakDb(0.4, 0.5), -50);
    // The release was played out, not cut.
    double end = static_cast<double>(song.frames()) / kRate;
    EXPECT_LT(song.peakDb(end - 0.01, end), -70);
}

TEST_F(MidiRender, ASoundOutlastingTheTailLimitFadesOutAtIt) {
    // TimGM6mb's "FX 1 (rain)" rings for seconds after its note-off at 0.5 s.
    Bytes file = header(0, 1, 480) + track(event(0, bytes({0xC0, 96})) + event(0, noteOn(0, 60, 110)) +
                                           event(480, noteOff(0, 60)) + event(0, endOfTrack()));
    Rendered song = render(file);
    const double limit = 0.5 + mm::kMidiTailLimitMilliseconds / 1000.0;
    EXPECT_LE(song.frames(), framesAt(limit));
    EXPECT_GE(song.frames(), framesAt(limit - 0.02));
    EXPECT_GT(song.peakDb(limit - 0.3, limit - 0.1), -70);  // still sounding near the limit
    double end = static_cast<double>(song.frames()) / kRate;
    EXPECT_LT(song.peakDb(end - 0.003, end), -70);  // but faded, not cut
}

TEST_F(MidiRender, RmidRendersTheSameSamplesAsItsMidiFile) {
    Rendered plain = render(songWithTempoChange());
    Rendered wrapped = render(rmid(songWithTempoChange()), "song.rmi");
    ASSERT_GT(plain.frames(), 0u);
    EXPECT_TRUE(plain.samples == wrapped.samples);
}

// Only channels that play before any program change of their own get the
// default instrument at load; every channel must still sound as it would
// with that instrument chosen by the song itself: the piano on a melodic
// channel, the standard kit on the drum channel, and a channel whose own
// program change comes after its first note.
TEST_F(MidiRender, ChannelsWithoutAProgramChangePlayTheDefaultInstrument) {
    auto song = [](bool explicitPrograms) {
        Bytes start = explicitPrograms
                          ? event(0, bytes({0xC0, 0})) + event(0, bytes({0xC9, 0})) + event(0, bytes({0xC3, 0}))
                          : Bytes{};
        return header(0, 1, 480) +
               track(start + event(0, noteOn(0, 60)) + event(0, noteOn(9, 38)) + event(0, noteOn(3, 67)) +
                     event(240, noteOff(0, 60)) + event(0, noteOff(9, 38)) + event(0, noteOff(3, 67)) +
                     event(0, bytes({0xC3, 14})) + event(0, noteOn(3, 72)) + event(240, noteOff(3, 72)) +
                     event(480, endOfTrack()));
    };
    Rendered implicit = render(song(false));
    Rendered chosen = render(song(true), "chosen.mid");
    ASSERT_GT(implicit.frames(), 0u);
    EXPECT_GT(implicit.peakDb(0, 0.25), -30);
    EXPECT_TRUE(implicit.samples == chosen.samples);
}

TEST_F(MidiRender, SmpteTimingIsExact) {
    // 25 frames of 40 ticks: a millisecond a tick, whatever the tempo events say.
    Bytes file = header(0, 1, (256 - 25) << 8 | 40) +
                 track(event(0, noteOn(0, 60)) + event(0, tempo(100000)) + event(200, noteOff(0, 60)) +
                       event(800, noteOn(0, 60)) + event(200, noteOff(0, 60)) + event(1300, endOfTrack()));
    Rendered song = render(file);
    EXPECT_EQ(song.frames(), framesAt(2.5));
    EXPECT_NEAR(song.onset(0.9) - song.onset(0), 1.0, 0.0016);
}

TEST_F(MidiRender, DamagedFilesPlayTheirValidPart) {
    // The header claims three tracks; the second is cut inside a note-off.
    Bytes whole = track(event(0, noteOn(0, 60)) + event(480, noteOff(0, 60)) + event(480, endOfTrack()));
    Bytes cut = track(event(0, noteOn(1, 67)) + event(240, noteOff(1, 67)));
    Rendered song = render(header(1, 3, 480) + whole + cut.substr(0, cut.size() - 2));
    // The first track's note, let go at 0.5 s, may still be fading at 1 s.
    EXPECT_GE(song.frames(), framesAt(1.0));
    EXPECT_LE(song.frames(), framesAt(1.2));
    EXPECT_GT(song.peakDb(0, 0.5), -50);
}

TEST_F(MidiRender, RefusalsAreQuietAndTheTraceSaysWhy) {
    const Bytes song =
        header(0, 1, 96) + track(event(0, noteOn(0, 60)) + event(96, noteOff(0, 60)) + event(0, endOfTrack()));
    std::string brokenFont = dir_.file("broken.sf2");
    testing_support::writeFile(brokenFont, "RIFF\x04\0\0\0sfbk");
    struct Case {
        const char* name;
        Bytes file;
        std::string soundFont;
        const char* traced;
    } cases[] = {
        {"no soundfont", song, dir_.file("missing.sf2"), "no such file"},
        {"a soundfont FluidSynth cannot load", song, brokenFont, "fluidsynth error"},
        {"garbage where a track should be", header(0, 1, 96) + bytes({0, 1, 2, 3, 0, 0, 0, 0}), kSoundFont, "garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = dir_.file("song.mid"), output = dir_.file("out.wav");
        testing_support::writeFile(input, c.file);
        std::vector<std::string> environment = {"VELTO_OUTPUT=wav:" + output, "VELTO_SOUNDFONT=" + c.soundFont};
        auto quiet = runProgram(VELTO_PROGRAM, {input}, environment);
        EXPECT_EQ(quiet.exitStatus, 2);
        EXPECT_EQ(quiet.standardOutput, "");
        EXPECT_EQ(quiet.standardError, "");
        EXPECT_FALSE(exists(output));
        environment.push_back("VELTO_TRACE=1");
        auto traced = runProgram(VELTO_PROGRAM, {input}, environment);
        EXPECT_EQ(traced.exitStatus, 2);
        EXPECT_NE(traced.standardError.find(c.traced), std::string::npos) << traced.standardError;
    }
}

TEST(MidiDecoder, OpenGivesDistinctCodes) {
    struct Case {
        const char* name;
        Bytes file;
        const char* soundFont;
        MciError code;
    } cases[] = {
        {"garbage track", header(0, 1, 96) + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), kSoundFont, kMciBadFormat},
        {"no track", header(1, 0, 96), kSoundFont, kMciNoSound},
        {"missing soundfont", header(0, 1, 96) + track(event(0, endOfTrack())), "/nonexistent/x.sf2", kMciNoSoundFont},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("VELTO_SOUNDFONT", c.soundFont, 1);
        mm::MemorySource source(c.file.data(), c.file.size());
        mm::Error error;
        EXPECT_EQ(mm::openMidiDecoder(source, error), nullptr);
        EXPECT_EQ(error.code, c.code) << error.reason;
    }
    unsetenv("VELTO_SOUNDFONT");
}

TEST(MidiDecoder, SoundFontChoice) {
    mm::Error error;
    EXPECT_EQ(mm::findSoundFont(kSoundFont, error), kSoundFont);
    EXPECT_FALSE(error.failed());
    EXPECT_EQ(mm::findSoundFont("/nonexistent/x.sf2", error), "");
    EXPECT_EQ(error.code, kMciNoSoundFont);
    // Without an override the system's soundfont is found (the test set-up
    // installs two GM soundfont packages).
    mm::Error none;
    std::string found = mm::findSoundFont(nullptr, none);
    EXPECT_FALSE(none.failed()) << none.reason;
    EXPECT_TRUE(exists(found)) << found;
}

}  // namespace
