# The multimedia layer: interpreter, file I/O, recognising files, the
# conversion stage (with the real rate converter), the wave decoder.
add_executable(layer_test command_test.cpp conversion_stage_test.cpp interpreter_test.cpp layer_test.cpp
                          recognise_test.cpp wav_test.cpp isolated_child_test.cpp)
target_link_libraries(layer_test PRIVATE mm resample sndfile_decoder isolated_child test_support GTest::gtest_main PkgConfig::SNDFILE)
target_compile_definitions(layer_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>"
  $<$<BOOL:${VELTO_SANITIZE}>:VELTO_UNDER_SANITIZER>)
add_dependencies(layer_test velto)
gtest_discover_tests(layer_test)
