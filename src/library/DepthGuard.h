#ifndef TW_LIBRARY_DEPTHGUARD_H
#define TW_LIBRARY_DEPTHGUARD_H

// Counts the depth of a recursive reader or runner while it is inside, and
// gives the level back however the reader leaves (an error included).
struct koDepthGuard {
    explicit koDepthGuard(int& d) : depth(d) { ++depth; }
    ~koDepthGuard() { --depth; }
    koDepthGuard(const koDepthGuard&) = delete;
    koDepthGuard& operator=(const koDepthGuard&) = delete;
    int& depth;
};

#endif
