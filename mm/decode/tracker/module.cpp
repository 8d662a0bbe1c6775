/*
 * Exposes the tracker decoder's opener and libopenmpt's header probe through the module ABI.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/tracker/tracker_decoder.h"

VELTO_DECODER_MODULE(mm::openTrackerDecoder)
VELTO_PROBE_MODULE(mm::probeTrackerModule)
