velto_fuzz_target(voc_walker SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/voc_walker_fuzz.cpp LIBRARIES voc_decoder
  CORPUS ${PROJECT_SOURCE_DIR}/fuzz/corpus/voc)
