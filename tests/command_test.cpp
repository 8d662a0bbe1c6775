// The command grammar, one case per line:
//   open ELEMENT [type TYPE] [alias ALIAS] [shareable] [notify] [wait]
//   play DEVICE [notify] [wait]
//   close DEVICE|all [notify] [wait]
#include <gtest/gtest.h>

#include "mm/mci/command.h"

namespace mm {
namespace {

struct Case {
    const char* text;
    MciError expected;
    Verb verb;
    const char* target;
    const char* alias;
    bool wait;
    const char* unquoted = "";
    const char* type = "";
};

const Case kCases[] = {
    // The program's own three commands.
    {"open chime.wav alias wav1 wait", kMciOk, Verb::Open, "chime.wav", "wav1", true},
    {"play wav1 wait", kMciOk, Verb::Play, "wav1", "", true},
    {"close wav1 wait", kMciOk, Verb::Close, "wav1", "", true},
    // The element is everything between "open " and the trailing flags.
    {"open my  song.wav alias wav1 wait", kMciOk, Verb::Open, "my  song.wav", "wav1", true},
    {"open x alias wav1 wait alias wav1 wait", kMciOk, Verb::Open, "x alias wav1 wait", "wav1", true},
    {"open song wait alias wav1 wait", kMciOk, Verb::Open, "song wait", "wav1", true},
    {"open 100%s \"q.wav alias wav1 wait", kMciOk, Verb::Open, "100%s \"q.wav", "wav1", true},
    {"open  lead.wav alias wav1 wait", kMciOk, Verb::Open, " lead.wav", "wav1", true},
    {"open trail.wav  alias wav1 wait", kMciOk, Verb::Open, "trail.wav ", "wav1", true},
    {"open \"my song.wav\" alias wav1 wait", kMciOk, Verb::Open, "\"my song.wav\"", "wav1", true, "my song.wav"},
    {"open alias wav1 wait", kMciOk, Verb::Open, "alias wav1", "", true},
    {"open wait", kMciOk, Verb::Open, "wait", "", false},
    {"OPEN a.wav ALIAS Tune WAIT", kMciOk, Verb::Open, "a.wav", "Tune", true},
    {"open a.wav", kMciOk, Verb::Open, "a.wav", "", false},
    {"open a.wav type waveaudio alias w wait", kMciOk, Verb::Open, "a.wav", "w", true, "", "waveaudio"},
    {"open a.wav alias \"two words\" wait", kMciOk, Verb::Open, "a.wav", "two words", true},
    {"\t play\twav1\twait ", kMciOk, Verb::Play, "wav1", "", true},
    {"play \"my device\" wait", kMciOk, Verb::Play, "my device", "", true},
    {"play wav1", kMciOk, Verb::Play, "wav1", "", false},
    {"close all", kMciOk, Verb::Close, "all", "", false},
    // Errors.
    {"", kMciMissingParameter, Verb::Open, "", "", false},
    {"   ", kMciMissingParameter, Verb::Open, "", "", false},
    {"open", kMciMissingParameter, Verb::Open, "", "", false},
    {"open ", kMciMissingParameter, Verb::Open, "", "", false},
    {"play", kMciMissingParameter, Verb::Play, "", "", false},
    {"fly wav1 wait", kMciUnknownCommand, Verb::Open, "", "", false},
    {"\"play\" wav1 wait", kMciUnknownCommand, Verb::Open, "", "", false},
    {"play wav1 wait wait", kMciBadFlag, Verb::Play, "", "", false},
    {"play wav1 from 0 wait", kMciBadFlag, Verb::Play, "", "", false},
    {"close wav1 alias x", kMciBadFlag, Verb::Close, "", "", false},
    {"stop wav1 wait", kMciNotSupported, Verb::Open, "", "", false},
    {"status wav1 mode wait", kMciNotSupported, Verb::Open, "", "", false},
};

TEST(CommandParser, ParsesEachLineOfTheGrammar) {
    for (const Case& c : kCases) {
        Command command;
        Error error;
        bool parsed = parseCommand(c.text, command, error);
        EXPECT_EQ(parsed ? kMciOk : error.code, c.expected) << "'" << c.text << "': " << error.reason;
        if (!parsed || c.expected != kMciOk) continue;
        EXPECT_EQ(command.verb, c.verb) << c.text;
        EXPECT_EQ(command.target, c.target) << c.text;
        EXPECT_EQ(command.alias, c.alias) << c.text;
        EXPECT_EQ(command.wait, c.wait) << c.text;
        EXPECT_EQ(command.unquotedTarget, c.unquoted) << c.text;
        EXPECT_EQ(command.type, c.type) << c.text;
    }
}

TEST(CommandParser, SurvivesArbitraryBytes) {
    // Every string parses or fails with a code; none crashes or hangs.
    std::string text;
    unsigned state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        const char alphabet[] = " \t\"aowp\x01\xff";
        text.push_back(alphabet[(state >> 16) % (sizeof alphabet - 1)]);
        if (text.size() > 40) text.erase(0, (state >> 8) % 40);
        Command command;
        Error error;
        if (!parseCommand(text, command, error)) {
            EXPECT_NE(error.code, kMciOk);
        }
    }
}

}  // namespace
}  // namespace mm
