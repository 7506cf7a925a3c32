// The GL side of images: texture objects and their storage, level uploads,
// sampler state, binding on the back end's texture units, scratch uploads
// and copies from the framebuffer.

#include <GL/glew.h>

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "renderer/GLConfig.h"
#include "renderer/Image.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/gl/GLState.h"
#include "renderer/images/RenderTexture.h"

namespace {

// R_StartImageGL sets this flag once the entry points are loaded and R_StopImageGL clears it.
// Methods here test it before they touch GL, so images can be created, sized and purged as plain
// records while no context exists.
bool GLRunning() {
    return glConfig.isInitialized;
}

bool IsDXT(textureFormat_t format) {
    return format == FORMAT_DXT1 || format == FORMAT_DXT5;
}

// Only cube images get the cube target; all other types fall back to the 2D one. A multisample
// texture has a target of its own, which AllocImage picks before it asks here.
GLenum TargetOf(textureType_t type) {
    return type == TYPE_CUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
}

struct glFormat_t {
    GLenum internalFormat;
    GLenum dataFormat;
    GLenum dataType;
};

// Gives the three values that glTexImage2D wants: how GL stores the texels, then the layout and
// the component type of the pixels handed in. For an unlisted format it returns false and leaves
// out untouched.
bool GLFormatFor(textureFormat_t format, glFormat_t& out) {
    switch (format) {
        case FORMAT_RGBA8:
            out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
            return true;
        case FORMAT_XRGB8:
            // Source pixels are still four bytes each, but the internal format has no alpha, so
            // the fourth byte is dropped and sampling yields alpha 1.
            out = {GL_RGB, GL_RGBA, GL_UNSIGNED_BYTE};
            return true;
        case FORMAT_ALPHA:
            out = {GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE};
            return true;
        case FORMAT_L8A8:
            out = {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE};
            return true;
        case FORMAT_LUM8:
            out = {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE};
            return true;
        case FORMAT_INT8:
            // Intensity storage repeats the single source byte in red, green, blue and alpha,
            // whereas FORMAT_LUM8 above reads back with alpha 1.
            out = {GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE};
            return true;
        case FORMAT_DXT1:
            // For the compressed formats only the internal format matters: the compressed upload
            // calls take no data format or type.
            out = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_RGBA, GL_UNSIGNED_BYTE};
            return true;
        case FORMAT_DXT5:
            out = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE};
            return true;
        case FORMAT_DEPTH:
            out = {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE};
            return true;
        case FORMAT_X16:
            out = {GL_INTENSITY16, GL_LUMINANCE, GL_UNSIGNED_SHORT};
            return true;
        case FORMAT_Y16_X16:
            out = {GL_LUMINANCE16_ALPHA16, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT};
            return true;
        case FORMAT_RGB565:
            out = {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
            return true;
        case FORMAT_DEPTH_STENCIL:
            out = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
            return true;
        default:
            return false;
    }
}

// Binds a texture on the current unit for editing and keeps the unit's
// record true, so a later Bind of another image is not skipped.
void BindForEdit(GLenum target, uint32_t texture) {
    // glBindTexture acts on GL's active unit, so the record below is right only while
    // backEnd.gl.unit names that same unit.
    glBindTexture(target, texture);
    textureUnitState_t& tmu = backEnd.gl.units[backEnd.gl.unit];
    if (target == GL_TEXTURE_CUBE_MAP) {
        tmu.boundCube = texture;
    } else if (target == GL_TEXTURE_2D) {
        tmu.bound2D = texture;
    } else {
        // a multisample texture: the unit's 2D record no longer holds
        tmu.bound2D = TEXTURE_BINDING_UNKNOWN;
    }
}

