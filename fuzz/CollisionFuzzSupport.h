#ifndef TW_FUZZ_COLLISIONFUZZSUPPORT_H
#define TW_FUZZ_COLLISIONFUZZSUPPORT_H

// The collision targets share one in-memory file system with the materials
// collision needs and the declaration manager, started with the first input.

#include "FuzzSupport.h"
#include "framework/DeclFixture.h"
#include "library/math/Math.h"

inline koDeclTestFileSystem* FuzzCollisionFiles() {
    static koDeclTestFileSystem* files = [] {
        koDeclTestFileSystem* fs = FuzzNewDeclFiles();
        fs->Put("materials/collision.mtr", "_tracemodel { }\ntextures/fuzz/water { water }\n");
        declManagerLocal.Init();
        return fs;
    }();
    return files;
}

#endif
