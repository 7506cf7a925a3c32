# The recording renderer, the test font and the service stand-ins.
target_link_libraries(${target} PRIVATE tw_testsupport)
