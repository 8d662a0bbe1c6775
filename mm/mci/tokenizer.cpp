/*
 * Splits on blanks and tabs by walking an index over the string_view, so each token's text is a
 * view into the caller's command and is valid only as long as that command is.
 */
#include "mm/mci/tokenizer.h"

namespace mm {
namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

// Folds ASCII letters only, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<Token> tokenize(std::string_view command) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    const std::size_t n = command.size();
    while (i < n) {
        while (i < n && isSeparator(command[i])) ++i;
        if (i == n) break;
        std::size_t begin = i;
        if (command[i] == '"') {
            std::size_t close = i + 1;
            // A quote closes only before a separator or the end: in "a"b c" the inner quote is
            // passed over and the token is a"b c.
            while (close < n && !(command[close] == '"' && (close + 1 == n || isSeparator(command[close + 1]))))
                ++close;
            // With no such quote, the word falls through to the plain scan and keeps its opening
            // quote.
            if (close < n) {
                tokens.push_back({command.substr(begin + 1, close - begin - 1), begin, close + 1, true});
                i = close + 1;
                continue;
            }
        }
        while (i < n && !isSeparator(command[i])) ++i;
        tokens.push_back({command.substr(begin, i - begin), begin, i, false});
    }
    return tokens;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace mm
