# The output modules end to end: the real program against a private
# PulseAudio server (tests/e2e/pulse_server.sh), each case starting and
# stopping its own server.
add_executable(output_make_tone output_make_tone.cpp)
target_link_libraries(output_make_tone PRIVATE PkgConfig::SNDFILE)
add_executable(output_compare output_compare.cpp)
target_link_libraries(output_compare PRIVATE PkgConfig::SNDFILE)
set_target_properties(output_make_tone output_compare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# Case name in output_e2e.sh -> test name.
set(output_e2e_cases
  pulse-short Output.PulsePlaysSoundShorterThanOneBufferToTheEnd
  pulse-long Output.PulsePlaysTwoSecondsToTheEndAndReturnsOnTime
  pulse-mono-8k Output.PulsePlaysMono8kHzToTheEnd
  alsa-through-pulse Output.AlsaPlaysToTheEnd
  alsa-short-through-pulse Output.AlsaPlaysSoundShorterThanOneBufferToTheEnd
  voc-pulse Output.VocPlaysThroughPulseToTheEnd
  no-server Output.NoServerEndsQuietlyWithNoOutput
  no-card Output.NoCardEndsQuietly
  server-dies Output.DyingServerEndsPlaybackAtOnce
  server-stalls Output.StalledServerEndsPlaybackAfterTimeout
  alsa-server-stalls Output.AlsaOnStalledServerEndsPlaybackAfterTimeout
  server-stalled-before-start Output.StalledServerIsGivenUpAtOpen)
while(output_e2e_cases)
  list(POP_FRONT output_e2e_cases case_name test_name)
  add_test(NAME ${test_name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/output_e2e.sh $<TARGET_FILE:velto> $<TARGET_FILE:output_make_tone>
            $<TARGET_FILE:output_compare> ${case_name})
  # The server is private, but two cores are shared: run these one by one,
  # so that timing holds.
  set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK pulse_server TIMEOUT 60)
endwhile()
