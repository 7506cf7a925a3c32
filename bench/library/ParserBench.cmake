# The recording service stand-ins give the preprocessor a file system in memory.
target_link_libraries(${target} PRIVATE tw_testsupport)
