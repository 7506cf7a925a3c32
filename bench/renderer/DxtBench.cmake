# stb_dxt (header only, libstb-dev) is the comparator of this benchmark only.
target_include_directories(${target} PRIVATE /usr/include/stb)
