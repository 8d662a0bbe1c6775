// The command interpreter: parses a command string and carries it out on
// the devices it has open, which it keeps by alias.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mm/mci/command.h"
#include "mm/mci/device.h"

namespace mm {

class Interpreter {
public:
    explicit Interpreter(DeviceFactories factories) : factories_(std::move(factories)) {}

    // Carries out one command string. Returns kMciOk, or the failure's code
    // with its reason in `error`.
    MciError execute(std::string_view text, Error& error);

    std::size_t openDevices() const { return devices_.size(); }

private:
    struct Entry {
        std::string alias;
        std::unique_ptr<Device> device;
    };

    bool open(const Command& command, Error& error);
    bool play(const Command& command, Error& error);
    bool close(const Command& command, Error& error);
    std::vector<Entry>::iterator find(const std::string& alias);

    DeviceFactories factories_;
    std::vector<Entry> devices_;
};

}  // namespace mm
