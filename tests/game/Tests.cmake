# The sample game's walking is built into the module; its tests build the
# same source against the engine's own collision model manager.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/game/GamePlayer.cpp)
