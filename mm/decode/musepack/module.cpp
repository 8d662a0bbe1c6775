/*
 * Hands openMusepackDecoder to VELTO_DECODER_MODULE, from module_abi.h, for this module.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/musepack/musepack_decoder.h"

VELTO_DECODER_MODULE(mm::openMusepackDecoder)
