/*
 * Builds the MP3 decoder module by handing mm::openMp3Decoder to the VELTO_DECODER_MODULE macro.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/mp3/mp3_decoder.h"

VELTO_DECODER_MODULE(mm::openMp3Decoder)
