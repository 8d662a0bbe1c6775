// The multimedia layer's public API: file I/O handles and the media-control
// command interpreter. Everything a program needs to probe and play a sound
// file is declared here; nothing else of the layer is meant to be included
// by callers.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// File I/O

// An open file of the layer. Zero (nullptr) means "no file".
struct MmioFile;
using MmioHandle = MmioFile*;

// Reserved for extended open parameters; callers pass nullptr.
struct MmioOpenInfo;

// Open for reading. The only access mode the layer offers.
constexpr std::uint32_t kMmioRead = 4;

// Opens `fileName` as the flags ask. Only regular files open: a directory,
// FIFO, socket or device node is refused at once, without blocking.
// Returns a non-zero handle, or zero on any failure (the reason is traced).
MmioHandle mmioOpen(const char* fileName, MmioOpenInfo* info, std::uint32_t openFlags);

// Closes a handle from mmioOpen; `closeFlags` must be 0.
// Returns 0, or kMmioCloseFailed for a null handle or unknown flags.
std::uint16_t mmioClose(MmioHandle handle, std::uint16_t closeFlags);
constexpr std::uint16_t kMmioCloseFailed = 1;

// ---------------------------------------------------------------------------
// Media control

// Result of a command string. kMciOk is success; every failure has its own
// code, and mciErrorText gives a line a person can read.
using MciError = std::uint32_t;
enum : MciError {
    kMciOk = 0,
    kMciUnknownCommand = 1,      // the first word is no verb the interpreter knows
    kMciUnknownDevice = 2,       // no device is open under that alias
    kMciBadFlag = 3,             // a flag the verb does not take, or a flag twice
    kMciMissingParameter = 4,    // no element or alias, an empty command, a flag without its value
    kMciCannotOpenFile = 5,      // the element names nothing that opens as a regular file
    kMciUnsupportedContent = 6,  // the file is of no kind any device plays
    kMciNoAudioOutput = 7,       // no sound system would take the stream
    kMciNotSupported = 8,        // a verb or flag the layer knows but cannot carry out
    kMciAliasInUse = 9,          // open under an alias that is already open
    kMciBadFormat = 10,          // a known kind of file whose sound format is refused
    kMciNoSound = 11,            // a known kind of file that holds no sound at all
    kMciNoSoundFont = 12,        // a MIDI file, but no instrument bank anywhere
    kMciReadFailed = 13,         // reading or decoding the file failed
    kMciOutputFailed = 14,       // the sound system failed while playing
    kMciOutputTimeout = 15,      // the sound system stopped answering
    kMciBadCommandString = 16,   // a null pointer or an unbalanced quote
    kMciModuleMissing = 17,      // a device module of the layer could not be loaded
    kMciOutOfMemory = 18,
};

// Sends one command string, for instance "open chime.wav alias wav1 wait",
// "play wav1 wait" or "close wav1 wait", and returns when it has completed.
// Commands that answer with text write it to `returnString` (at most
// `returnLength` bytes with the terminator); none of the verbs so far do.
// `notifyWindow` and `userParameter` belong to asynchronous notification,
// which this layer does not offer: pass 0.
MciError mciSendString(const char* command, char* returnString, std::uint16_t returnLength, std::uintptr_t notifyWindow,
                       std::uint16_t userParameter);

// A fixed, readable name for an error code ("unknown command", ...);
// never null, also for codes that do not exist.
const char* mciErrorText(MciError error);
