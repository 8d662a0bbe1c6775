/*
 * Hands openOpusDecoder to VELTO_DECODER_MODULE, from module_abi.h, for this module.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/opus/opus_decoder.h"

VELTO_DECODER_MODULE(mm::openOpusDecoder)
