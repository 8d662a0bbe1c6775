// What the sound server's lists (a desktop's mixer, `pactl list
// sink-inputs`) show for a stream: the file's base name, and a media role
// that tells the desktop how to treat it.
#pragma once

#include <cstdint>
#include <string>

#include "mm/core/recognise.h"

namespace mm {

struct StreamLabel {
    std::string name = "velto";
    const char* role = "music";  // a PulseAudio media role: "music" or "event"
};

// Sampled files smaller than this are short sounds (a chime, an alert):
// a few seconds of CD-quality PCM, a dozen of MP3.
constexpr std::int64_t kShortSoundBytes = 256 * 1024;

// The label of a stream playing `path`, of the kind `kind`, `fileSize`
// bytes long: named after the path's last component; the role is "music"
// for sequenced music (MIDI, tracker modules, AdLib songs) and for sampled
// files of kShortSoundBytes or more, "event" for shorter sampled files.
StreamLabel streamLabelFor(const std::string& path, const DecoderRow& kind, std::int64_t fileSize);

// The label the next output stream opened gets. The layer opens one output
// at a time: the device sets its label just before it opens its output.
void setNextStreamLabel(StreamLabel label);
const StreamLabel& nextStreamLabel();

}  // namespace mm
