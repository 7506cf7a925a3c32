# The private X server and the in-memory files of the test stand-ins.
target_link_libraries(${target} PRIVATE tw_testsupport)
