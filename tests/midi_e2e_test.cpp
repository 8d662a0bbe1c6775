// A MIDI file played through a private PulseAudio or PipeWire server (started
// and stopped by tests/e2e/pulse_server.sh and pipewire_server.sh), captured
// from the null sink's monitor: the capture holds the whole song, sample for
// sample as the same file renders to a WAV file, and ends where it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/midi.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using namespace midi_fixtures;
using testing_support::runProgram;
using testing_support::TempDir;

using testing_support::kSoundFont;
// VELTO_SOURCE_DIR comes from the build, so the harness scripts are found in the source tree
// wherever the test runs.
const std::string kHarnessDir = std::string(VELTO_SOURCE_DIR) + "/tests/e2e/";
// The capture and stop commands always go through this script, for either server. Only start uses
// the parameter's harness.
const std::string kPulseHarness = kHarnessDir + "pulse_server.sh";

// Splits each line at its first '=', so a value may itself contain '='. Lines without one are
// skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> assignments(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::vector<float> readRaw(const std::string& path) {
    std::string bytes = testing_support::readFile(path);
    // A trailing partial float is dropped by the integer division.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The frames from the first to the last one with a sample above -80 dBFS.
std::vector<float> soundingPart(const std::vector<float>& samples) {
    // Samples are interleaved stereo, so i / 2 is the frame of sample i. For example, sample 7
    // belongs to frame 3.
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= 1e-4f) continue;
        first = std::min(first, i / 2);
        last = i / 2;
    }
    // With no sample above the threshold, first stays at size() and exceeds last, so the result is
    // empty.
    if (first > last) return {};
    // The cut runs from 2 * first to 2 * last + 2, so it holds whole frames only.
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(2 * first),
                              samples.begin() + static_cast<std::ptrdiff_t>(2 * last + 2));
}

// A private server's harness in tests/e2e/ and the ids it prints of the
// processes to stop afterwards.
struct Server {
    const char* harness;
    std::vector<const char*> processes;
};

class MidiEndToEnd : public testing::TestWithParam<Server> {};

TEST_P(MidiEndToEnd, PlaysTheWholeSongToItsExactEnd) {
    TempDir dir;
    // Two seconds with a rest inside: notes at 0, 0.5 and 1.5 s.
    Bytes song =
        header(0, 1, 480) + track(event(0, noteOn(0, 60)) + event(240, noteOff(0, 60)) + event(240, noteOn(0, 64)) +
                                  event(240, noteOff(0, 64)) + event(720, noteOn(0, 67)) + event(480, noteOff(0, 67)) +
                                  event(0, endOfTrack()));
    // The blank in the name checks that the path reaches the program as one argument.
    std::string input = dir.file("e2e song.mid");
    testing_support::writeFile(input, song);

    // Rendering the same file to a WAV file gives the reference the capture is compared with.
    auto rendered =
        runProgram(VELTO_PROGRAM, {input},
                   {"VELTO_OUTPUT=wav:" + dir.file("song.wav"), std::string("VELTO_SOUNDFONT=") + kSoundFont});
    ASSERT_EQ(rendered.exitStatus, 2);
    std::vector<float> expected = soundingPart(testing_support::readSoundFile(dir.file("song.wav")));
    // More than one second of stereo frames must sound, or the comparison would prove little.
    ASSERT_GT(expected.size(), 2u * 44100);

    ASSERT_EQ(mkdir(dir.file("server").c_str(), 0700), 0);
    const std::string harness = kHarnessDir + GetParam().harness;
    auto started = runProgram(harness, {"start", dir.file("server"), std::to_string(getpid())});
    ASSERT_EQ(started.exitStatus, 0) << started.standardError;
    // The harness prints NAME=value lines, among them the server address, the cookie and the ids
    // of the processes to stop.
    auto server = assignments(started.standardOutput);
    std::vector<std::string> environment = {"PULSE_SERVER=" + server["PULSE_SERVER"],
                                            "PULSE_COOKIE=" + server["PULSE_COOKIE"]};
    // The capture command takes the raw file to write, its rate, its channel count, and then the
    // command to run while capturing.
    std::vector<std::string> command = {"capture",
                                        dir.file("capture.raw"),
                                        "44100",
                                        "2",
                                        "/usr/bin/env",
                                        "VELTO_OUTPUT=pulse",
                                        std::string("VELTO_SOUNDFONT=") + kSoundFont,
                                        VELTO_PROGRAM,
                                        input};
    auto played = runProgram(kPulseHarness, command, environment);
    // The servers are stopped before any result is checked, so a failed play cannot leave them
    // running.
    std::vector<std::string> stop = {"stop"};
    for (const char* process : GetParam().processes) stop.push_back(server[process]);
    runProgram(kPulseHarness, stop);
    EXPECT_EQ(played.exitStatus, 2) << played.standardError;

    std::vector<float> captured = soundingPart(readRaw(dir.file("capture.raw")));
    // Equal lengths show that the captured sound ends exactly where the rendered one does.
    ASSERT_EQ(captured.size(), expected.size());
    float largest = 0;
    // The largest absolute difference between the captured and rendered samples.
    for (std::size_t i = 0; i < expected.size(); ++i) largest = std::max(largest, std::fabs(captured[i] - expected[i]));
    EXPECT_LT(largest, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Servers, MidiEndToEnd,
                         testing::Values(Server{"pulse_server.sh", {"PULSE_PID"}},
                                         Server{"pipewire_server.sh",
                                                {"PULSE_PID", "SESSION_PID", "GRAPH_PID", "BUS_PID"}}),
                         [](const testing::TestParamInfo<Server>& server) {
                             // The test names come from the parameter's index: 0 is the PulseAudio
                             // server, and the other is PipeWire.
                             return server.index == 0 ? std::string("PulseAudio") : std::string("PipeWire");
                         });

}  // namespace
