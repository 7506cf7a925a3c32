#ifndef TW_RENDERER_RENDERTEXTURE_H
#define TW_RENDERER_RENDERTEXTURE_H

// A framebuffer object over images of the image manager: up to four colour
// images and one depth (or depth-stencil) image. It owns the framebuffer,
// not the images.

#include <cstdint>

#include "library/List.h"

class koImage;

const uint32_t RENDERTEXTURE_NO_HANDLE = 0xFFFFFFFFu;

class koRenderTexture {
public:
    koRenderTexture(koImage* colorImage, koImage* depthImage);
    ~koRenderTexture();
    koRenderTexture(const koRenderTexture&) = delete;
    koRenderTexture& operator=(const koRenderTexture&) = delete;

    // Only before the framebuffer exists.
    void AddRenderImage(koImage* image);
    // (Re)creates the framebuffer while the GL runs.
    void InitRenderTexture();
    // Recreates the framebuffer when the GL no longer knows it.
    void EnsureDeviceHandle();
    // Binds the framebuffer for drawing and reading; with a face, the cube
    // images are attached on that face (+X -X +Y -Y +Z -Z).
    void MakeCurrent();
    void MakeCurrent(int face);
    // New storage of that size for every image, and a new framebuffer.
    void Resize(int width, int height);
    // Draws to the window again.
    static void BindNull();

    koImage* GetColorImage(int i = 0) const { return i < colorImages.Num() ? colorImages[i] : nullptr; }
    koImage* GetDepthImage() const { return depthImage; }
    uint32_t GetDeviceHandle() const { return deviceHandle; }

    koList<koImage*> colorImages;
    koImage* depthImage;
    uint32_t deviceHandle;
};

#endif
