# dmap runs over the test stand-ins of the file system and printing.
target_link_libraries(${target} PRIVATE tw_testsupport)
