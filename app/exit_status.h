// The program's exit statuses.
#pragma once

#include "media/media.h"

enum ExitStatus {
    // The named file could not be opened; the not-found message was printed.
    kExitNotFound = 1,
    // The usage banner was shown.
    kExitUsage = 2,
};
// The file was handed to the multimedia layer, whatever came of it:
// kExitPlayed, from the media services.
