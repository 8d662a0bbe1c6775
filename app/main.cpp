// velto FILE: plays one sound file through the multimedia layer.
#include "app/banner.h"
#include "app/exit_status.h"
#include "app/text_output.h"
#include "media/media.h"

namespace {

constexpr char kNotFoundStart[] = "The file ";
constexpr char kNotFoundEnd[] = " was not found.";
// "The file " adds 9 characters and " was not found." adds 16 with its terminator, so the buffer
// needs at least 25 + kMaxNameLength bytes.
static_assert(sizeof kNotFoundStart - 1 + kMaxNameLength + sizeof kNotFoundEnd <= kNameBufferSize,
              "the not-found message must fit for the longest name");

}  // namespace

int main(int argc, char* argv[]) {
    prepareStandardStreams();
    // showUsage never returns, so argv[1] below always exists.
    if (argc != 2) showUsage();

    if (fileExists(argv[1])) {
        // playFile takes no argument; it finds the name in nameBuffer.
        copyText(nameBuffer, sizeof nameBuffer, argv[1]);
        playFile();
    }

    // If playFile returns, nameBuffer is reused to build the not-found message.
    copyText(nameBuffer, sizeof nameBuffer, kNotFoundStart);
    appendText(nameBuffer, sizeof nameBuffer, argv[1]);
    appendText(nameBuffer, sizeof nameBuffer, kNotFoundEnd);
    writeText("\n");
    writeText(nameBuffer);
    writeText("\n");
    return kExitNotFound;
}
