# Run at build time on a freshly linked test program: lists its test suites
# and writes one CTest entry per suite. A suite runs in one process, so the
# start-up of a large (often sanitized) program and of its display server is
# paid once per suite, not once per test; the filters name exactly the suites
# the program lists, so no test is left out.
#
# In: TEST_EXECUTABLE, TEST_DIR (the label and name prefix), TEST_TIMEOUT, OUT.

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in '.', perhaps followed by
  # a comment naming a type parameter; test lines are indented.
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  if(suite MATCHES "(^|/)DISABLED_")
    continue()
  endif()
  set(name "${TEST_DIR}/${suite}")
  # Dedicated servers take the first free one of the four game ports; suites
  # that start them in numbers run one at a time, so that one of them never
  # finds every port taken by the others. The multiplayer menu's host takes
  # a game port it found free a minute before, which a server of another
  # suite could take meanwhile.
  set(lock "")
  if(TEST_DIR STREQUAL "programs" AND suite MATCHES
     "^(AsyncServerProgramTest|CollisionProgramTest|DmapProgramTest|EngineCommandsTest|HostileClientTest|MultiplayerMenuProgramTest|PlayProgramTest|SampleMapProgramTest|ServerCommandsProgramTest|ServerLoadTest|ServerPeerProgramTest|SessionTakeoverProgramTest|WalkProgramTest)$")
    set(lock " RESOURCE_LOCK game_ports")
  endif()
  # The whole-program suites take the longest: they start first, so that
  # on a small machine the short unit suites fill in around them and none
  # of them is left running alone at the end.
  set(cost "")
  if(TEST_DIR STREQUAL "programs")
    set(cost " COST 1000")
  endif()
  # The real-sized level's suite compiles and plays a level of a shipped
  # game's size: minutes of work, more on a busy machine, which the
  # sanitizer run leaves out (see the Makefile's test-sanitize).
  set(labels "${TEST_DIR}")
  set(timeout ${TEST_TIMEOUT})
  if(TEST_DIR STREQUAL "programs" AND suite STREQUAL "RealSizedLevelProgramTest")
    set(labels "${TEST_DIR};large")
    set(timeout 1800)
  endif()
  string(APPEND content
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==] TIMEOUT ${timeout}${lock}${cost})\n")
endforeach()
file(WRITE "${OUT}" "${content}")
