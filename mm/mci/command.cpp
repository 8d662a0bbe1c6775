#include "mm/mci/command.h"

#include <array>
#include <vector>

#include "mm/mci/tokenizer.h"

namespace mm {
namespace {

struct VerbRow {
    const char* name;
    Verb verb;
    const char* syntax;  // quoted in the reasons for a missing word or a bad flag
};

constexpr std::array kVerbs = {
    VerbRow{"open", Verb::Open, "open ELEMENT [type TYPE] [alias ALIAS] [shareable] [notify] [wait]"},
    VerbRow{"play", Verb::Play, "play DEVICE [notify] [wait]"},
    VerbRow{"close", Verb::Close, "close DEVICE|all [notify] [wait]"},
};

// Verbs a caller may send that this layer knows and does not carry out.
constexpr std::array kUnsupportedVerbs = {"stop", "pause",  "resume", "seek",       "status",  "set",
                                          "cue",  "record", "save",   "capability", "sysinfo", "info"};

const VerbRow* findVerb(std::string_view word) {
    for (const auto& row : kVerbs)
        if (sameWord(word, row.name)) return &row;
    return nullptr;
}

const char* findUnsupportedVerb(std::string_view word) {
    for (const char* name : kUnsupportedVerbs)
        if (sameWord(word, name)) return name;
    return nullptr;
}

// Which of open's keyword flags have been taken: a value may be empty ("").
struct KeywordsTaken {
    bool alias = false;
    bool type = false;
};

// Takes one flag of "open" (a single word, or a keyword and its value) off
// the right end of tokens[0, end), recording it in `command`. Returns false,
// leaving `end` as it was, when the last words are no flag that may still be
// taken: a flag not yet seen, unquoted, with a word left for the element.
bool takeLastOpenFlag(const std::vector<Token>& tokens, std::size_t& end, KeywordsTaken& taken, Command& command) {
    // Token 0 is the verb and token 1 at least belongs to the element.
    if (end <= 2) return false;
    const Token& last = tokens[end - 1];
    auto takeSingle = [&](const char* word, bool& flag) {
        if (flag || last.quoted || !sameWord(last.text, word)) return false;
        flag = true;
        end -= 1;
        return true;
    };
    if (takeSingle("wait", command.wait) || takeSingle("notify", command.notify) ||
        takeSingle("shareable", command.shareable))
        return true;
    if (end <= 3) return false;
    const Token& keyword = tokens[end - 2];
    auto takePair = [&](const char* word, bool& seen, std::string& value) {
        if (seen || keyword.quoted || !sameWord(keyword.text, word)) return false;
        seen = true;
        value = std::string(last.text);
        end -= 2;
        return true;
    };
    return takePair("alias", taken.alias, command.alias) || takePair("type", taken.type, command.type);
}

// The element when tokens[end...] are flags: it starts after the one blank
// that follows the verb and ends before the one blank that precedes the
// first flag, so that a name may itself begin or end with blanks.
std::string_view elementBefore(std::string_view text, const std::vector<Token>& tokens, std::size_t end) {
    std::size_t begin = tokens[0].end + 1;
    std::size_t stop = end < tokens.size() ? tokens[end].begin - 1 : text.size();
    return begin < stop ? text.substr(begin, stop - begin) : std::string_view{};
}

std::string_view withoutQuotes(std::string_view element) {
    if (element.size() >= 2 && element.front() == '"' && element.back() == '"')
        return element.substr(1, element.size() - 2);
    return {};
}

bool namesExistingFile(std::string_view element, const NameExists& exists) {
    if (!exists || element.empty()) return false;
    std::string_view unquoted = withoutQuotes(element);
    return exists(element) || (!unquoted.empty() && exists(unquoted));
}

bool parseOpen(std::string_view text, const std::vector<Token>& tokens, Command& command, Error& error,
               const NameExists& exists) {
    if (tokens.size() < 2) return fail(error, kMciMissingParameter, "open: no file named (%s)", kVerbs[0].syntax);
    std::size_t end = tokens.size();
    KeywordsTaken taken;
    while (!namesExistingFile(elementBefore(text, tokens, end), exists) &&
           takeLastOpenFlag(tokens, end, taken, command)) {
    }
    std::string_view element = elementBefore(text, tokens, end);
    if (element.empty()) return fail(error, kMciMissingParameter, "open: no file named (%s)", kVerbs[0].syntax);
    command.target = std::string(element);
    command.unquotedTarget = std::string(withoutQuotes(element));
    return true;
}

bool parseDeviceCommand(const VerbRow& row, const std::vector<Token>& tokens, Command& command, Error& error) {
    if (tokens.size() < 2) return fail(error, kMciMissingParameter, "%s: no device named (%s)", row.name, row.syntax);
    command.target = std::string(tokens[1].text);
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        bool* flag = nullptr;
        if (!token.quoted && sameWord(token.text, "wait"))
            flag = &command.wait;
        else if (!token.quoted && sameWord(token.text, "notify"))
            flag = &command.notify;
        if (flag == nullptr)
            return fail(error, kMciBadFlag, "%s: '%.*s' is not a flag of this verb (%s)", row.name,
                        static_cast<int>(token.text.size()), token.text.data(), row.syntax);
        if (*flag)
            return fail(error, kMciBadFlag, "%s: '%.*s' given twice", row.name, static_cast<int>(token.text.size()),
                        token.text.data());
        *flag = true;
    }
    return true;
}

}  // namespace

bool parseCommand(std::string_view text, Command& command, Error& error, const NameExists& exists) {
    command = Command{};
    std::vector<Token> tokens = tokenize(text);
    if (tokens.empty()) return fail(error, kMciMissingParameter, "empty command");
    const std::string_view verb = tokens[0].quoted ? std::string_view{} : tokens[0].text;
    if (const char* unsupported = findUnsupportedVerb(verb))
        return fail(error, kMciNotSupported, "'%s' is not supported: play holds its caller until the sound has ended",
                    unsupported);
    const VerbRow* row = findVerb(verb);
    if (row == nullptr)
        return fail(error, kMciUnknownCommand, "unknown command '%.*s'", static_cast<int>(tokens[0].text.size()),
                    tokens[0].text.data());
    command.verb = row->verb;
    if (row->verb == Verb::Open) return parseOpen(text, tokens, command, error, exists);
    return parseDeviceCommand(*row, tokens, command, error);
}

}  // namespace mm
