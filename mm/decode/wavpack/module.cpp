/*
 * Hands openWavpackDecoder to VELTO_DECODER_MODULE as the WavPack module's decoder opener.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/wavpack/wavpack_decoder.h"

VELTO_DECODER_MODULE(mm::openWavpackDecoder)
