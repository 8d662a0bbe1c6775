/*
 * Registers openWavDecoder as this module's decoder entry.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/wav/wav_decoder.h"

VELTO_DECODER_MODULE(mm::openWavDecoder)
