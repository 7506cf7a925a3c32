# The declaration manager runs over the test file system.
target_link_libraries(${target} PRIVATE tw_testsupport)
