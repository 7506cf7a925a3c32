# Bullet's collision library is the comparator of this benchmark only; the
# declaration manager over the test stand-ins supplies the materials.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TW_BULLET REQUIRED IMPORTED_TARGET bullet)
target_link_libraries(${target} PRIVATE tw_testsupport PkgConfig::TW_BULLET)
