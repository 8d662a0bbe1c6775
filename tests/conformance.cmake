# What every kind of file must do, one row per kind, through the real
# program. The synthesised kinds' references are our own decoders, linked
# in; the rest come from Debian's reference tools (tools/setup.sh).
add_executable(conformance_test conformance_test.cpp)
target_link_libraries(conformance_test PRIVATE mm midi_decoder tracker_decoder adlib_decoder test_support
                                               GTest::gtest_main)
target_compile_definitions(conformance_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>")
add_dependencies(conformance_test velto velto-sndfile velto-flac velto-voc velto-vorbis velto-opus velto-mp3
                 velto-midi velto-tracker velto-adlib velto-wavfile)
gtest_discover_tests(conformance_test PROPERTIES TIMEOUT 600)