// Level 0 of a 2D texture (bound on the current unit) becomes a copy of the
// rectangle of the colour buffer being drawn to: the window's back buffer or
// the first colour image of the current render texture.
void CopyColorBuffer(uint32_t texture, int x, int y, int width, int height) {
    const koRenderTexture* rt = backEnd.renderTarget;
    const bool fromRenderTexture = rt && rt->colorImages.Num() > 0;
    // Inside a render texture the pixels are blitted between two framebuffers. Without blit
    // support, or when drawing to the window, the code drops to glCopyTexImage2D at the end.
    if (fromRenderTexture && (GLEW_EXT_framebuffer_blit || GLEW_VERSION_3_0)) {
        GLint readFramebuffer = 0, drawFramebuffer = 0, readBuffer = 0, drawBuffer = 0;
        // Remembers both framebuffer bindings and the selected buffers, because the caller is in
        // the middle of drawing and must find them unchanged afterwards.
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
        glGetIntegerv(GL_READ_BUFFER, &readBuffer);
        glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);

        // one framebuffer for every copy; made again when its context went away
        static GLuint copyFramebuffer = 0;
        if (copyFramebuffer == 0 || !glIsFramebuffer(copyFramebuffer)) {
            glGenFramebuffers(1, &copyFramebuffer);
        }
        // Level 0 is redefined at the size of this copy, with null pixels, since the blit needs
        // existing storage to write into. Any earlier size or format of that level is replaced.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copyFramebuffer);
        // The destination texture hangs on the shared framebuffer only for the length of this
        // copy; it is detached again after the blit.
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, rt->deviceHandle);
        glReadBuffer(GL_COLOR_ATTACHMENT0);

        // A blit is clipped by the scissor box, which was set for the caller's drawing and not for
        // this destination. Left on, it could cut away part of the copy, so it is switched off and
        // put back.
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        GLint box[4] = {};
        if (scissor) {
            glGetIntegerv(GL_SCISSOR_BOX, box);
            glDisable(GL_SCISSOR_TEST);
        }
        // Source and destination have the same size, so GL_NEAREST moves texels one to one. The
        // rectangle at x, y lands at 0, 0 of the texture.
        glBlitFramebuffer(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (scissor) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(box[0], box[1], box[2], box[3]);
        }

        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        // The bindings go back before the buffers: the read and draw buffer selections belong to
        // whichever framebuffer is bound, so in the other order they would be written to the wrong
        // one.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer);
        glReadBuffer(readBuffer);
        glDrawBuffer(drawBuffer);
        return;
    }
    glReadBuffer(fromRenderTexture ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    // Defines level 0 and fills it in one call, reading from the framebuffer bound for reading, so
    // no storage has to be prepared.
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, x, y, width, height, 0);
}

}  // namespace

// glewInit looks up entry points through the current GL context, so a context must be current on
// this thread before the call. On failure the dispatch table is left unbound.
bool R_LoadGLEntryPoints() {
    if (glewInit() != GLEW_OK) {
        return false;
    }
    // the back end calls GL through its dispatch table
    GL_BindDispatch();
    return true;
}

void R_StartImageGL() {
    if (!R_LoadGLEntryPoints()) {
        common->Warning("could not load the GL entry points; images stay unloaded");
        return;
    }
    // Asked for only when nobody has filled it in yet. koImage::Bind compares unit numbers with it
    // before it enables a fixed-function target.
    if (glConfig.maxTextureUnits == 0) {
        GLint units = 0;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
        glConfig.maxTextureUnits = units;
    }
    // A new context starts with nothing bound or enabled, so records from an earlier one must go;
    // otherwise Bind could skip a bind that this context never saw.
    backEnd.gl = {};
    GL_ClearTextureBindings();
    // Has to be set before the reload below: AllocImage returns without making a texture while the
    // flag is off.
    glConfig.isInitialized = true;
    // every image made before the window existed is generated or loaded now
    globalImages->ReloadImages(true);
}

// Safe to call twice or without a start, since the first test returns. The flag is cleared last
// because PurgeImage deletes GL textures only while it is still set.
void R_StopImageGL() {
    if (!glConfig.isInitialized) {
        return;
    }
    // the textures go with the context; render targets are remade at the next start
    globalImages->PurgeAllImages();
    // Brings each image's record to the unloaded state whatever the purge did with it. An image
    // already purged has heldBytes at zero, so nothing is taken off the manager's count a second
    // time.
    for (int i = 0; i < globalImages->images.Num(); i++) {
        koImage* image = globalImages->images[i];
        image->textureObject = TEXTURE_NOT_LOADED;
        globalImages->CountHeldBytes(-image->heldBytes);
        image->heldBytes = 0;
    }
    glConfig.isInitialized = false;
}

