/*
 * Registers openVorbisDecoder as this module's decoder entry.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/vorbis/vorbis_decoder.h"

VELTO_DECODER_MODULE(mm::openVorbisDecoder)
