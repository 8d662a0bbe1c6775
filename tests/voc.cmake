# The VOC decoder: its codecs, its block walker, and VOC files through the program.
add_executable(voc_test voc_codec_test.cpp voc_decoder_test.cpp)
target_link_libraries(voc_test PRIVATE voc_decoder test_support GTest::gtest_main PkgConfig::SNDFILE)
target_compile_definitions(voc_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>")
add_dependencies(voc_test velto velto-voc velto-wavfile)
gtest_discover_tests(voc_test)
