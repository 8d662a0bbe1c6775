velto_fuzz_target(midi_parser SOURCES ${PROJECT_SOURCE_DIR}/fuzz/midi_parser_fuzz.cpp LIBRARIES midi_file
                  CORPUS ${PROJECT_SOURCE_DIR}/fuzz/corpus/midi)
