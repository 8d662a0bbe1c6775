// The command grammar, one case per line:
//   open ELEMENT [type TYPE] [alias ALIAS] [shareable] [notify] [wait]
//   play DEVICE [notify] [wait]
//   close DEVICE|all [notify] [wait]
#include "mm/mci/command.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mm/mci/tokenizer.h"

namespace mm {
namespace {

// One row of the parser table: the command text, the error code it must give, and, for a row
// expecting kMciOk, the fields the parsed Command must hold. For rows expecting an error only the
// code is compared.
struct Case {
    const char* text;
    MciError expected;
    Verb verb;
    const char* target;
    const char* alias;
    bool wait;
    // Compared with Command::unquotedTarget. Only the row whose element is quoted fills it: "\"my
    // song.wav\"" keeps its quotes in target and gives "my song.wav" here.
    const char* unquoted = "";
    const char* type = "";
};

// Without a name probe the element is the text between the verb and the trailing flags, taken byte
// for byte with inner blanks and quotes. A leading or trailing blank beyond the single separator
// stays in it, as the " lead.wav" and "trail.wav " rows show.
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
        // Success maps to kMciOk, so both outcomes are checked against one column; "fly wav1
        // wait", for example, must come back as kMciUnknownCommand. The error's reason is printed
        // to show why a line failed.
        EXPECT_EQ(parsed ? kMciOk : error.code, c.expected) << "'" << c.text << "': " << error.reason;
        // Field checks run only when the parse succeeded and success was expected; an unexpected
        // outcome is already reported above.
        if (!parsed || c.expected != kMciOk) continue;
        EXPECT_EQ(command.verb, c.verb) << c.text;
        EXPECT_EQ(command.target, c.target) << c.text;
        EXPECT_EQ(command.alias, c.alias) << c.text;
        EXPECT_EQ(command.wait, c.wait) << c.text;
        EXPECT_EQ(command.unquotedTarget, c.unquoted) << c.text;
        EXPECT_EQ(command.type, c.type) << c.text;
    }
}

TEST(CommandParser, AnExistingNameIsTheElementWithItsFlagWords) {
    // Names the probe found on disk; flags come off only until the text left
    // names one of them.
    const std::set<std::string, std::less<>> existing = {"a.wav shareable",    "b.wav notify", "c.wav type waveaudio",
                                                         "d.wav alias x wait", "e.wav",        "my song.wav wait"};
    // The transparent std::less<> comparator lets count look up the string_view directly.
    NameExists exists = [&](std::string_view name) { return existing.count(name) > 0; };
    struct ExistingCase {
        const char* text;
        const char* target;
        const char* alias;
        bool wait;
        bool shareable;
        bool notify;
        const char* type = "";
    };
    // Flags are stripped from the right only while the remaining text names no existing file. In
    // "open d.wav alias x wait" the whole text "d.wav alias x wait" exists, so nothing is taken:
    // alias stays empty and wait false. With a second "alias wav1 wait" appended, only that suffix
    // is taken.
    const ExistingCase cases[] = {
        {"open a.wav shareable alias wav1 wait", "a.wav shareable", "wav1", true, false, false},
        {"open b.wav notify alias wav1 wait", "b.wav notify", "wav1", true, false, false},
        {"open c.wav type waveaudio alias wav1 wait", "c.wav type waveaudio", "wav1", true, false, false},
        {"open d.wav alias x wait", "d.wav alias x wait", "", false, false, false},
        {"open d.wav alias x wait alias wav1 wait", "d.wav alias x wait", "wav1", true, false, false},
        {"open \"my song.wav wait\" alias wav1 wait", "\"my song.wav wait\"", "wav1", true, false, false},
        // An existing shorter name does not stop the flags of a longer one
        // that does not exist: flags come off the right one at a time.
        {"open e.wav shareable notify alias wav1 wait", "e.wav", "wav1", true, true, true},
        {"open f.wav shareable type t alias wav1 wait", "f.wav", "wav1", true, true, false, "t"},
    };
    for (const auto& c : cases) {
        Command command;
        Error error;
        // ASSERT stops at the first failed parse, so the fields of a half-filled Command are never
        // compared.
        ASSERT_TRUE(parseCommand(c.text, command, error, exists)) << c.text << ": " << error.reason;
        EXPECT_EQ(command.target, c.target) << c.text;
        EXPECT_EQ(command.alias, c.alias) << c.text;
        EXPECT_EQ(command.wait, c.wait) << c.text;
        EXPECT_EQ(command.shareable, c.shareable) << c.text;
        EXPECT_EQ(command.notify, c.notify) << c.text;
        EXPECT_EQ(command.type, c.type) << c.text;
    }
}

