# The output modules end to end: the real program against a private
# PulseAudio server (tests/e2e/pulse_server.sh), each case starting and
# stopping its own server.
add_executable(output_make_tone output_make_tone.cpp)
target_link_libraries(output_make_tone PRIVATE PkgConfig::SNDFILE)
add_executable(output_compare output_compare.cpp)
target_link_libraries(output_compare PRIVATE PkgConfig::SNDFILE)
set_target_properties(output_make_tone output_compare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

velto_e2e_tests(output_e2e.sh TIMEOUT 60
  pulse-short Output.PulsePlaysSoundShorterThanOneBufferToTheEnd
  pulse-long Output.PulsePlaysTwoSecondsToTheEndAndReturnsOnTime
  pulse-mono-8k Output.PulsePlaysMono8kHzToTheEnd
  alsa-through-pulse Output.AlsaPlaysToTheEnd
  alsa-short-through-pulse Output.AlsaPlaysSoundShorterThanOneBufferToTheEnd
  voc-pulse Output.VocPlaysThroughPulseToTheEnd
  flac-pulse Output.FlacPlaysThroughPulseBitExactToTheEnd
  no-server Output.NoServerEndsQuietlyWithNoOutput
  no-card Output.NoCardEndsQuietly
  server-dies Output.DyingServerEndsPlaybackAtOnce
  server-stalls Output.StalledServerEndsPlaybackAfterTimeout
  alsa-server-stalls Output.AlsaOnStalledServerEndsPlaybackAfterTimeout
  server-stalled-before-start Output.StalledServerIsGivenUpAtOpen)
