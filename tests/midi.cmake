# MIDI files: our reader and mender on byte fixtures, songs rendered through
# the program with a packaged soundfont, and one song through a private
# PulseAudio server.
add_executable(midi_test midi_file_test.cpp midi_render_test.cpp midi_e2e_test.cpp)
target_link_libraries(midi_test PRIVATE midi_decoder test_support GTest::gtest_main PkgConfig::SNDFILE)
target_compile_definitions(midi_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>"
                                             VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(midi_test velto velto-midi velto-wavfile velto-pulse)
gtest_discover_tests(midi_test)
