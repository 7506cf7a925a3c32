# The recording stand-ins and the real cvars, without starting the engine;
# zlib and ENet are the comparators.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
target_link_libraries(${target} PRIVATE tw_testsupport ZLIB::ZLIB PkgConfig::ENET)
