# The engine services run over the test stand-ins and the real cvars.
target_link_libraries(${target} PRIVATE tw_testsupport)
