# Hostile input, faults of the sound system, interrupts and load.
add_executable(reliability_test reliability_test.cpp)
target_link_libraries(reliability_test PRIVATE test_support GTest::gtest_main)
target_compile_definitions(reliability_test PRIVATE VELTO_PROGRAM="$<TARGET_FILE:velto>"
  VELTO_SAMPLES="${PROJECT_SOURCE_DIR}/samples" VELTO_MODULE_RELATIVE_DIR="${VELTO_MODULE_RELATIVE_DIR}"
  VELTO_BUILD_TREE_MARKER="${VELTO_BUILD_TREE_MARKER}"
  $<$<BOOL:${VELTO_SANITIZE}>:VELTO_UNDER_SANITIZER>)
add_dependencies(reliability_test velto)
gtest_discover_tests(reliability_test PROPERTIES TIMEOUT 600)

# Faults around a playing program, against a private PulseAudio server.
velto_e2e_tests(reliability_e2e.sh TIMEOUT 120
  sigint Reliability.InterruptEndsAtOnceAndLeavesNoStream
  sigterm Reliability.TerminateEndsAtOnceAndLeavesNoStream
  truncated Reliability.FileTruncatedWhilePlayingEndsCleanly
  emptied Reliability.FileEmptiedWhilePlayingEndsCleanly
  overwritten Reliability.FileOverwrittenWhilePlayingEndsCleanly
  replaced Reliability.FileReplacedWhilePlayingEndsCleanly
  twenty-players Reliability.TwentyPlayersAtOnceEachPlayWhole
  busy-server Reliability.PlayersRefusedByABusyServerTryAgain)
# Sixty processes on two cores: nothing else may run beside it.
set_tests_properties(Reliability.TwentyPlayersAtOnceEachPlayWhole PROPERTIES RUN_SERIAL TRUE)

# valgrind and the sanitizers do not run together: this one is for the plain build.
if(NOT VELTO_SANITIZE)
  add_test(NAME Reliability.SamplesPlayCleanUnderValgrind
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/valgrind_plays.sh $<TARGET_FILE:velto> ${VELTO_TEST_SOUNDFONT}
            ${PROJECT_SOURCE_DIR}/samples/chime.wav ${PROJECT_SOURCE_DIR}/samples/chime.voc
            ${PROJECT_SOURCE_DIR}/samples/chime.mid
            ${PROJECT_SOURCE_DIR}/fuzz/corpus/ogg/chain-rate-and-channels.ogg
            ${PROJECT_SOURCE_DIR}/fuzz/corpus/ogg/chain-channels.opus)
  set_tests_properties(Reliability.SamplesPlayCleanUnderValgrind PROPERTIES TIMEOUT 600)
endif()
