# The services stand-ins and OpenAL's null device come from the test support.
target_link_libraries(${target} PRIVATE tw_testsupport)
