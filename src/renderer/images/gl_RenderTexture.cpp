/*
 * Lets the renderer draw into images by attaching them to OpenGL framebuffer objects. A
 * koRenderTexture collects colour images and an optional depth image, and InitRenderTexture
 * attaches them to a new framebuffer whose name is kept in deviceHandle. Binding goes through
 * EnsureDeviceHandle, which builds the framebuffer again when its name is unset or unknown to the
 * GL, and Resize rebuilds it after the images change size. GL calls are skipped while glConfig
 * reports no running GL. Colour images have to be added before the framebuffer exists. The R_
 * functions at the end wrap the class for the render system.
 */
#include <GL/glew.h>

#include <initializer_list>

#include "framework/Common.h"
#include "renderer/GLConfig.h"
#include "renderer/Image.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/images/RenderTexture.h"

namespace {

const int MAX_RENDER_TARGETS = 4;

bool GLRunning() {
    return glConfig.isInitialized;
}

// A cube image answers with its first face; the face enums are consecutive, so MakeCurrent(face)
// can swap in another. One sample is already enough for the multisample target.
GLenum ImageTarget(const koImage* image) {
    if (image->opts.textureType == TYPE_CUBE) {
        return GL_TEXTURE_CUBE_MAP_POSITIVE_X;
    }
    return image->opts.numSamples > 0 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
}

// The depth image's attachment point; any format without depth is fatal.
GLenum DepthAttachment(const koImage* depth, const char* message) {
    if (depth->opts.format == FORMAT_DEPTH) {
        return GL_DEPTH_ATTACHMENT;
    }
    if (depth->opts.format == FORMAT_DEPTH_STENCIL) {
        return GL_DEPTH_STENCIL_ATTACHMENT;
    }
    common->FatalError("%s", message);
    return GL_DEPTH_ATTACHMENT;
}

}  // namespace

// Makes no GL call, so it works before the GL is up; a null colour image gives a depth-only
// target.
koRenderTexture::koRenderTexture(koImage* colorImage, koImage* depth)
    : colorImages(16), depthImage(depth), deviceHandle(RENDERTEXTURE_NO_HANDLE) {
    if (colorImage) {
        colorImages.Append(colorImage);
    }
}

koRenderTexture::~koRenderTexture() {
    // The images are not deleted, only the framebuffer, and that only while the GL still knows its
    // name.
    if (deviceHandle != RENDERTEXTURE_NO_HANDLE && GLRunning() && glIsFramebuffer(deviceHandle)) {
        const GLuint handle = deviceHandle;
        glDeleteFramebuffers(1, &handle);
    }
    deviceHandle = RENDERTEXTURE_NO_HANDLE;
    colorImages.Clear();
}

// The position in the list becomes the attachment number. The image must not be null, as
// InitRenderTexture reads its options; R_NewRenderTexture leaves nulls out before calling.
void koRenderTexture::AddRenderImage(koImage* image) {
    if (deviceHandle != RENDERTEXTURE_NO_HANDLE) {
        common->FatalError(
            "koRenderTexture::AddRenderImage: Can't add render image after FBO has been created!");
    }
    colorImages.Append(image);
}

void koRenderTexture::InitRenderTexture() {
    if (!GLRunning()) {
        return;
    }
    // checked before anything is attached, so no GL object is left half made
    if (colorImages.Num() > MAX_RENDER_TARGETS) {
        common->FatalError("InitRenderTextures: Too many render targets!");
    }
    // On a rebuild, as after a resize, the old framebuffer is replaced as a whole and not patched.
    if (deviceHandle != RENDERTEXTURE_NO_HANDLE) {
        const GLuint old = deviceHandle;
        glDeleteFramebuffers(1, &old);
        deviceHandle = RENDERTEXTURE_NO_HANDLE;
    }
    GLuint handle = 0;
    glGenFramebuffers(1, &handle);
    deviceHandle = handle;
    glBindFramebuffer(GL_FRAMEBUFFER, deviceHandle);

    const bool depthCube = depthImage && depthImage->opts.textureType == TYPE_CUBE;
    if (colorImages.Num() > 0) {
        // With a cube image only the first colour image is attached, and no draw-buffer list is
        // needed: a new framebuffer draws to attachment 0 by itself.
        if (colorImages[0]->opts.textureType == TYPE_CUBE || depthCube) {
            koImage* color = colorImages[0];
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, ImageTarget(color),
                                   color->textureObject, 0);
            if (depthImage) {
                // a 2D depth image beside a cube colour image keeps its own target
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, ImageTarget(depthImage),
                                       depthImage->textureObject, 0);
            }
        } else {
            for (int i = 0; i < colorImages.Num(); i++) {
                koImage* color = colorImages[i];
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, ImageTarget(color),
                                       color->textureObject, 0);
            }
            if (depthImage) {
                const GLenum attachment = DepthAttachment(
                    depthImage, "koRenderTexture::InitRenderTexture: Unknown depth buffer format!");
                glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, ImageTarget(depthImage),
                                       depthImage->textureObject, 0);
            }
            // A new framebuffer draws to attachment 0 only; three colour images need the first
            // three names of this list enabled.
            static const GLenum drawBuffers[MAX_RENDER_TARGETS] = {
                GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
            glDrawBuffers(colorImages.Num(), drawBuffers);
        }
    } else {
        // Without colour attachments, a draw or read buffer that names one can make the
        // framebuffer incomplete.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        if (depthImage) {
            const GLenum attachment =
                depthCube
                    ? GL_DEPTH_ATTACHMENT
                    : DepthAttachment(depthImage,
                                      "koRenderTexture::InitRenderTexture: Unknown depth buffer format!");
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, ImageTarget(depthImage),
                                   depthImage->textureObject, 0);
        }
    }

    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // The status had to be read while the framebuffer was bound. Callers find framebuffer 0 bound
    // afterwards and have to bind again, as MakeCurrent does.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        common->FatalError("koRenderTexture::InitRenderTexture: Failed to create rendertexture!");
    }
}

