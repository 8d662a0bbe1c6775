/*
 * Hands the FFmpeg decoder's opener and its fallback probe to the module ABI's macros.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/ffmpeg/ffmpeg_decoder.h"

VELTO_DECODER_MODULE(mm::openFfmpegDecoder)
VELTO_PROBE_MODULE(mm::probeFfmpegKind)
