#include "mm/core/module_abi.h"
#include "mm/decode/voc/voc_decoder.h"

VELTO_MODULE_EXPORT mm::Decoder* veltoOpenDecoder(mm::ByteSource& source, mm::Error& error) {
    return mm::openVocDecoder(source, error).release();
}
