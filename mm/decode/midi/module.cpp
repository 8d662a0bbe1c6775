/*
 * Builds the MIDI decoder module by handing mm::openMidiDecoder to the VELTO_DECODER_MODULE macro.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/midi/midi_decoder.h"

VELTO_DECODER_MODULE(mm::openMidiDecoder)
