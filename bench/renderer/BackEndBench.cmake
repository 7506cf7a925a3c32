# The recording GL dispatch and the real cvars come from the test support.
target_link_libraries(${target} PRIVATE tw_testsupport)