// Works with or without a GL: the texture is deleted only when there is one, while the handle and
// the byte count are reset in either case. Calling it again changes nothing in the count.
void koImage::PurgeImage() {
    if (IsLoaded() && GLRunning()) {
        const GLuint texture = textureObject;
        glDeleteTextures(1, &texture);
    }
    textureObject = TEXTURE_NOT_LOADED;
    if (owner) {
        owner->CountHeldBytes(-heldBytes);
    }
    heldBytes = 0;
    // GL may hand a deleted texture number out again. If a unit's record still held it, Bind would
    // take the new texture for bound and skip it.
    GL_ClearTextureBindings();
}

// The texture memory now held is counted in the manager's image memory.
static void HoldBytes(koImage* image, int64_t bytes) {
    // Replaces the image's own count but adds the full amount to the manager's, so the old bytes
    // must have been taken off before. AllocImage ensures this by calling PurgeImage first.
    image->heldBytes = bytes;
    if (image->owner) {
        image->owner->CountHeldBytes(bytes);
    }
}

// Makes fresh storage from opts and leaves its contents to a later upload. The old texture goes
// first, then the format is resolved, then each face and level is defined, and the sampler state
// is set last. The image gets a new handle, so anything that kept the old number must fetch it
// again.
void koImage::AllocImage() {
    GL_CheckErrors();
    PurgeImage();

    glFormat_t gl = {};
    if (!GLFormatFor(opts.format, gl)) {
        common->Error("Unhandled image format %d in %s\n", opts.format, GetName());
    }
    // Stored even without a GL; SubImageUpload later uses the same values, so uploads match the
    // storage made here.
    internalFormat = gl.internalFormat;
    dataFormat = gl.dataFormat;
    dataType = gl.dataType;

    if (!GLRunning()) {
        return;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    textureObject = texture;

    if (opts.textureType == TYPE_2D && opts.numSamples > 0) {
        if (GLEW_ARB_texture_multisample || GLEW_VERSION_3_2) {
            BindForEdit(GL_TEXTURE_2D_MULTISAMPLE, textureObject);
            GLint maxSamples = 0;
            glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
            if (maxSamples > 0 && maxSamples < opts.numSamples) {
                common->Warning("Requested %d MSAA samples, clamping to %d for %s", opts.numSamples,
                                maxSamples, GetName());
                // The lowered number is written back to opts, so the storage call and the byte
                // count below agree. Asking for 16 samples where the driver allows 8 leaves 8.
                opts.numSamples = maxSamples;
            }
            glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, opts.numSamples, internalFormat, opts.width,
                                    opts.height, GL_TRUE);
            GL_CheckErrors();
            // Each sample is stored in full: 1280 x 720 at 32 bits with 4 samples counts
            // 14,745,600 bytes.
            HoldBytes(this, static_cast<int64_t>(opts.width) * opts.height * BitsForFormat(opts.format) / 8 *
                                opts.numSamples);
            // Returns before SetTexParameters because multisample textures have no mip levels and
            // accept no filter or wrap state.
            return;
        }
        common->Warning("MSAA textures not supported, disabling for %s", GetName());
        // With zero samples the image carries on below as an ordinary 2D texture.
        opts.numSamples = 0;
    }

    const GLenum target = TargetOf(opts.textureType);
    BindForEdit(target, textureObject);
    const int faces = opts.textureType == TYPE_CUBE ? 6 : 1;
    const int levels = opts.numLevels > 0 ? opts.numLevels : 1;
    byte* scratch = nullptr;
    if (IsDXT(opts.format)) {
        const int blockBytes = opts.format == FORMAT_DXT1 ? 8 : 16;
        // Compressed formats store whole 4 x 4 blocks, so sizes round up: 5 x 3 texels take 2 x 1
        // blocks, 16 bytes in DXT1. Cube faces are square and use the width for both sides.
        const int bw = (opts.width + 3) / 4;
        const int bh = ((opts.textureType == TYPE_CUBE ? opts.width : opts.height) + 3) / 4;
        // Zeroed blocks for the largest level. Smaller levels need fewer bytes and read only the
        // start of it, so one buffer serves all faces and levels.
        scratch = new byte[static_cast<size_t>(bw) * bh * blockBytes]();
    }
    int64_t bytes = 0;
    for (int face = 0; face < faces; face++) {
        // The six face targets are consecutive GL constants, in the order +X -X +Y -Y +Z -Z.
        const GLenum uploadTarget =
            opts.textureType == TYPE_CUBE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
        int w = opts.width;
        int h = opts.textureType == TYPE_CUBE ? opts.width : opts.height;
        for (int level = 0; level < levels; level++) {
            GL_CheckErrors();
            if (IsDXT(opts.format)) {
                // Even a 1 x 1 level costs one whole block. An 8 x 8 DXT1 image with four levels
                // counts 32 + 8 + 8 + 8 = 56 bytes, and a cube six times that.
                const int size = ((w + 3) / 4) * ((h + 3) / 4) * (opts.format == FORMAT_DXT1 ? 8 : 16);
                glCompressedTexImage2D(uploadTarget, level, internalFormat, w, h, 0, size, scratch);
                bytes += size;
            } else {
                glTexImage2D(uploadTarget, level, internalFormat, w, h, 0, dataFormat, dataType, nullptr);
                bytes += static_cast<int64_t>(w) * h * BitsForFormat(opts.format) / 8;
            }
            GL_CheckErrors();
            // Each side halves but stops at 1, so a 4 x 1 image goes 4 x 1, 2 x 1, 1 x 1.
            w = w > 1 ? w >> 1 : 1;
            h = h > 1 ? h >> 1 : 1;
        }
    }
    delete[] scratch;
    HoldBytes(this, bytes);
    // GL expects a chain down to 1 x 1 by default. Without this limit a texture with fewer levels
    // would be incomplete under a mipmap filter.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
    GL_CheckErrors();
    SetTexParameters();
    GL_CheckErrors();
}