// Commands made of the grammar's own words, flags, quotes and blanks in
// random order, so that nearly all of them reach the open, play and close
// parsers (random bytes almost never spell a verb).
std::string randomCommand(std::mt19937& random) {
    // Four of the nine verbs spell open, so nearly half the commands are opens, enough for the
    // opensParsed floor of a third. "stop" and "fly" exercise the not-supported and
    // unknown-command paths.
    static const char* const kVerbWords[] = {"open", "open", "open", "OPEN", "play", "close", "Play", "stop", "fly"};
    // Quote fragments, control bytes and UTF-8 test the tokenizer on input that is not plain
    // words. Flag words in mixed case check that matching ignores case.
    static const char* const kWords[] = {"a.wav",  "my",      "song",  "wait", "WAIT", "notify",     "shareable",
                                         "alias",  "Alias",   "type",  "all",  "wav1", "\"",         "\"x y\"",
                                         "\"wait", "alias\"", "100%s", "\x01", "\xff", "caf\xc3\xa9"};
    static const char* const kBlanks[] = {" ", " ", " ", "  ", "\t"};
    // std::size on a C array gives its element count, so every index stays within the table.
    auto pick = [&](const auto& table) { return table[random() % std::size(table)]; };
    // One command in eight gets a leading blank and, below, one in eight a trailing one. These
    // test how blanks around the command are trimmed.
    std::string text = random() % 8 == 0 ? pick(kBlanks) : "";
    text += pick(kVerbWords);
    // Between 0 and 7 words, each preceded by a blank. A count of zero leaves a bare verb such as
    // "open", which must fail with a missing parameter.
    for (unsigned words = random() % 8; words > 0; --words) text += std::string(pick(kBlanks)) + pick(kWords);
    if (random() % 8 == 0) text += pick(kBlanks);
    return text;
}

TEST(CommandParser, GeneratedCommandsKeepTheGrammarsPromises) {
    // A fixed seed gives the same 20000 commands on every run, and the seed is printed with
    // failures so a case can be rebuilt.
    const unsigned seed = 20261213;
    std::mt19937 random(seed);
    int reachedVerbParsers = 0, opensParsed = 0, flagsLeftInElement = 0;
    const int kRuns = 20000;
    for (int i = 0; i < kRuns; ++i) {
        const std::string text = randomCommand(random);
        Command command;
        Error error;
        bool parsed = parseCommand(text, command, error);
        if (!parsed) {
            ASSERT_NE(error.code, kMciOk) << text;
            // Unknown-command and not-supported errors come from the verb check itself. Any other
            // error means a verb parser ran and rejected the rest.
            if (error.code != kMciUnknownCommand && error.code != kMciNotSupported) ++reachedVerbParsers;
            continue;
        }
        ++reachedVerbParsers;
        if (command.verb != Verb::Open) {
            // A play or close target, quoted or not, must still appear in the text; a quoted one
            // appears inside its quotes.
            EXPECT_NE(text.find(command.target), std::string::npos) << text;
            continue;
        }
        ++opensParsed;
        // The element is a piece of the command, byte for byte.
        ASSERT_FALSE(command.target.empty()) << text;
        EXPECT_NE(text.find(command.target), std::string::npos) << seed << ": '" << text << "'";
        // A flag word still ending the element is one already taken.
        std::vector<Token> words = tokenize(command.target);
        // An element of one word has no trailing flag word to inspect.
        if (words.size() < 2) continue;
        const Token& last = words.back();
        const Token& beforeLast = words[words.size() - 2];
        // A trailing unquoted flag word whose flag is unset means stripping stopped too early. For
        // example, an element "song notify" with notify false would be counted here.
        bool untaken = !last.quoted && ((sameWord(last.text, "wait") && !command.wait) ||
                                        (sameWord(last.text, "notify") && !command.notify) ||
                                        (sameWord(last.text, "shareable") && !command.shareable));
        // alias and type take a value, so they are checked as the word before last. At least three
        // words are needed so an element still precedes the flag.
        if (words.size() >= 3 && !beforeLast.quoted)
            untaken |= (sameWord(beforeLast.text, "alias") && command.alias.empty()) ||
                       (sameWord(beforeLast.text, "type") && command.type.empty());
        if (untaken) ++flagsLeftInElement;
        EXPECT_FALSE(untaken) << "seed " << seed << ": a flag left in the element of '" << text << "': '"
                              << command.target << "'";
    }
    // The counts go into the test report, showing how much of the run reached the parsers.
    RecordProperty("reached_verb_parsers", reachedVerbParsers);
    RecordProperty("opens_parsed", opensParsed);
    // Most inputs must get past the verb, and many opens parse, or the
    // properties above were checked on nothing.
    EXPECT_GT(reachedVerbParsers, kRuns * 7 / 10) << reachedVerbParsers << " of " << kRuns;
    EXPECT_GT(opensParsed, kRuns / 3) << opensParsed << " of " << kRuns;
    EXPECT_EQ(flagsLeftInElement, 0);
}

}  // namespace
}  // namespace mm
