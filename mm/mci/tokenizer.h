// Splits a command string into words. Pure: no state, no allocation beyond
// the result.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace mm {

struct Token {
    std::string_view text;  // the word, without its quotes when it was quoted
    std::size_t begin = 0;  // where the raw word starts in the command, quotes included
    std::size_t end = 0;    // one past its raw end
    bool quoted = false;
};

// Words are separated by blanks and tabs. A word that starts with a double
// quote runs to the next double quote that ends a word (followed by a blank,
// a tab or the end) and is one token without its quotes. A quote that is
// never closed that way is an ordinary character, so that names holding a
// stray quote still arrive whole.
std::vector<Token> tokenize(std::string_view command);

// Case-insensitive comparison of ASCII words, as verbs and flags are matched.
bool sameWord(std::string_view a, std::string_view b);

}  // namespace mm