// Writes a rectangle into one level of existing storage. For a cube z is the face, 0 to 5; for a
// 2D image it is ignored. pixelPitch is the source row length in pixels, and 0 means the rows are
// packed tightly. Missing textures, null pixels and empty sizes are quietly skipped.
void koImage::SubImageUpload(int level, int x, int y, int z, int width, int height, const void* pixels,
                             int pixelPitch) {
    if (!IsLoaded() || !GLRunning() || !pixels || width <= 0 || height <= 0) {
        return;
    }
    int dataSize = 0;
    if (IsDXT(opts.format)) {
        // Padded blocks of small levels are cut to the level itself.
        int levelWidth = opts.width >> level;
        int levelHeight = (opts.textureType == TYPE_CUBE ? opts.width : opts.height) >> level;
        levelWidth = levelWidth < 1 ? 1 : levelWidth;
        levelHeight = levelHeight < 1 ? 1 : levelHeight;
        // A 4 x 4 block meant for a 2 x 2 level is cut to 2 x 2, as GL refuses rectangles beyond
        // the level.
        if (x + width > levelWidth) {
            width = levelWidth - x;
        }
        if (y + height > levelHeight) {
            height = levelHeight - y;
        }
        if (width <= 0 || height <= 0) {
            return;
        }
        // The byte size is rounded up to whole blocks again after the cut: 2 x 2 texels still send
        // 4 x 4, which is 8 bytes at 4 bits per texel.
        dataSize = ((width + 3) & ~3) * ((height + 3) & ~3) * BitsForFormat(opts.format) / 8;
    }
    GLenum uploadTarget;
    if (opts.textureType == TYPE_CUBE) {
        BindForEdit(GL_TEXTURE_CUBE_MAP, textureObject);
        uploadTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + z;
    } else {
        BindForEdit(GL_TEXTURE_2D, textureObject);
        uploadTarget = GL_TEXTURE_2D;
    }
    // Pixel store settings belong to the context and not to the texture, so the row length and
    // byte swap set here are put back to their defaults after the upload.
    if (pixelPitch != 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pixelPitch);
    }
    if (opts.format == FORMAT_RGB565) {
        // stored high byte first
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
    }
    if (IsDXT(opts.format)) {
        glCompressedTexSubImage2D(uploadTarget, level, x, y, width, height, internalFormat, dataSize, pixels);
    } else {
        const int rowBytes = width * BitsForFormat(opts.format) / 8;
        // GL assumes rows that start on 4-byte boundaries. A one-byte format 3 texels wide has
        // 3-byte rows and needs alignment 1, or each row after the first would be read from the
        // wrong place.
        glPixelStorei(GL_UNPACK_ALIGNMENT, (rowBytes & 3) == 0 ? 4 : 1);
        glTexSubImage2D(uploadTarget, level, x, y, width, height, dataFormat, dataType, pixels);
    }
    if (opts.format == FORMAT_RGB565) {
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    }
    if (pixelPitch != 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
}

