#include "mm/core/module_abi.h"
#include "mm/decode/wav/wav_decoder.h"

VELTO_MODULE_EXPORT mm::Decoder* veltoOpenDecoder(mm::ByteSource& source, mm::Error& error) {
    return mm::openWavDecoder(source, error).release();
}
