// AdLib music: Creative music files, DOSBox OPL captures, Reality AdLib
// Tracker songs, RdosPlay captures and eXtra Simple Music songs, each by its
// signature and the fixed part of its header (see adlib_kinds.h).
#include "mm/core/recognise.h"

#include "mm/decode/adlib/adlib_kinds.h"

namespace mm {
namespace {

adlib::Kind kindOf(const ProbeInput& input) { return adlib::identify(input.head, input.headSize, input.source.size()); }

}  // namespace

bool recogniseCreativeMusic(const ProbeInput& input) { return kindOf(input) == adlib::Kind::kCmf; }

bool recogniseDosboxCapture(const ProbeInput& input) {
    adlib::Kind kind = kindOf(input);
    return kind == adlib::Kind::kDro1 || kind == adlib::Kind::kDro2;
}

bool recogniseRealityTracker(const ProbeInput& input) { return kindOf(input) == adlib::Kind::kRad; }

bool recogniseRdosCapture(const ProbeInput& input) { return kindOf(input) == adlib::Kind::kRaw; }

bool recogniseExtraSimpleMusic(const ProbeInput& input) { return kindOf(input) == adlib::Kind::kXsm; }

}  // namespace mm
