# The recording stand-ins keep the file system quiet without starting the engine.
target_link_libraries(${target} PRIVATE tw_testsupport)
