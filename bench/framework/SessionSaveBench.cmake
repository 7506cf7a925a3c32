# The session runs over the recording stand-ins on the real file system, with
# the sample game module built beside the programs.
target_link_libraries(${target} PRIVATE tw_testsupport)
add_dependencies(${target} gamex64)
