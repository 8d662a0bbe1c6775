# The multimedia layer: interpreter, file I/O, recognising files, the wave decoder.
add_executable(layer_test command_test.cpp interpreter_test.cpp layer_test.cpp recognise_test.cpp wav_test.cpp)
target_link_libraries(layer_test PRIVATE mm sndfile_decoder test_support GTest::gtest_main PkgConfig::SNDFILE)
target_compile_definitions(layer_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>")
add_dependencies(layer_test velto)
gtest_discover_tests(layer_test)
