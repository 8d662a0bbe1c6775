// libgme runs in a child process (mm/decode/common/isolated_child.h): on
// damaged HES and GBS files it reads and writes outside its own memory
// (a segmentation fault in gme_start_track, even for a sound HES cut by one
// byte), and Debian builds it with its assertions on, so an AY whose code
// selects a sound register past the last aborts. No check of ours before
// libgme sees the file finds all of these; in the child they end only the
// child, and the decoder reports the failure.
//
// The child loads the tune, starts its track, then renders it to the end
// in blocks, each sent as a record; the pipe's buffer keeps it a few
// blocks ahead of the player.
#pragma once

#include <gme/gme.h>

#include <cstdint>
#include <vector>

#include "mm/decode/common/isolated_child.h"

namespace mm::chip {

constexpr std::size_t kRenderFrames = 4096;
// What one step of libgme (loading and starting the track, or one block)
// may take of the processor: hundreds of times what it takes.
constexpr double kStepProcessorSeconds = 10;

// A tune made ready by the decoder, as libgme is to play it.
struct Tune {
    std::vector<unsigned char> bytes;
    gme_type_t type = nullptr;
    int rate = 0;
    // The track the file names as its first; clamped by the child to the
    // tracks libgme finds.
    int track = 0;
    // Its length, where we counted it ourselves (VGM, GYM); 0 leaves it
    // to libgme's reading of the file.
    std::uint64_t frames = 0;
};

// The records the child sends, in this order: kStarted or kRefused first;
// then kFrames (interleaved stereo 16-bit frames, at most kRenderFrames)
// and kWarning (a line of text) until the track's end; kRefused may end it.
enum Record : std::uint32_t { kStarted = 1, kRefused, kFrames, kWarning };

// kStarted's payload: what plays, and how it ends: after `frames`, with a
// fade over the last `fadeFrames` (0 when the file states its length).
struct Started {
    std::uint64_t frames = 0;
    std::uint64_t fadeFrames = 0;
    std::int32_t track = 0;
    std::int32_t tracks = 0;
};

// The child's work: plays `tune` and sends it to the parent; kRefused's
// payload is an mm::Error.
int playTuneInChild(const Tune& tune, ChildSender& parent);

}  // namespace mm::chip
