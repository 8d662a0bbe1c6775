# The program's front end linked against a recording fake of the layer.
add_executable(velto_fake ${PROJECT_SOURCE_DIR}/app/main.cpp support/fake_layer.cpp)
target_link_libraries(velto_fake PRIVATE velto_app velto_media)
set_target_properties(velto_fake PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_library(test_support STATIC support/run_program.cpp support/sound_file.cpp)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC velto_fixtures PkgConfig::SNDFILE)
target_compile_definitions(test_support PUBLIC VELTO_TEST_SOUNDFONT="${VELTO_TEST_SOUNDFONT}")

add_executable(front_end_test front_end_test.cpp)
target_link_libraries(front_end_test PRIVATE test_support GTest::gtest_main)
target_compile_definitions(front_end_test PRIVATE VELTO_FAKE_PROGRAM="$<TARGET_FILE:velto_fake>")
add_dependencies(front_end_test velto_fake)
gtest_discover_tests(front_end_test)
