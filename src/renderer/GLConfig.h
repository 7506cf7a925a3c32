#ifndef TW_RENDERER_GLCONFIG_H
#define TW_RENDERER_GLCONFIG_H

#include <cstdint>

// What the GL start-up learned about the context and the window. All zero
// before start-up; the platform layer fills the framebuffer bit counts and
// the full-screen flag when it opens the window, the renderer the rest.
struct glConfigInfo_t {
    const char* rendererString;
    const char* vendorString;
    const char* versionString;
    const char* extensionsString;

    float glVersion;

    int32_t maxTextureSize;
    int32_t maxTextureUnits;
    int32_t maxTextureCoords;
    int32_t maxTextureImageUnits;
    float maxTextureAnisotropy;

    int32_t colorBits;
    int32_t depthBits;
    int32_t stencilBits;
    int32_t alphaBits;

    bool multitextureAvailable;
    bool anisotropicAvailable;
    bool textureLodBiasAvailable;
    bool textureEnvAddAvailable;
    bool textureEnvCombineAvailable;
    bool registerCombinersAvailable;
    bool cubeMapAvailable;
    bool envDot3Available;
    bool texture3DAvailable;
    bool sharedPaletteAvailable;
    bool textureCompressionAvailable;
    bool vertexBufferObjectAvailable;
    bool vertexProgramAvailable;
    bool fragmentProgramAvailable;
    bool twoSidedStencilAvailable;
    bool nonPowerOfTwoAvailable;
    bool depthBoundsTestAvailable;
    bool glslAvailable;
    bool atiFragmentShaderAvailable;
    bool atiSeparateStencilAvailable;

    int32_t vidWidth;
    int32_t vidHeight;
    int32_t uiViewport[4];  // x, y, width, height, top-left origin
    int32_t displayFrequency;

    bool isFullscreen;
    bool allowARB2Path;
    bool isInitialized;
};

extern glConfigInfo_t glConfig;

#endif
