/*
 * Builds each media-control command in one static buffer and sends it, so the open command carries
 * the file name from nameBuffer; the process ends once the three commands have run.
 */
#include <cstdlib>

#include "media/media.h"
#include "mm/multimedia.h"

namespace {

// Room for "open ", the longest name and " alias wav1 wait".
char commandBuffer[kMaxNameLength + 32];

void sendCommand() { mciSendString(commandBuffer, nullptr, 0, 0, 0); }

}  // namespace

void playFile() {
    copyText(commandBuffer, sizeof commandBuffer, "open ");
    appendText(commandBuffer, sizeof commandBuffer, nameBuffer);
    appendText(commandBuffer, sizeof commandBuffer, " alias wav1 wait");
    sendCommand();
    // copyText terminates at the buffer's start, so each command replaces the one before.
    copyText(commandBuffer, sizeof commandBuffer, "play wav1 wait");
    sendCommand();
    copyText(commandBuffer, sizeof commandBuffer, "close wav1 wait");
    sendCommand();
    std::exit(kExitPlayed);
}
