# The recording stand-ins and the real command and cvar systems, without starting the engine.
target_link_libraries(${target} PRIVATE tw_testsupport)
