/*
 * Carries out one parsed command at a time against a vector of open devices, each kept under an
 * alias. execute parses the text, refuses notify, then dispatches by verb to open, play or close.
 * Each handler returns false with `error` set, and execute turns that into `error.code`. All three
 * handlers look devices up through find, which compares aliases case-insensitively, so open
 * refuses an alias already present and play and close reach devices the same way. Each entry owns
 * its device, so erasing an entry or clearing the vector destroys the device.
 */
#include "mm/mci/interpreter.h"

#include "mm/core/byte_source.h"
#include "mm/mci/tokenizer.h"

namespace mm {
namespace {

// The same test a device's open makes: the name opens as a regular file.
bool opensAsFile(std::string_view name) {
    // Only whether the open succeeds matters here; the reason is discarded and the opened source
    // is released at once.
    Error ignored;
    return FileSource::open(std::string(name).c_str(), ignored) != nullptr;
}

}  // namespace

MciError Interpreter::execute(std::string_view text, Error& error) {
    // Cleared first so that a command that succeeds leaves no reason from an earlier one in the
    // caller's error.
    error = Error{};
    Command command;
    bool done = parseCommand(text, command, error, opensAsFile);
    if (done && command.notify)
        done = fail(error, kMciNotSupported, "notify is not supported: there is no window to notify");
    if (done) {
        switch (command.verb) {
            case Verb::Open:
                done = open(command, error);
                break;
            case Verb::Play:
                done = play(command, error);
                break;
            case Verb::Close:
                done = close(command, error);
                break;
        }
    }
    // On failure the code is read back from error, so every false return on the way here must have
    // set it.
    return done ? kMciOk : error.code;
}

std::vector<Interpreter::Entry>::iterator Interpreter::find(const std::string& alias) {
    for (auto it = devices_.begin(); it != devices_.end(); ++it)
        if (sameWord(it->alias, alias)) return it;
    return devices_.end();
}

bool Interpreter::open(const Command& command, Error& error) {
    if (!command.type.empty())
        return fail(error, kMciNotSupported, "open: 'type %s': the device is chosen by the file's content",
                    command.type.c_str());
    // Without an alias the device is known by its target, so after "open a.wav" it is played as
    // "play a.wav".
    std::string alias = command.alias.empty() ? command.target : command.alias;
    // "all" is taken by close to mean every device, so a device under that alias could never be
    // closed alone.
    if (sameWord(alias, "all")) return fail(error, kMciBadFlag, "open: 'all' cannot be an alias");
    if (find(alias) != devices_.end())
        return fail(error, kMciAliasInUse, "open: alias '%s' is already open", alias.c_str());

    auto device = Device::open(command.target, factories_, error);
    // A caller may quote the name; the name as written is tried first, since
    // a file's name may itself start and end with quotes.
    if (!device && error.code == kMciCannotOpenFile && !command.unquotedTarget.empty())
        device = Device::open(command.unquotedTarget, factories_, error);
    // When both attempts fail, error holds the second attempt's reason; when no retry was made, it
    // holds the first's.
    if (!device) return false;
    // The alias is stored as given; find matches it case-insensitively, so "Song" and "SONG" name
    // the same entry.
    devices_.push_back({alias, std::move(device)});
    return true;
}

bool Interpreter::play(const Command& command, Error& error) {
    auto entry = find(command.target);
    if (entry == devices_.end())
        return fail(error, kMciUnknownDevice, "play: no device '%s' is open", command.target.c_str());
    // The lookup comes first, so an unknown device is reported before a missing wait.
    if (!command.wait)
        return fail(error, kMciNotSupported, "play without wait is not supported: playing is always synchronous");
    return entry->device->play(error);
}

bool Interpreter::close(const Command& command, Error& error) {
    if (sameWord(command.target, "all")) {
        // Clearing destroys every device; with none open it still succeeds.
        devices_.clear();
        return true;
    }
    auto entry = find(command.target);
    if (entry == devices_.end())
        return fail(error, kMciUnknownDevice, "close: no device '%s' is open", command.target.c_str());
    // Erasing destroys this device alone; the other entries keep their order.
    devices_.erase(entry);
    return true;
}

}  // namespace mm
