# Eigen and FFTW are the comparators of this benchmark only.
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TW_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(${target} PRIVATE Eigen3::Eigen PkgConfig::TW_FFTW3F)
