# The file system stand-in feeds the engine's loaders; libvorbisfile and
# libsndfile decode the same files beside them, libvorbisenc makes the Ogg file.
target_link_libraries(${target} PRIVATE tw_testsupport)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TW_BENCH_SOUND REQUIRED IMPORTED_TARGET vorbisfile vorbisenc vorbis ogg sndfile)
target_link_libraries(${target} PRIVATE PkgConfig::TW_BENCH_SOUND)
