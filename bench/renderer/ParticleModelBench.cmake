# The recording stand-ins keep the engine quiet without starting it.
target_link_libraries(${target} PRIVATE tw_testsupport)
