# The session runs over the recording stand-ins, with the sample game module
# built beside the programs.
target_link_libraries(${target} PRIVATE tw_testsupport)
add_dependencies(${target} gamex64)
