// The public entry points of media control.
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "mm/core/trace.h"
#include "mm/mci/interpreter.h"
#include "mm/multimedia.h"

namespace {

struct ErrorRow {
    MciError code;
    const char* text;
};

// Searched linearly by mciErrorText; a code not listed here gets a fixed fallback text rather than
// a failure.
constexpr ErrorRow kErrorTexts[] = {
    {kMciOk, "success"},
    {kMciUnknownCommand, "unknown command"},
    {kMciUnknownDevice, "no device open under that name"},
    {kMciBadFlag, "flag not valid for this command"},
    {kMciMissingParameter, "missing parameter"},
    {kMciCannotOpenFile, "cannot open the file"},
    {kMciUnsupportedContent, "no device plays this kind of file"},
    {kMciNoAudioOutput, "no audio output available"},
    {kMciNotSupported, "not supported"},
    {kMciAliasInUse, "alias already in use"},
    {kMciBadFormat, "sound format not supported"},
    {kMciNoSound, "the file holds no sound"},
    {kMciNoSoundFont, "no instrument bank (soundfont) found"},
    {kMciReadFailed, "reading the file failed"},
    {kMciOutputFailed, "the audio output failed"},
    {kMciOutputTimeout, "the audio output stopped answering"},
    {kMciBadCommandString, "bad command string"},
    {kMciModuleMissing, "a module of the multimedia layer is missing"},
    {kMciOutOfMemory, "out of memory"},
};

// A function-local static, so moduleFactories runs on the first command rather than at program
// start, and the language guarantees it is built once even if threads race into it.
mm::Interpreter& theInterpreter() {
    static mm::Interpreter interpreter(mm::moduleFactories());
    return interpreter;
}

}  // namespace

const char* mciErrorText(MciError error) {
    for (const auto& row : kErrorTexts)
        if (row.code == error) return row.text;
    return "unknown error code";
}

MciError mciSendString(const char* command, char* returnString, std::uint16_t returnLength, std::uintptr_t notifyWindow,
                       std::uint16_t userParameter) {
    (void)notifyWindow;
    (void)userParameter;
    // Emptied before anything else, so even a null or failing command leaves the caller an empty
    // string; no command here writes anything further into it.
    if (returnString != nullptr && returnLength > 0) returnString[0] = '\0';
    mm::traceStart();
    // A null command never reaches the interpreter; it is traced and refused at once.
    if (command == nullptr) {
        mm::trace("mciSendString: null command -> %u (%s)", kMciBadCommandString, mciErrorText(kMciBadCommandString));
        return kMciBadCommandString;
    }
    mm::trace("command: %s", command);
    mm::Error error;
    MciError result;
    try {
        result = theInterpreter().execute(command, error);
    } catch (const std::bad_alloc&) {
        // Running out of memory keeps its own code; every other exception becomes kMciReadFailed,
        // with its what() text where there is one.
        mm::fail(error, kMciOutOfMemory, "out of memory");
        result = kMciOutOfMemory;
    } catch (const std::exception& exception) {
        // Nothing the layer meets may end the caller: a thread that cannot
        // start, a container that throws, all become a failed command.
        mm::fail(error, kMciReadFailed, "unexpected failure: %s", exception.what());
        result = kMciReadFailed;
    } catch (...) {
        mm::fail(error, kMciReadFailed, "unexpected failure");
        result = kMciReadFailed;
    }
    // Only a failure has a reason to print; on success error was cleared by execute and holds
    // none.
    if (result == kMciOk)
        mm::trace("result: 0 (%s)", mciErrorText(result));
    else
        mm::trace("result: %u (%s): %s", result, mciErrorText(result), error.reason);
    return result;
}
