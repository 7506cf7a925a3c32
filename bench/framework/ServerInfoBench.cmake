# tarnwickded answers the scripted peers of the whole-program tests.
target_link_libraries(${target} PRIVATE tw_testsupport)
add_dependencies(${target} tarnwickded)
