# The scripts and documents a newcomer meets first.
add_test(NAME PlaySample.NoOutputRecordsTheChimeThroughAPrivateServer
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/play_sample_e2e.sh $<TARGET_FILE:velto> $<TARGET_FILE:output_compare>
          ${PROJECT_SOURCE_DIR})
set_tests_properties(PlaySample.NoOutputRecordsTheChimeThroughAPrivateServer PROPERTIES
  RESOURCE_LOCK pulse_server TIMEOUT 60 SKIP_RETURN_CODE 77)

add_test(NAME ManPage.GroffGivesNoWarning COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/man_check.sh ${PROJECT_SOURCE_DIR}/man/velto.1)

add_test(NAME BuildDepends.MatchWhatTheBuildDeclares
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/build_depends_check.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})

add_test(NAME Program.LinksTheCLibraryOnly
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/links_check.sh $<TARGET_FILE:velto> $<TARGET_FILE:velto-pulse>
          $<$<BOOL:${VELTO_SANITIZE}>:sanitized>)
set_tests_properties(Program.LinksTheCLibraryOnly PROPERTIES SKIP_RETURN_CODE 77)
