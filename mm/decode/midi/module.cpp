#include "mm/core/module_abi.h"
#include "mm/decode/midi/midi_decoder.h"

VELTO_MODULE_EXPORT mm::Decoder* veltoOpenDecoder(mm::ByteSource& source, mm::Error& error) {
    return mm::openMidiDecoder(source, error).release();
}
