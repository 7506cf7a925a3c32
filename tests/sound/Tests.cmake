# The sound tests encode their Ogg Vorbis fixtures with libvorbisenc.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TW_VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
target_link_libraries(${target} PRIVATE PkgConfig::TW_VORBISENC)
