// Feeds arbitrary bytes to the command parser and to an interpreter whose
// devices are never reachable (no such files), so every verb path runs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mm/mci/command.h"
#include "mm/mci/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    mm::Command command;
    mm::Error error;
    if (!mm::parseCommand(text, command, error) && error.code == kMciOk) __builtin_trap();
    // As if every name of an odd length existed: an open's element then ends
    // wherever such a name does, and must still lie within the command.
    auto oddNamesExist = [](std::string_view name) { return name.size() % 2 == 1; };
    if (mm::parseCommand(text, command, error, oddNamesExist) && command.verb == mm::Verb::Open &&
        text.find(command.target) == std::string::npos)
        __builtin_trap();

    // Factories that refuse everything: the interpreter must answer with a
    // code for any string, never crash.
    mm::DeviceFactories refuse;
    refuse.openDecoder = [](const mm::DecoderRow&, mm::ByteSource&, mm::Error& e) -> std::unique_ptr<mm::Decoder> {
        mm::fail(e, kMciBadFormat, "refused");
        return nullptr;
    };
    refuse.openOutput = [](mm::StreamFormat&, mm::Error& e) -> std::unique_ptr<mm::Output> {
        mm::fail(e, kMciNoAudioOutput, "refused");
        return nullptr;
    };
    mm::Interpreter interpreter(refuse);
    // Only names under a folder that cannot exist are opened.
    if (text.rfind("open ", 0) == 0) text.insert(5, "/nonexistent-velto-fuzz/");
    interpreter.execute(text, error);
    return 0;
}