void koRenderTexture::EnsureDeviceHandle() {
    if (GLRunning() && deviceHandle != RENDERTEXTURE_NO_HANDLE && glIsFramebuffer(deviceHandle)) {
        return;
    }
    if (deviceHandle != RENDERTEXTURE_NO_HANDLE) {
        // a name the GL no longer knows (its context is gone): only forgotten
        deviceHandle = RENDERTEXTURE_NO_HANDLE;
    }
    if (GLRunning()) {
        InitRenderTexture();
    }
}

void koRenderTexture::MakeCurrent() {
    EnsureDeviceHandle();
    // Without a GL there is nothing to bind.
    if (GLRunning()) {
        glBindFramebuffer(GL_FRAMEBUFFER, deviceHandle);
    }
}

void koRenderTexture::MakeCurrent(int face) {
    MakeCurrent();
    if (!GLRunning()) {
        return;
    }
    // Clamped to the six faces: -1 becomes 0 and 7 becomes 5; face 2 selects positive Y.
    face = face < 0 ? 0 : (face > 5 ? 5 : face);
    const GLenum faceTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
    koImage* color = GetColorImage(0);
    if (color && color->opts.textureType == TYPE_CUBE) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, faceTarget, color->textureObject, 0);
    }
    if (depthImage && depthImage->opts.textureType == TYPE_CUBE) {
        const GLenum attachment = DepthAttachment(
            depthImage, "koRenderTexture::MakeCurrent: Unknown depth buffer format for cubemap target!");
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, faceTarget, depthImage->textureObject, 0);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        common->FatalError("koRenderTexture::MakeCurrent: Cubemap framebuffer face is incomplete!");
    }
}

void koRenderTexture::BindNull() {
    if (GLRunning()) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

void koRenderTexture::Resize(int width, int height) {
    // Only this image's size decides whether anything is done; the others are taken to have the
    // same size.
    koImage* reference = colorImages.Num() > 0 ? colorImages[0] : depthImage;
    if (!reference) {
        return;
    }
    if (reference->opts.width == width && reference->opts.height == height) {
        EnsureDeviceHandle();
        return;
    }
    for (int i = 0; i < colorImages.Num(); i++) {
        colorImages[i]->Resize(width, height);
    }
    if (depthImage) {
        depthImage->Resize(width, height);
    }
    if (GLRunning()) {
        InitRenderTexture();
    }
}

// The render system's operations on render textures.

koRenderTexture* R_NewRenderTexture(koImage* color, koImage* depth, koImage* color2, koImage* color3) {
    koRenderTexture* renderTexture = new koRenderTexture(color, depth);
    // The list keeps this order: with color, color2 and color3 given, they become attachments 0, 1
    // and 2.
    for (koImage* image : {color2, color3}) {
        if (image != nullptr) {
            renderTexture->AddRenderImage(image);
        }
    }
    renderTexture->InitRenderTexture();
    return renderTexture;
}

void R_DeleteRenderTexture(koRenderTexture* renderTexture) {
    delete renderTexture;
}

void R_ResizeRenderTexture(koRenderTexture* renderTexture, int width, int height) {
    if (renderTexture != nullptr) {
        renderTexture->Resize(width, height);
    }
}

// The size of the first colour image, or of the depth image without one.
void R_RenderTextureSize(const koRenderTexture* renderTexture, int& width, int& height) {
    // A null render texture, or one without images, reports 0 by 0.
    width = height = 0;
    if (renderTexture == nullptr) {
        return;
    }
    const koImage* image = renderTexture->GetColorImage(0);
    if (image == nullptr) {
        image = renderTexture->GetDepthImage();
    }
    if (image != nullptr) {
        width = image->GetUploadWidth();
        height = image->GetUploadHeight();
    }
}

void R_BindNullRenderTexture() {
    koRenderTexture::BindNull();
}
