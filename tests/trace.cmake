# The trace's two levels on the real program with no sound system: one case
# per row of tests/e2e/trace_e2e.sh.
set(trace_cases
  missing-server Trace.MissingServerNamesPaContextConnectOnce
  missing-card Trace.MissingCardNamesSndPcmOpenOnce
  no-output Trace.NoServerNoCardNamesEachOutputOnce
  midi Trace.MidiFileKeepsFluidSynthChatterForLevelTwo
  midi-broken-soundfont Trace.BrokenSoundFontNamesFluidSynthSfloadOnce
  midi-tempo-flood Trace.MidiTempoFloodFitsOnAScreenAtLevelOne
  missing-module Trace.MissingModuleNamesItsPackageOnce
  refused-file Trace.RefusedWaveNamesSfOpenVirtualOnce
  mp3-resync Trace.Mp3ResyncLeavesOnlyOurOwnLines)
while(trace_cases)
  list(POP_FRONT trace_cases case_name test_name)
  add_test(NAME ${test_name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/trace_e2e.sh $<TARGET_FILE:velto> ${PROJECT_SOURCE_DIR}/samples ${case_name})
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 60)
endwhile()
