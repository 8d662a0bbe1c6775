#include "mm/mci/command.h"

#include <array>
#include <vector>

#include "mm/mci/tokenizer.h"

namespace mm {
namespace {

struct VerbRow {
    const char* name;
    bool supported;
    Verb verb;
    const char* syntax;
};

constexpr std::array kVerbs = {
    VerbRow{"open", true, Verb::Open, "open ELEMENT [type TYPE] [alias ALIAS] [shareable] [notify] [wait]"},
    VerbRow{"play", true, Verb::Play, "play DEVICE [notify] [wait]"},
    VerbRow{"close", true, Verb::Close, "close DEVICE|all [notify] [wait]"},
    VerbRow{"stop", false, Verb::Play, ""},
    VerbRow{"pause", false, Verb::Play, ""},
    VerbRow{"resume", false, Verb::Play, ""},
    VerbRow{"seek", false, Verb::Play, ""},
    VerbRow{"status", false, Verb::Play, ""},
    VerbRow{"set", false, Verb::Play, ""},
    VerbRow{"cue", false, Verb::Play, ""},
    VerbRow{"record", false, Verb::Play, ""},
    VerbRow{"save", false, Verb::Play, ""},
    VerbRow{"info", false, Verb::Play, ""},
    VerbRow{"capability", false, Verb::Play, ""},
    VerbRow{"sysinfo", false, Verb::Play, ""},
};

const VerbRow* findVerb(std::string_view word) {
    for (const auto& row : kVerbs)
        if (sameWord(word, row.name)) return &row;
    return nullptr;
}

// Takes the flags of "open" from the right end. Returns the index of the
// first token that is a flag (tokens.size() when there is none).
bool takeOpenFlags(const std::vector<Token>& tokens, std::size_t& firstFlag, Command& command) {
    bool seenAlias = false, seenType = false;
    std::size_t end = tokens.size();
    // Token 0 is the verb and token 1 at least belongs to the element.
    while (end > 2) {
        const Token& last = tokens[end - 1];
        auto takeSingle = [&](const char* word, bool& flag) {
            if (flag || !sameWord(last.text, word) || last.quoted) return false;
            flag = true;
            --end;
            return true;
        };
        if (takeSingle("wait", command.wait) || takeSingle("notify", command.notify) ||
            takeSingle("shareable", command.shareable))
            continue;
        if (end > 3) {
            const Token& keyword = tokens[end - 2];
            if (!seenAlias && !keyword.quoted && sameWord(keyword.text, "alias")) {
                command.alias = std::string(last.text);
                seenAlias = true;
                end -= 2;
                continue;
            }
            if (!seenType && !keyword.quoted && sameWord(keyword.text, "type")) {
                command.type = std::string(last.text);
                seenType = true;
                end -= 2;
                continue;
            }
        }
        break;
    }
    firstFlag = end;
    return true;
}

bool parseOpen(std::string_view text, const std::vector<Token>& tokens, Command& command, Error& error) {
    if (tokens.size() < 2) return fail(error, kMciMissingParameter, "open: no file named");
    std::size_t firstFlag = tokens.size();
    takeOpenFlags(tokens, firstFlag, command);
    // The element starts after the one blank that follows the verb and ends
    // before the one blank that precedes the first flag: a name may itself
    // begin or end with blanks.
    std::size_t begin = tokens[0].end + 1;
    std::size_t end = firstFlag < tokens.size() ? tokens[firstFlag].begin - 1 : text.size();
    if (begin >= end) return fail(error, kMciMissingParameter, "open: no file named");
    command.target = std::string(text.substr(begin, end - begin));
    const std::string& t = command.target;
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') command.unquotedTarget = t.substr(1, t.size() - 2);
    return true;
}

bool parseDeviceCommand(const char* verbName, const std::vector<Token>& tokens, Command& command, Error& error) {
    if (tokens.size() < 2) return fail(error, kMciMissingParameter, "%s: no device named", verbName);
    command.target = std::string(tokens[1].text);
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        bool* flag = nullptr;
        if (!token.quoted && sameWord(token.text, "wait")) flag = &command.wait;
        else if (!token.quoted && sameWord(token.text, "notify")) flag = &command.notify;
        if (flag == nullptr)
            return fail(error, kMciBadFlag, "%s: '%.*s' is not a flag of this verb", verbName,
                        static_cast<int>(token.text.size()), token.text.data());
        if (*flag)
            return fail(error, kMciBadFlag, "%s: '%.*s' given twice", verbName,
                        static_cast<int>(token.text.size()), token.text.data());
        *flag = true;
    }
    return true;
}

}  // namespace

bool parseCommand(std::string_view text, Command& command, Error& error) {
    command = Command{};
    std::vector<Token> tokens = tokenize(text);
    if (tokens.empty()) return fail(error, kMciMissingParameter, "empty command");
    const VerbRow* row = findVerb(tokens[0].text);
    if (row == nullptr || tokens[0].quoted)
        return fail(error, kMciUnknownCommand, "unknown command '%.*s'", static_cast<int>(tokens[0].text.size()),
                    tokens[0].text.data());
    if (!row->supported)
        return fail(error, kMciNotSupported,
                    "'%s' is not supported: play holds its caller until the sound has ended", row->name);
    command.verb = row->verb;
    if (row->verb == Verb::Open) return parseOpen(text, tokens, command, error);
    return parseDeviceCommand(row->name, tokens, command, error);
}

}  // namespace mm
