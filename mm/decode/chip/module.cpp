/*
 * Makes mm::openChipDecoder this module's decoder entry through the module ABI macro.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/chip/chip_decoder.h"

VELTO_DECODER_MODULE(mm::openChipDecoder)
