# What every kind of file must do, one row per kind, through the real
# program. The decoders are asked in their modules, as the program asks
# them; the references come from Debian's tools (tools/setup.sh).
add_executable(conformance_test conformance_test.cpp)
target_link_libraries(conformance_test PRIVATE mm test_support GTest::gtest_main)
target_compile_definitions(conformance_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>")
add_dependencies(conformance_test velto)
gtest_discover_tests(conformance_test PROPERTIES TIMEOUT 600)
