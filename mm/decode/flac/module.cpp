/*
 * Exposes openFlacDecoder as this module's decoder through VELTO_DECODER_MODULE.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/flac/flac_decoder.h"

VELTO_DECODER_MODULE(mm::openFlacDecoder)
