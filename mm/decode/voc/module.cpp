/*
 * Exposes openVocDecoder as this module's decoder through the module ABI macro.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/voc/voc_decoder.h"

VELTO_DECODER_MODULE(mm::openVocDecoder)
