# The stand-ins keep the engine quiet; meshoptimizer is the comparator.
find_library(TW_MESHOPTIMIZER meshoptimizer REQUIRED)
target_link_libraries(${target} PRIVATE tw_testsupport ${TW_MESHOPTIMIZER})
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
