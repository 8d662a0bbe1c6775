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
  pulse-705k Output.PulsePlays705600HzConvertedToTheEnd
  pulse-768k Output.PulsePlays768000HzConvertedToTheEnd
  pipewire-flac Output.PipeWirePlaysFlacBitExactToTheEnd
  pipewire-server-dies Output.DyingPipeWireEndsPlaybackAtOnce
  pipewire-server-stalls Output.StalledPipeWireEndsPlaybackAfterTimeout
  pipewire-graph-stalls Output.FrozenPipeWireGraphEndsPlaybackAfterTimeout
  pipewire-no-session-manager Output.PipeWireWithoutSessionManagerIsGivenUpAtOpen
  high-rates-plain-sink Output.PulsePlaysHighRatesWholeOnAPlainSink
  high-rates-low-latency-sink Output.PulsePlaysHighRatesWholeOnALowLatencySink
  alsa-through-pulse Output.AlsaPlaysToTheEnd
  alsa-short-through-pulse Output.AlsaPlaysSoundShorterThanOneBufferToTheEnd
  voc-pulse Output.VocPlaysThroughPulseToTheEnd
  flac-pulse Output.FlacPlaysThroughPulseBitExactToTheEnd
  no-server Output.NoServerEndsQuietlyWithNoOutput
  no-card Output.NoCardEndsQuietly
  server-dies Output.DyingServerEndsPlaybackAtOnce
  server-stalls Output.StalledServerEndsPlaybackAfterTimeout
  alsa-server-stalls Output.AlsaOnStalledServerEndsPlaybackAfterTimeout
  server-stalled-before-start Output.StalledServerIsGivenUpAtOpen
  sink-suspended Output.PulseWaitsForASuspendedSinkThenPlaysToTheEnd
  sink-suspended-interrupted Output.PulseSuspendedSinkStillEndsAtCtrlC
  stream-label Output.PulseStreamIsListedByFileNameWithItsRole)
# The address-space limit it sets leaves no room for a sanitizer's shadow memory.
if(NOT VELTO_SANITIZE)
  velto_e2e_tests(output_e2e.sh TIMEOUT 60 alsa-no-thread Output.AlsaWorkerThreadThatCannotStartIsRefused)
endif()

# The ALSA module loaded on its own, against ALSA's file plugin.
add_executable(alsa_output_test alsa_output_test.cpp)
target_link_libraries(alsa_output_test PRIVATE mm_core test_support GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(alsa_output_test PRIVATE VELTO_ALSA_MODULE="$<TARGET_FILE:velto-alsa>")
add_dependencies(alsa_output_test velto-alsa)
gtest_discover_tests(alsa_output_test)
