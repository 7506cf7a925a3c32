# The golden-image test renders the compiled sample room and reads and writes
# PNG files.
target_link_libraries(${target} PRIVATE PkgConfig::TW_STB)
if(TARGET sample_maps)
  add_dependencies(${target} sample_maps sample_data gamex64)
endif()
# The play tests press keys on the test's X server.
target_link_libraries(${target} PRIVATE X11 Xtst)
