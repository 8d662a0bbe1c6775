# Hostile input, faults of the sound system, interrupts and load.
add_executable(reliability_test reliability_test.cpp)
target_link_libraries(reliability_test PRIVATE test_support GTest::gtest_main)
target_compile_definitions(reliability_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>")
add_dependencies(reliability_test velto)
gtest_discover_tests(reliability_test PROPERTIES TIMEOUT 600)
