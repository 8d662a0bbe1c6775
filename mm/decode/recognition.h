// Recognising a file: every kind's rows (mm/decode/kinds.h) score it, and
// the highest score wins.
#pragma once

#include <span>

#include "mm/core/byte_source.h"
#include "mm/core/error.h"
#include "mm/core/recognise.h"

namespace mm {

// Every kind's rows, in the order of the list of kinds.
std::span<const DecoderRow> decoderRows();

// Returns the row of `rows` whose kind scores highest for the file in
// `source`, or nullptr with `error` set: kMciUnsupportedContent when no row
// scores, or when two kinds share the top score (the reason names both),
// kMciReadFailed when the file cannot be read. ID3v2 tags at the start are
// skipped first (ProbeInput::tagsEnd). A row whose module probes is asked
// only when no row scored above its tier. Leaves the source at offset 0.
const DecoderRow* recogniseFile(std::span<const DecoderRow> rows, ByteSource& source, Error& error);

// The same over decoderRows(): how the layer picks a file's decoder.
const DecoderRow* recogniseFile(ByteSource& source, Error& error);

}  // namespace mm
