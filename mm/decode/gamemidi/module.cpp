/*
 * Hands mm::openGameMidiDecoder to the module ABI's decoder macro.
 */
#include "mm/core/module_abi.h"
#include "mm/decode/gamemidi/game_midi_decoder.h"

VELTO_DECODER_MODULE(mm::openGameMidiDecoder)
