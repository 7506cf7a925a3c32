# The declaration manager over the test stand-ins supplies the materials.
target_link_libraries(${target} PRIVATE tw_testsupport)
