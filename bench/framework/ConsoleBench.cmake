# The recording stand-ins and the real cvars, without starting the engine.
target_link_libraries(${target} PRIVATE tw_testsupport)