void koImage::SetPixel(int level, int x, int y, const void* data, int dataSize) {
    // A compressed texel cannot be sent alone, so the caller must supply a whole block: 16 texels
    // times the bits per texel, divided by 8, is the bits times 2. Too little data is ignored.
    const int needed = IsDXT(opts.format) ? BitsForFormat(opts.format) * 2 : BitsForFormat(opts.format) / 8;
    if (!data || dataSize < needed) {
        return;
    }
    SubImageUpload(level, x, y, 0, 1, 1, data);
}

// Sends the sampler fields to the texture currently bound, so callers bind this image first. GL
// keeps these values per texture object, which is why a new texture needs them again.
void koImage::SetTexParameters() {
    GLenum target;
    switch (opts.textureType) {
        case TYPE_2D:
            target = GL_TEXTURE_2D;
            break;
        case TYPE_CUBE:
            target = GL_TEXTURE_CUBE_MAP;
            break;
        default:
            common->FatalError("%s: bad texture type %d", GetName(), opts.textureType);
            return;
    }

    const GLint* swizzle = nullptr;
    static const GLint greenAlpha[4] = {GL_ONE, GL_ONE, GL_ONE, GL_GREEN};
    static const GLint alphaFromRed[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    static const GLint bump[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_RED};
    // The first match wins: a COLOR_GREEN_ALPHA image gets white with alpha from green even when
    // its usage is USAGE_BUMP.
    if (opts.colorFormat == COLOR_GREEN_ALPHA) {
        swizzle = greenAlpha;
    } else if (opts.format == FORMAT_ALPHA) {
        swizzle = alphaFromRed;
    } else if (usage == USAGE_BUMP && opts.colorFormat != COLOR_NORMAL_DXT5) {
        // Alpha reads a copy of red while the colour channels stay as they are.
        swizzle = bump;
    }
    if (swizzle) {
        glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }

    switch (filter) {
        case FILTER_LINEAR:
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            break;
        case FILTER_NEAREST:
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            break;
        case FILTER_MIPMAP:
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            break;
        default:
            common->FatalError("%s: bad texture filter %d", GetName(), filter);
            return;
    }

    if (GLEW_EXT_texture_filter_anisotropic) {
        // Filters that take no anisotropy get an explicit 1, since a texture switched away from
        // FILTER_MIPMAP would otherwise keep its old level.
        const int anisotropy = TakesAnisotropy() ? R_TextureAnisotropy() : 1;
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(anisotropy));
    }

    switch (repeat) {
        case REPEAT_WRAP:
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
            break;
        case REPEAT_MIRROR:
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
            break;
        case REPEAT_CLAMP:
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            break;
        case REPEAT_CLAMP_TO_ZERO:
        case REPEAT_CLAMP_TO_ZERO_ALPHA: {
            // Outside the image both modes read black; the first is opaque with alpha 1, the
            // second fully transparent with alpha 0.
            const GLfloat border[4] = {0.0f, 0.0f, 0.0f, repeat == REPEAT_CLAMP_TO_ZERO ? 1.0f : 0.0f};
            glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
            break;
        }
        default:
            common->FatalError("%s: bad texture repeat %d", GetName(), repeat);
            return;
    }
}

bool koImage::TakesAnisotropy() const {
    // Mends a fault: a framebuffer copy switched to linear filtering would
    // take the setting again whenever it changes, on a texture without mips.
    return filter == FILTER_MIPMAP && !framebufferCopy;
}

// Changes only the anisotropy of a texture that already exists. Images not loaded now pick up the
// level in SetTexParameters when their storage is made.
void koImage::ApplyAnisotropy() {
    if (!IsLoaded() || !GLRunning() || !GLEW_EXT_texture_filter_anisotropic || !TakesAnisotropy()) {
        return;
    }
    BindForEdit(TargetOf(opts.textureType), textureObject);
    glTexParameterf(TargetOf(opts.textureType), GL_TEXTURE_MAX_ANISOTROPY_EXT,
                    static_cast<float>(R_TextureAnisotropy()));
}

