// Hostile input through the real program: every file gets a defined, quiet
// answer in bounded time and memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostile_fixtures.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramResult;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kVelto = VELTO_PROGRAM;

std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
    return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le64(std::uint64_t v) {
    return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

std::string fmtChunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    auto align = static_cast<std::uint16_t>(channels * bits / 8);
    return "fmt " + le32(16) + le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

// Writes `header` and makes the file `size` bytes long; the rest is a hole.
void writeSparse(const std::string& path, const std::string& header, std::int64_t size) {
    writeFile(path, header);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

std::string randomBytes(std::size_t count, unsigned seed) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return bytes;
}

// The frame count the null output reports in the trace, or -1.
long long drainedFrames(const ProgramResult& result) {
    const std::string marker = "null output: drained after ";
    std::size_t at = result.standardError.find(marker);
    return at == std::string::npos ? -1 : std::stoll(result.standardError.substr(at + marker.size()));
}

TEST(HostileInput, EveryFileEndsQuietlyWithADefinedAnswer) {
    TempDir dir;
    writeFile(dir.file("random.wav"), randomBytes(100000, 1));
    writeFile(dir.file("random.voc"), randomBytes(100000, 2));
    writeFile(dir.file("random.mid"), randomBytes(100000, 3));
    writeFile(dir.file("empty.wav"), "");
    writeSparse(dir.file("sparse.wav"), "", 8LL << 30);
    writeFile(dir.file("riff only.wav"), "RIFF" + le32(4) + "WAVE");
    writeFile(dir.file("fmt only.wav"), "RIFF" + le32(28) + "WAVE" + fmtChunk(1, 8000, 16));

    struct Case {
        std::string path;
        int status;
        long long frames;  // frames the output got, -1 when nothing was played
    };
    const Case cases[] = {
        {dir.file("random.wav"), 2, -1},   {dir.file("random.voc"), 2, -1},
        {dir.file("random.mid"), 2, -1},   {dir.file("empty.wav"), 2, -1},
        {dir.file("sparse.wav"), 2, -1},   {dir.file("riff only.wav"), 2, -1},
        {dir.file("fmt only.wav"), 2, -1}, {"/dev/zero", 1, -1},
        {"/dev/urandom", 1, -1},           {dir.path(), 1, -1},
    };
    for (const Case& c : cases) {
        auto quiet = runProgram(kVelto, {c.path}, {"VELTO_OUTPUT=null"}, testing_support::StdoutMode::Capture, 10000);
        EXPECT_EQ(quiet.signal, 0) << c.path;
        EXPECT_EQ(quiet.exitStatus, c.status) << c.path;
        EXPECT_EQ(quiet.standardOutput, c.status == 1 ? "\r\nThe file " + c.path + " was not found.\r\n" : "");
        EXPECT_EQ(quiet.standardError, "") << c.path;
        auto traced = runProgram(kVelto, {c.path}, {"VELTO_OUTPUT=null", "VELTO_TRACE=1"});
        EXPECT_EQ(drainedFrames(traced), c.frames) << c.path << "\n" << traced.standardError;
    }
}

TEST(HostileInput, ContentNotTheNameChoosesTheDevice) {
    TempDir dir;
    const std::string samples = VELTO_SAMPLES;
    struct Case {
        const char* sample;
        const char* misleadingName;
    };
    const Case cases[] = {{"chime.mid", "song.wav"}, {"chime.voc", "voice.mid"}, {"chime.wav", "wave.voc"}};
    const std::vector<std::string> environment = {"VELTO_OUTPUT=null", "VELTO_TRACE=1",
                                                  std::string("VELTO_SOUNDFONT=") + testing_support::kSoundFont};
    for (const Case& c : cases) {
        writeFile(dir.file(c.misleadingName), testing_support::readFile(samples + "/" + c.sample));
        auto named = runProgram(kVelto, {samples + "/" + c.sample}, environment);
        auto misnamed = runProgram(kVelto, {dir.file(c.misleadingName)}, environment);
        EXPECT_GT(drainedFrames(named), 0) << c.sample << "\n" << named.standardError;
        EXPECT_EQ(drainedFrames(misnamed), drainedFrames(named)) << c.misleadingName;
    }
}

TEST(HostileInput, WaveFilesPastFourGigabytesPlayToTheirEnd) {
    TempDir dir;
    // RF64: the real sizes live in the ds64 chunk; the RIFF fields say 0xFFFFFFFF.
    const std::uint64_t dataBytes = (4ULL << 30) + 4096;  // 16-bit stereo: four bytes a frame
    std::string header = "RF64" + le32(0xFFFFFFFF) + "WAVE" + "ds64" + le32(28) + le64(dataBytes + 36 + 36) +
                         le64(dataBytes) + le64(dataBytes) + le32(0) + fmtChunk(2, 44100, 16) + "data" +
                         le32(0xFFFFFFFF);
    std::string path = dir.file("huge rf64.wav");
    writeSparse(path, header, static_cast<std::int64_t>(header.size() + dataBytes));
    auto result = runProgram(kVelto, {path}, {"VELTO_OUTPUT=null", "VELTO_TRACE=1"},
                             testing_support::StdoutMode::Capture, 300000);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(drainedFrames(result), static_cast<long long>(dataBytes / 4)) << result.standardError;
}

// Copies the program to `folder`, and each named module from beside the
// built program to `moduleFolder` under the name given second.
void copyProgram(const std::string& folder, const std::string& moduleFolder,
                 const std::vector<std::pair<std::string, std::string>>& modules) {
    const std::string built = kVelto.substr(0, kVelto.rfind('/') + 1);
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(moduleFolder);
    std::filesystem::copy_file(kVelto, folder + "/velto");
    for (const auto& [from, to] : modules) std::filesystem::copy_file(built + from, moduleFolder + "/" + to);
}

TEST(HostileInput, ModulesComeOnlyFromTheProgramsOwnFolders) {
    TempDir dir;
    const std::string sample = std::string(VELTO_SAMPLES) + "/chime.wav";
    const std::vector<std::string> environment = {"VELTO_OUTPUT=null", "VELTO_TRACE=1"};
    // A build tree (the build's mark beside the program), with a wrong
    // module planted where an installed tree one level up would keep its
    // modules: the tree's own module plays.
    copyProgram(dir.file("build"), dir.file("build"),
                {{"velto-sndfile.so", "velto-sndfile.so"}, {VELTO_BUILD_TREE_MARKER, VELTO_BUILD_TREE_MARKER}});
    copyProgram(dir.file("planted"), dir.file("build/" VELTO_MODULE_RELATIVE_DIR),
                {{"velto-voc.so", "velto-sndfile.so"}});
    auto tree = runProgram(dir.file("build/velto"), {sample}, environment);
    EXPECT_GT(drainedFrames(tree), 0) << tree.standardError;
    // An installed tree: the modules in their folder relative to the program.
    copyProgram(dir.file("usr/bin"), dir.file("usr/bin/" VELTO_MODULE_RELATIVE_DIR),
                {{"velto-sndfile.so", "velto-sndfile.so"}});
    auto installed = runProgram(dir.file("usr/bin/velto"), {sample}, environment);
    EXPECT_EQ(drainedFrames(installed), drainedFrames(tree)) << installed.standardError;
}

// Plays `file` under each limit of address space from `fromKb` to `toKb`:
// wherever memory runs out, playback ends with the program's own status,
// never by a signal.
void expectEndsUnderLimits(const std::string& file, int fromKb, int toKb, int stepKb, const std::string& soundFont) {
    for (int limitKb = fromKb; limitKb <= toKb; limitKb += stepKb) {
        std::string command = "ulimit -v " + std::to_string(limitKb) + " && exec \"$0\" \"$1\"";
        auto result = runProgram("/bin/sh", {"-c", command, kVelto, file},
                                 {"VELTO_OUTPUT=null", "VELTO_TRACE=1", "VELTO_SOUNDFONT=" + soundFont});
        EXPECT_EQ(result.signal, 0) << file << " under " << limitKb << " KiB\n" << result.standardError;
        EXPECT_EQ(result.exitStatus, 2) << file << " under " << limitKb << " KiB\n" << result.standardError;
    }
}

TEST(HostileInput, MemoryRunningShortEndsPlaybackCleanly) {
#ifdef VELTO_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limits leave";
#endif
    // Under each limit of address space the program, its modules or their
    // libraries run out somewhere; wherever that is, playback ends with the
    // program's own status, never by a signal. The 3 MB MIDI file of a
    // million notes at once runs out inside the MIDI module's own reading.
    TempDir dir;
    std::string track = std::string("\x00\x90\x3c\x64", 4);
    for (int note = 0; track.size() < 3000000; ++note) track += std::string("\x00\x3c", 2) + (note % 2 ? '\0' : '\x64');
    track += std::string("\x00\xff\x2f\x00", 4);
    const std::string bigMidi = dir.file("a million notes.mid");
    writeFile(bigMidi, "MThd" + be32(6) + std::string("\0\0\0\x01\0\x60", 6) + "MTrk" + be32(track.size()) + track);
    const std::string samples = VELTO_SAMPLES;
    struct Case {
        std::string file;
        int fromKb, toKb;
        std::string soundFont = testing_support::kSoundFont;  // empty: the system's own
        int stepKb = 4000;
    };
    // The system's SF3 soundfont is decoded as FluidSynth loads it, which
    // crashed inside the library when an allocation failed. The hostile
    // files are tried from 20 to 300 MB.
    using namespace hostile_fixtures;
    const std::string folder = dir.path();
    const Case cases[] = {{samples + "/chime.mid", 30000, 90000},
                          {samples + "/chime.mid", 30000, 90000, ""},
                          {samples + "/chime.voc", 30000, 90000},
                          {samples + "/chime.wav", 30000, 90000},
                          {bigMidi, 80000, 120000},
                          {flacRateChange(folder), 20000, 300000, "", 20000},
                          {chainedOggFlac(folder), 20000, 300000, "", 20000},
                          {freeFormatMp3(folder), 20000, 300000, "", 20000},
                          {cutAlacCaf(folder), 20000, 300000, "", 20000},
                          {wave(folder, 384000, 2, 1), 20000, 300000, "", 20000},
                          {wave(folder, 768000, 32, 0.25), 20000, 300000, "", 20000},
                          {adlibWithoutDelays(folder), 20000, 300000, "", 20000}};
    for (const Case& c : cases) expectEndsUnderLimits(c.file, c.fromKb, c.toKb, c.stepKb, c.soundFont);
}

TEST(HostileInput, EveryKindStopsAfterADayOfSound) {
    TempDir dir;
    // One sample, then 65535 passes of a 65536-sample silence: 49 days of
    // sound from 45 bytes. Time constant 0 is the slowest rate, 3906 Hz.
    std::string voc = std::string("Creative Voice File\x1a", 20) + le16(26) + le16(0x010A) + le16(0x1129);
    voc += std::string("\x01\x03\x00\x00\x00\x00\x80", 7);            // sound: one 8-bit sample
    voc += std::string("\x06\x02\x00\x00", 4) + le16(0xFFFE);         // repeat: 65535 passes
    voc += std::string("\x03\x03\x00\x00", 4) + le16(0xFFFF) + '\0';  // silence: 65536 samples
    voc += std::string("\x07\x00\x00\x00\x00", 5);                    // end of repeat, end of file
    std::string path = dir.file("days of silence.voc");
    writeFile(path, voc);
    auto result = runProgram(kVelto, {path}, {"VELTO_OUTPUT=null", "VELTO_TRACE=1"},
                             testing_support::StdoutMode::Capture, 300000);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(drainedFrames(result), 24LL * 60 * 60 * 3906) << result.standardError;
    EXPECT_NE(result.standardError.find("cut after 86400 s"), std::string::npos) << result.standardError;
}

TEST(HostileInput, MemoryStaysFlatWhateverTheLength) {
    TempDir dir;
    auto wave = [&](const std::string& name, std::uint32_t seconds) {
        std::uint32_t bytes = seconds * 44100 * 4;
        std::string header = "RIFF" + le32(36 + bytes) + "WAVE" + fmtChunk(2, 44100, 16) + "data" + le32(bytes);
        writeSparse(dir.file(name), header, static_cast<std::int64_t>(header.size() + bytes));
        return dir.file(name);
    };
    std::string shortFile = wave("short.wav", 1), longFile = wave("long.wav", 20 * 60);
    const std::vector<std::string> traced = {"VELTO_OUTPUT=null", "VELTO_TRACE=1"};
    auto shortRun = runProgram(kVelto, {shortFile}, traced);
    auto longRun = runProgram(kVelto, {longFile}, traced, testing_support::StdoutMode::Capture, 120000);
    ASSERT_EQ(drainedFrames(shortRun), 44100);
    ASSERT_EQ(drainedFrames(longRun), 20 * 60 * 44100);
    // Twenty minutes of audio (211 MB) must not cost more than a little
    // allocator noise over one second of it.
    EXPECT_LT(longRun.peakMemoryKb, shortRun.peakMemoryKb + 2048)
        << shortRun.peakMemoryKb << " KB vs " << longRun.peakMemoryKb << " KB";
}

}  // namespace
