/*
 * Passes openSndfileDecoder, which plays wave, AIFF, Sun AU, CAF and 8SVX, to
 * VELTO_DECODER_MODULE.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/sndfile/sndfile_decoder.h"

VELTO_DECODER_MODULE(mm::openSndfileDecoder)