bool R_LowResFramebufferCopies() {
    return cvarSystem->GetCVarBool("g_lowresFullscreenFX");
}

// Mends a fault: the quality presets set "image_anisotropy", but mipmaps took
// the driver's maximum whatever it said, so the setting changed nothing.
int R_TextureAnisotropy() {
    const int most = static_cast<int>(glConfig.maxTextureAnisotropy);
    int level = image_anisotropy.GetInteger();
    if (level > most) {
        level = most;
    }
    // GL rejects values below 1. With a driver maximum of 16, a setting of 32 gives 16 and a
    // setting of 0 gives 1.
    return level < 1 ? 1 : level;
}

void koImageManager::ChangeTextureAnisotropy() {
    for (int i = 0; i < images.Num(); i++) {
        images[i]->ApplyAnisotropy();
    }
}

void koImage::SetSamplerState(textureFilter_t tf, textureRepeat_t tr) {
    if (tf == filter && tr == repeat) {
        return;
    }
    // The fields are kept even when no texture exists, so the next AllocImage applies them.
    filter = tf;
    repeat = tr;
    if (IsLoaded() && GLRunning()) {
        BindForEdit(TargetOf(opts.textureType), textureObject);
        SetTexParameters();
    }
}

// Makes this image the one sampled on the current unit, loading it on first use. GL calls are left
// out where the unit's record shows they would change nothing, so code that binds textures
// directly must keep that record true, as BindForEdit does.
void koImage::Bind() {
    RB_LogComment("koImage::Bind( %s )\n", GetName());
    if (!IsLoaded()) {
        ActuallyLoadImage(true);
    }
    // Without a GL, or when loading left no texture, there is nothing to bind.
    if (!IsLoaded() || !GLRunning()) {
        return;
    }
    const int unit = backEnd.gl.unit;
    textureUnitState_t& tmu = backEnd.gl.units[unit];
    // Enabling a target is fixed-function state, which exists only for units below
    // maxTextureUnits. Higher units still get their texture bound below. The old target is
    // disabled first because an enabled cube map takes precedence over 2D.
    if (tmu.enabledTarget != opts.textureType && unit < glConfig.maxTextureUnits) {
        if (tmu.enabledTarget == TYPE_CUBE) {
            glDisable(GL_TEXTURE_CUBE_MAP);
        } else if (tmu.enabledTarget == TYPE_2D) {
            glDisable(GL_TEXTURE_2D);
        }
        if (opts.textureType == TYPE_CUBE) {
            glEnable(GL_TEXTURE_CUBE_MAP);
        } else if (opts.textureType == TYPE_2D) {
            glEnable(GL_TEXTURE_2D);
        }
        tmu.enabledTarget = opts.textureType;
    }
    // GL keeps one binding per target on each unit, so the cube and 2D records are separate and
    // binding one leaves the other valid.
    uint32_t* recorded = opts.textureType == TYPE_CUBE ? &tmu.boundCube : &tmu.bound2D;
    if (*recorded == textureObject) {
        return;
    }
    *recorded = textureObject;
    const GLenum target = TargetOf(opts.textureType);
    // The extension names the unit in the call; the fallback binds on GL's active unit. The
    // pointer is null where the driver lacks the extension.
    if (glBindMultiTextureEXT) {
        glBindMultiTextureEXT(GL_TEXTURE0 + unit, target, textureObject);
    } else {
        glBindTexture(target, textureObject);
    }
}

// A real change of size discards the old contents through AllocImage. With the same size the
// texture and its pixels are kept.
void koImage::Resize(int width, int height) {
    if (opts.width == width && opts.height == height) {
        return;
    }
    opts.width = width;
    opts.height = height;
    AllocImage();
}

