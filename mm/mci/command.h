// The command grammar and its parser.
//
//   open ELEMENT [type TYPE] [alias ALIAS] [shareable] [notify] [wait]
//   play DEVICE [notify] [wait]
//   close DEVICE|all [notify] [wait]
//
// ELEMENT is the file name: all the text between "open " and the trailing
// flags, kept byte for byte, so that an unquoted name may hold blanks, quotes,
// percent signs and even the words alias or wait. Flags are taken from the
// right, each at most once, and at least one word is always left for the
// name. When the caller can tell which names exist, flags are taken only
// until the text left names an existing file: a file called "a.wav notify"
// is that file, not "a.wav" with the notify flag. DEVICE is an alias (or,
// without one, the element it was opened as). Verbs and flags match without
// regard to case.
//
// The verbs stop, pause, resume, seek, status, set, cue, record, save, info,
// capability and sysinfo are known and answered kMciNotSupported: a caller
// is held in "play ... wait" until the end, so there is nothing to stop.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "mm/core/error.h"

namespace mm {

enum class Verb { Open, Play, Close };

struct Command {
    Verb verb = Verb::Open;
    // open: the element as written; otherwise the device named.
    std::string target;
    // open: the element without its quotes, when it was written in quotes.
    std::string unquotedTarget;
    std::string alias;  // open only; empty when none was given
    std::string type;   // open only; empty when none was given
    bool wait = false;
    bool notify = false;
    bool shareable = false;
};

// Answers whether `name` names a file that exists (and would open).
using NameExists = std::function<bool(std::string_view name)>;

// Parses one command string; `exists`, when given, decides where an open's
// element ends (see above). Returns false with `error` set (kMciUnknownCommand,
// kMciNotSupported, kMciBadFlag or kMciMissingParameter) when it does not parse.
bool parseCommand(std::string_view text, Command& command, Error& error, const NameExists& exists = {});

}  // namespace mm
