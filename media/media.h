// The program's media services: the existence probe and playback, and the
// name buffer they share with the front end.
#pragma once

#include <cstddef>

// The longest single argument Linux passes to a program (MAX_ARG_STRLEN,
// less its terminator). The buffers below hold any such name whole.
constexpr std::size_t kMaxNameLength = 131071;

// Room for the longest name with the words of the not-found message around it.
constexpr std::size_t kNameBufferSize = kMaxNameLength + 32;

// The file name on the way to playFile; the not-found message on that road.
extern char nameBuffer[kNameBufferSize];

// Returns 1 when the multimedia layer opens `name` for reading, 0 otherwise.
int fileExists(const char* name);

// The status playFile ends the process with, whatever came of playing.
constexpr int kExitPlayed = 2;

// Plays the file named in nameBuffer through three media-control commands
// (open, play, close, each waiting) and ends the process with kExitPlayed.
// The commands' results are not looked at. Does not return.
[[noreturn]] void playFile();

// Copies `text` to the start of `buffer` (of `size` bytes), terminated.
// Both cut what does not fit rather than write past the buffer.
void copyText(char* buffer, std::size_t size, const char* text);
// Appends `text` at the current end of the string in `buffer`, terminated.
void appendText(char* buffer, std::size_t size, const char* text);