void koImage::UploadScratch(const byte* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) {
        return;
    }
    // Six square faces stacked vertically make a cube map: 64 x 384 pixels are six 64 x 64 faces
    // of 16,384 bytes at four bytes per pixel, so face 2 starts at byte 32,768.
    if (height == 6 * width) {
        const byte* faces[6];
        for (int i = 0; i < 6; i++) {
            faces[i] = pixels + static_cast<size_t>(i) * width * width * 4;
        }
        // An image not yet set up as a scratch cube goes through the full generate path; later
        // uploads reuse its storage and send only the pixels.
        if (opts.textureType != TYPE_CUBE || usage != USAGE_LOOKUP_RGBA) {
            GenerateCubeImage(faces, width, FILTER_LINEAR, USAGE_LOOKUP_RGBA);
            return;
        }
        if (opts.width != width || opts.height != width) {
            opts.width = width;
            opts.height = width;
            AllocImage();
        }
        // Checked after a possible AllocImage, which applied the fields as they were before. The
        // state is sent again only when it differs.
        if (filter != FILTER_LINEAR || repeat != REPEAT_CLAMP) {
            filter = FILTER_LINEAR;
            repeat = REPEAT_CLAMP;
            if (IsLoaded() && GLRunning()) {
                BindForEdit(GL_TEXTURE_CUBE_MAP, textureObject);
                SetTexParameters();
            }
        }
        for (int i = 0; i < 6; i++) {
            SubImageUpload(0, 0, 0, i, width, width, faces[i]);
        }
        return;
    }
    // Same scheme as for the cube, but 2D scratch images wrap at the edges where cubes clamp.
    if (opts.textureType != TYPE_2D || usage != USAGE_LOOKUP_RGBA) {
        GenerateImage(pixels, width, height, FILTER_LINEAR, REPEAT_WRAP, USAGE_LOOKUP_RGBA);
        return;
    }
    if (opts.width != width || opts.height != height) {
        opts.width = width;
        opts.height = height;
        AllocImage();
    }
    if (filter != FILTER_LINEAR || repeat != REPEAT_WRAP) {
        filter = FILTER_LINEAR;
        repeat = REPEAT_WRAP;
        if (IsLoaded() && GLRunning()) {
            BindForEdit(GL_TEXTURE_2D, textureObject);
            SetTexParameters();
        }
    }
    SubImageUpload(0, 0, 0, 0, width, height, pixels);
}

void koImage::CopyFramebuffer(int x, int y, int width, int height) {
    // Counted before the test, so requests on an image without a texture are included.
    backEnd.copyFrameBufferCount++;
    if (!IsLoaded() || !GLRunning()) {
        return;
    }
    BindForEdit(TargetOf(opts.textureType), textureObject);
    if (R_LowResFramebufferCopies()) {
        width = 512;
        height = 512;
    }
    // The copy redefines level 0, so opts must follow its size. Otherwise a later Resize would
    // compare with stale numbers and could wrongly keep the storage.
    opts.width = width;
    opts.height = height;
    CopyColorBuffer(textureObject, x, y, width, height);
    // From here on TakesAnisotropy answers false for this image.
    framebufferCopy = true;
    // These go straight to GL; the filter and repeat fields keep their earlier values.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (GLEW_EXT_texture_filter_anisotropic) {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void koImage::CopyDepthbuffer(int x, int y, int width, int height) {
    if (!IsLoaded() || !GLRunning()) {
        return;
    }
    BindForEdit(TargetOf(opts.textureType), textureObject);
    if (R_LowResFramebufferCopies()) {
        width = 512;
        height = 512;
    }
    opts.width = width;
    opts.height = height;
    // Level 0 is redefined as a depth texture from the framebuffer bound for reading. Sampler
    // state is left as it was.
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, x, y, width, height, 0);
}

void koImageManager::BindNull() {
    if (!GLRunning()) {
        return;
    }
    textureUnitState_t& tmu = backEnd.gl.units[backEnd.gl.unit];
    RB_LogComment("BindNull()\n");
    if (tmu.enabledTarget == TYPE_CUBE) {
        glDisable(GL_TEXTURE_CUBE_MAP);
    } else if (tmu.enabledTarget == TYPE_2D) {
        glDisable(GL_TEXTURE_2D);
    }
    // Only the enable is dropped. The bound texture stays recorded, so a later Bind of the same
    // image just enables the target again.
    tmu.enabledTarget = TYPE_NONE;
}

void koImageManager::UnbindAll() {
    const int oldUnit = backEnd.gl.unit;
    // Unit 0 is left alone. BindNull works on the current unit, so each one has to be selected
    // first.
    for (int unit = 1; unit < MAX_MULTITEXTURE_UNITS; unit++) {
        GL_SelectTextureNoClient(unit);
        BindNull();
    }
    // back on the unit the caller was using, in GL as in the record
    GL_SelectTextureNoClient(oldUnit);
}
