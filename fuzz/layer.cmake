velto_fuzz_target(command SOURCES ${PROJECT_SOURCE_DIR}/fuzz/command_fuzz.cpp LIBRARIES mm
                  CORPUS ${PROJECT_SOURCE_DIR}/fuzz/corpus/command)
