#ifndef TW_RENDERER_RENDERWORLD_H
#define TW_RENDERER_RENDERWORLD_H

// A render world: the areas, portals, entities and lights of one map. The
// game module calls it by position: the slot order is a binary interface.
class koRenderWorld {
public:
    virtual ~koRenderWorld() {}  // 1, 2
    // Loads the map's world file; null frees everything and leaves an empty
    // world. False when the map cannot be loaded.
    virtual bool InitFromMap(const char* mapName) = 0;  // 3
    // The later operations follow in slot order as the world is built.
};

#endif
