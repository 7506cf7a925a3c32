# The recording stand-ins and the real cvars, without starting the engine;
# zlib is the compression comparator.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE tw_testsupport ZLIB::ZLIB)
