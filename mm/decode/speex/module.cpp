/*
 * Passes openSpeexDecoder, which plays Speex streams in Ogg, to VELTO_DECODER_MODULE.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/speex/speex_decoder.h"

VELTO_DECODER_MODULE(mm::openSpeexDecoder)
