/*
 * Decodes RoQ videos into 32-bit pictures on demand, beside a base player that does nothing and
 * one whose pictures come from the sound system. InitCinematic must run first, because the colour
 * tables, chunk buffer and codebooks are shared by the decoders. ImageForTime turns a time into a
 * frame number and calls RoQInterrupt until that frame is reached. RoQInterrupt reads a payload
 * together with the next chunk's header, and HandleChunk sizes the buffers, fills the codebooks or
 * paints a frame from it. Frames go alternately to two buffers in one allocation, so a frame can
 * copy blocks from the one before.
 */
#include "renderer/Cinematic.h"

#include <cstring>
#include <initializer_list>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "renderer/images/CinematicLocal.h"
#include "sound/SoundSystem.h"

namespace {

const int ROQ_FILE = 0x1084;
const int ROQ_QUAD_INFO = 0x1001;
const int ROQ_CODEBOOK = 0x1002;
const int ROQ_QUAD_VQ = 0x1011;
const int ROQ_QUAD_JPEG = 0x1012;
const int ROQ_QUAD_HANG = 0x1013;
const int ROQ_PACKET = 0x1030;
const int ZA_SOUND_MONO = 0x1020;
const int ZA_SOUND_STEREO = 0x1021;

// The size field of a chunk has 24 bits and can announce almost 16 MB. A payload above this limit
// ends or rewinds the video, since the shared buffer has no room for it.
const int MAX_CHUNK_PAYLOAD = 65536;
// One payload and the header of the chunk after it.
const int CHUNK_BUFFER_SIZE = MAX_CHUNK_PAYLOAD + 8;

// Shared by every decoder; built by InitCinematic.
byte* file;
// The codebooks hold finished pixels: 256 entries each of 2 x 2, 4 x 4 and 8 x 8 pixels, with the
// rows of an entry packed one after another.
uint32_t* vq2;
uint32_t* vq4;
uint32_t* vq8;
// Colour terms in fixed point with 6 fraction bits, indexed by a Y, U or V byte.
int ROQ_YY_tab[256];
int ROQ_UB_tab[256];
int ROQ_UG_tab[256];
int ROQ_VG_tab[256];
int ROQ_VR_tab[256];

// Little-endian and unsigned: the bytes 84 10 (hex) give 0x1084.
inline int ReadShort(const byte* p) {
    return p[0] | (p[1] << 8);
}

inline int Clamp255(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace

// Adds the table terms and drops the 6 fraction bits; the clamp is needed because strong colours
// leave 0..255. The arguments index 256-entry tables, so they must be byte values. For 128, 128,
// 128 the red sum is 8224 + 77 = 8301, and 8301 >> 6 is 129. Red lands in the lowest byte and the
// top byte stays 0.
uint32_t RoQ_YUVToRGB(int y, int u, int v) {
    const int yy = ROQ_YY_tab[y];
    const int r = Clamp255((yy + ROQ_VR_tab[v]) >> 6);
    const int g = Clamp255((yy + ROQ_UG_tab[u] + ROQ_VG_tab[v]) >> 6);
    const int b = Clamp255((yy + ROQ_UB_tab[u]) >> 6);
    return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16);
}

/*
==========================================================================
koCinematic
==========================================================================
*/

void koCinematic::InitCinematic() {
    for (int i = 0; i < 256; i++) {
        // Centres the byte on zero in half steps: 0 gives -255, 127 gives -1, 128 gives 1 and 255
        // gives 255.
        const float x = static_cast<float>(2 * i - 255);
        // The 32 is half of 64 and rounds the later shift by 6. Green sums two chroma terms, so
        // only its V table carries the 32; adding it to both would brighten green.
        ROQ_UB_tab[i] = static_cast<int>(57.204f * x + 32.0f);
        ROQ_VR_tab[i] = static_cast<int>(45.364f * x + 32.0f);
        ROQ_UG_tab[i] = static_cast<int>(-11.51248f * x);
        ROQ_VG_tab[i] = static_cast<int>(-23.35248f * x + 32.0f);
        // The low bits repeat the top bits of the value, so 255 becomes 16320 + 63 = 16383, just
        // under 256 in this scale.
        ROQ_YY_tab[i] = (i << 6) | (i >> 2);
    }
    // A repeated call rebuilds the tables but keeps the buffers. The chunk buffer stands for all
    // four allocations, so they have to be made and freed together.
    if (file == nullptr) {
        file = static_cast<byte*>(Mem_Alloc(CHUNK_BUFFER_SIZE));
        vq2 = static_cast<uint32_t*>(Mem_ClearedAlloc(256 * 4 * 4));
        vq4 = static_cast<uint32_t*>(Mem_ClearedAlloc(256 * 16 * 4));
        vq8 = static_cast<uint32_t*>(Mem_ClearedAlloc(256 * 64 * 4));
    }
}

// Clearing the pointers lets InitCinematic allocate again, and makes RoQInterrupt end a video that
// is still open instead of reading into freed memory.
void koCinematic::ShutdownCinematic() {
    Mem_Free(file);
    file = nullptr;
    Mem_Free(vq2);
    vq2 = nullptr;
    Mem_Free(vq4);
    vq4 = nullptr;
    Mem_Free(vq8);
    vq8 = nullptr;
}

// The caller owns the returned decoder and deletes it through the base class.
koCinematic* koCinematic::Alloc() {
    return new koCinematicLocal;
}

koCinematic::~koCinematic() {}

// The base player opens nothing and returns empty frames; the derived classes supply the
// behaviour.
bool koCinematic::InitFromFile(const char*, bool) {
    return false;
}

int koCinematic::AnimationLength() {
    return 0;
}

cinematicFrame_t koCinematic::ImageForTime(int) {
    return cinematicFrame_t{0, 0, nullptr, 0};
}

void koCinematic::Close() {}

void koCinematic::ResetTime(int) {}

/*
==========================================================================
koSndWindow
==========================================================================
*/

bool koSndWindow::InitFromFile(const char* qpath, bool) {
    // The name is no file here. "waveform", in any case, selects one of two display modes; other
    // names and null select the other.
    waveformMode = qpath != nullptr && koStr::Icmp(qpath, "waveform") == 0;
    return true;
}

int koSndWindow::AnimationLength() {
    return -1;
}

cinematicFrame_t koSndWindow::ImageForTime(int milliseconds) {
    // Nothing is decoded or kept here, so the sound system must exist before a frame is asked for.
    return soundSystem->ImageForTime(milliseconds, waveformMode);
}

/*
==========================================================================
koCinematicLocal
==========================================================================
*/

static const int INITIAL_CELL_LIST_SIZE = 32768;

// Starts as ENDED with no file, so ImageForTime returns an empty frame until InitFromFile
// succeeds. The cell lists are allocated here and live as long as the object, while the frame
// buffers come with the first quad info.
koCinematicLocal::koCinematicLocal() {
    std::memset(motionOffsets, 0, sizeof(motionOffsets));
    cellListSize = INITIAL_CELL_LIST_SIZE;
    cellLists[0] = static_cast<byte**>(Mem_Alloc(cellListSize * static_cast<int>(sizeof(byte*))));
    cellLists[1] = static_cast<byte**>(Mem_Alloc(cellListSize * static_cast<int>(sizeof(byte*))));
    cellLists[0][0] = cellLists[1][0] = nullptr;
    frameWidth = frameHeight = 0;
    roqFile = nullptr;
    status = CINSTATUS_ENDED;
    targetFrame = 0;
    bytesPlayed = 0;
    fileLength = 0;
    chunkSize = 0;
    cellCount = 0;
    framesDecoded = -1;
    lineBytes = 0;
    chunkType = 0;
    bufferBytes = 0;
    currentFrame = nullptr;
    videoWidth = videoHeight = 0;
    motionBase = 0;
    chunkArg = 0;
    motionBiasX = motionBiasY = 0;
    bufferOffsets[0] = bufferOffsets[1] = 0;
    animationLength = 0;
    startTime = 0;
    frameRate = 0.0f;
    frameBuffers = nullptr;
    frameBufferBytes = 0;
    looping = false;
    packetPending = false;
}

koCinematicLocal::~koCinematicLocal() {
    // Close releases the file and frame buffers; the cell lists survive it for the next video and
    // are freed only here.
    Close();
    Mem_Free(cellLists[0]);
    Mem_Free(cellLists[1]);
    cellLists[0] = cellLists[1] = nullptr;
}

// Opens a video and decodes up to its first picture, closing whatever was open before. On failure
// no file stays open and the name is empty.
bool koCinematicLocal::InitFromFile(const char* qpath, bool amilooping) {
    Close();
    packetPending = false;
    animationLength = 100000;

    // A bare name such as "intro.roq" is looked up as "video/intro.roq"; a name with a slash of
    // either kind is used as it stands.
    if (strchr(qpath, '/') == nullptr && strchr(qpath, '\\') == nullptr) {
        fileName = va("video/%s", qpath);
    } else {
        fileName = qpath;
    }
    roqFile = fileSystem->OpenFileRead(fileName.c_str());
    if (roqFile == nullptr) {
        fileName = "";
        return false;
    }
    fileLength = roqFile->Length();
    looping = amilooping;
    frameWidth = frameHeight = 512;
    startTime = 0;
    currentFrame = nullptr;

    byte header[16];
    std::memset(header, 0, sizeof(header));
    roqFile->Read(header, 16);
    // A stored rate of 32 is played as 31.25 frames per second, which is exactly 32 ms per frame.
    // Other values are taken directly.
    frameRate = header[6] == 32 ? 31.25f : static_cast<float>(header[6]);
    if (ReadShort(header) != ROQ_FILE) {
        fileSystem->CloseFile(roqFile);
        roqFile = nullptr;
        fileName = "";
        return false;
    }
    RoQInit(header);
    // ImageForTime does nothing unless the status is PLAYING or LOOPED, so it is set before the
    // first decode. Afterwards a video that does not loop waits as IDLE, and it takes a ResetTime
    // call to make it run.
    status = CINSTATUS_PLAYING;
    ImageForTime(0);
    status = looping ? CINSTATUS_PLAYING : CINSTATUS_IDLE;
    return true;
}

int koCinematicLocal::AnimationLength() {
    return animationLength;
}

// Takes the first chunk's header from bytes 8 to 15, after the 8 bytes of the file's own header.
// Setting framesDecoded to -1 makes the next quad info set up the size and cells again.
void koCinematicLocal::RoQInit(const byte* header) {
    bytesPlayed = 24;
    framesDecoded = -1;
    chunkType = ReadShort(header + 8);
    chunkSize = header[10] | (header[11] << 8) | (header[12] << 16);
    chunkArg = ReadShort(header + 14);
}

// Rewinds to the first chunk and reports LOOPED. It leaves currentFrame alone, so the last picture
// stays on show unless the caller clears the pointer to force a new one.
void koCinematicLocal::RoQReset() {
    if (roqFile == nullptr) {
        status = CINSTATUS_ENDED;
        return;
    }
    roqFile->Seek(0, FS_SEEK_SET);
    byte header[16];
    std::memset(header, 0, sizeof(header));
    roqFile->Read(header, 16);
    RoQInit(header);
    status = CINSTATUS_LOOPED;
}

void koCinematicLocal::EndOfFile() {
    if (looping) {
        RoQReset();
    } else {
        status = CINSTATUS_ENDED;
    }
}

// Advances the stream by one read. On entry chunkType, chunkSize and chunkArg describe a chunk
// whose payload has not been read; on a normal return they describe the one after it. Trouble and
// the end of the data are reported through status alone, which the loops in ImageForTime watch.
void koCinematicLocal::RoQInterrupt() {
    if (roqFile == nullptr || file == nullptr) {
        status = CINSTATUS_ENDED;
        return;
    }
    if (chunkSize < 0 || chunkSize > MAX_CHUNK_PAYLOAD) {
        common->DPrintf("roq_size>65536||roq_id==0x1084\n");
        status = CINSTATUS_ENDED;
        return;
    }
    // The pending payload and the next header; a short read leaves zeros,
    // which read as a chunk type that ends the video.
    const int wanted = chunkSize + 8;
    const int got = roqFile->Read(file, wanted);
    if (got < wanted) {
        std::memset(file + (got > 0 ? got : 0), 0, static_cast<size_t>(wanted - (got > 0 ? got : 0)));
    }
    if (bytesPlayed >= fileLength) {
        EndOfFile();
        return;
    }
    int p = 0;
    // Runs once for an ordinary chunk, and again for a chunk that lies inside a packet and is
    // therefore already in the buffer.
    for (;;) {
        if (!HandleChunk(file + p, chunkSize)) {
            status = CINSTATUS_ENDED;
        }
        if (bytesPlayed >= fileLength) {
            EndOfFile();
            return;
        }
        // HandleChunk sets chunkSize to 0 for a packet, so p stays at the start of the payload and
        // the header read next is that of the chunk inside it.
        p += chunkSize;
        const byte* header = file + p;
        chunkType = ReadShort(header);
        chunkSize = header[2] | (header[3] << 8) | (header[4] << 16);
        chunkArg = ReadShort(header + 6);
        // These are the same two bytes as chunkArg, read as signed numbers. They shift the motion
        // vectors of a VQ frame; for a codebook the same bytes are entry counts.
        motionBiasX = static_cast<signed char>(header[7]);
        motionBiasY = static_cast<signed char>(header[6]);
        if (chunkType == ROQ_FILE || chunkSize > MAX_CHUNK_PAYLOAD) {
            common->DPrintf("roq_size>65536||roq_id==0x1084\n");
            status = CINSTATUS_ENDED;
            if (looping) {
                RoQReset();
            }
            return;
        }
        // With a packet payload of 100 bytes, wanted is 108. The inner header takes 8, so an inner
        // chunk of 92 bytes just fits (8 + 92 + 8 = 108) and one of 93 ends the video, or rewinds
        // it when looping.
        if (packetPending && status != CINSTATUS_ENDED) {
            packetPending = false;
            p += 8;
            // A chunk inside a packet must lie within what was read.
            if (p + chunkSize + 8 > wanted) {
                status = CINSTATUS_ENDED;
                if (looping) {
                    RoQReset();
                }
                return;
            }
            continue;
        }
        break;
    }
    bytesPlayed += chunkSize + 8;
}

// Acts on the chunk described by chunkType and chunkArg; false means its payload is malformed and
// ends the video. Sound chunks are passed over, and an unknown type ends playback through status.
bool koCinematicLocal::HandleChunk(const byte* payload, int length) {
    switch (chunkType) {
        case ROQ_QUAD_INFO:
            // The size is read once after each open or rewind; a later quad info cannot resize the
            // buffers in mid-play.
            if (framesDecoded == -1) {
                if (!ReadQuadInfo(payload, length)) {
                    return false;
                }
                SetupQuad();
            }
            if (framesDecoded != 1) {
                framesDecoded = 0;
            }
            return true;
        case ROQ_CODEBOOK: {
            // The argument holds the number of 2 x 2 entries in its high byte and of 4 x 4 entries
            // in its low byte. A byte cannot say 256, so zero stands for it in the cases below.
            // 0x0010 means 256 and 16 entries, which need 256 * 6 + 16 * 4 = 1600 bytes.
            int count2 = (chunkArg >> 8) & 0xFF;
            int count4 = chunkArg & 0xFF;
            if (chunkArg == 0) {
                count2 = count4 = 256;
            } else if (count2 == 0) {
                count2 = 256;
            }
            // A codebook that claims more entries than it carries is corrupt.
            if (count2 * 6 + count4 * 4 > length) {
                common->DPrintf("RoQ codebook of %i bytes is too short\n", length);
                return false;
            }
            uint32_t* out2 = vq2;
            const byte* in = payload;
            // Six bytes make an entry: four Y values, for the upper left, upper right, lower left
            // and lower right pixels, then one U and one V shared by them.
            for (int i = 0; i < count2; i++, in += 6) {
                for (int k = 0; k < 4; k++) {
                    *out2++ = RoQ_YUVToRGB(in[k], in[4], in[5]);
                }
            }
            uint32_t* out4 = vq4;
            uint32_t* out8 = vq8;
            // Four indices into the 2 x 2 codebook make a 4 x 4 entry, the upper pair first. An
            // index may name an entry that this chunk did not send; the table has all 256, so it
            // takes the older contents.
            for (int i = 0; i < count4; i++, in += 4) {
                for (int half = 0; half < 2; half++) {
                    const uint32_t* a = vq2 + in[half * 2] * 4;
                    const uint32_t* b = vq2 + in[half * 2 + 1] * 4;
                    const uint32_t top[4] = {a[0], a[1], b[0], b[1]};
                    const uint32_t bottom[4] = {a[2], a[3], b[2], b[3]};
                    std::memcpy(out4, top, 16);
                    std::memcpy(out4 + 4, bottom, 16);
                    out4 += 8;
                    // The 8 x 8 entry is the 4 x 4 one at double size: each row is written twice
                    // and each pixel twice within it.
                    for (const uint32_t* row : {top, top, bottom, bottom}) {
                        for (int k = 0; k < 4; k++) {
                            out8[k * 2] = out8[k * 2 + 1] = row[k];
                        }
                        out8 += 8;
                    }
                }
            }
            return true;
        }
        case ROQ_QUAD_VQ:
            // Frames before the first quad info have nowhere to go.
            if (framesDecoded >= 0 && frameBuffers != nullptr) {
                DecodeVQFrame(payload, length);
            }
            return true;
        case ROQ_QUAD_JPEG:
            // No picture is decoded from this chunk: the second buffer becomes a copy of the first
            // and the frame is counted.
            if (framesDecoded == 0 && frameBuffers != nullptr) {
                motionBase = bufferBytes;
                common->Warning(
                    "koCinematicLocal: the JPEG blit routine was called; please report the video '%s'",
                    fileName.c_str());
                std::memcpy(frameBuffers + bufferBytes, frameBuffers, static_cast<size_t>(bufferBytes));
                framesDecoded++;
            }
            return true;
        case ROQ_QUAD_HANG:
            chunkSize = 0;
            return true;
        case ROQ_PACKET:
            packetPending = chunkArg != 0;
            chunkSize = 0;
            return true;
        case ZA_SOUND_MONO:
        case ZA_SOUND_STEREO:
            return true;
        default:
            status = CINSTATUS_ENDED;
            return true;
    }
}

bool koCinematicLocal::ReadQuadInfo(const byte* payload, int length) {
    if (length < 4) {
        common->DPrintf("RoQ quad info of %i bytes\n", length);
        return false;
    }
    const int w = ReadShort(payload);
    const int h = ReadShort(payload + 2);
    // The cell lists cover the frame in 8 x 8 cells: other sizes would leave
    // cells that the code stream writes past the frame's edge.
    if (w < 8 || h < 8 || (w & 7) != 0 || (h & 7) != 0 || w > MAX_VIDEO_SIZE || h > MAX_VIDEO_SIZE) {
        common->Warning("koCinematicLocal: '%s' has an unsupported size %ix%i", fileName.c_str(), w, h);
        return false;
    }
    videoWidth = frameWidth = w;
    videoHeight = frameHeight = h;
    // Four bytes per pixel: 512 x 256 gives 2048 bytes per line, 524288 per frame and 1048576 for
    // both.
    lineBytes = videoWidth * 4;
    bufferBytes = lineBytes * videoHeight;
    // A large enough allocation is reused. The second frame then starts at bufferBytes, not at the
    // middle of the allocation.
    if (frameBuffers != nullptr && frameBufferBytes < 2 * bufferBytes) {
        Mem_Free(frameBuffers);
        frameBuffers = nullptr;
    }
    if (frameBuffers == nullptr) {
        frameBufferBytes = 2 * bufferBytes;
        frameBuffers = static_cast<byte*>(Mem_Alloc(frameBufferBytes));
    }
    bufferOffsets[0] = bufferBytes;
    bufferOffsets[1] = -bufferBytes;
    return true;
}

// Lists a square and then its quarters, down to 4 x 4. An 8 x 8 cell is thus followed by its own
// four 4 x 4 cells, and the decoder relies on these groups of five. The 16 x 16 start square is
// only split, never listed. In a video 24 pixels wide, the parts of a square that lie beyond the
// edge are left out.
void koCinematicLocal::AddCell(int x, int y, int size) {
    if (x + size <= videoWidth && y + size <= videoHeight && size <= 8) {
        byte* cell = frameBuffers + y * lineBytes + x * 4;
        cellLists[0][cellCount] = cell;
        // Both lists have the same order; the second points at the same place in the second frame.
        cellLists[1][cellCount] = cell + bufferBytes;
        cellCount++;
    }
    if (size != 4) {
        const int half = size / 2;
        AddCell(x, y, half);
        AddCell(x + half, y, half);
        AddCell(x, y + half, half);
        AddCell(x + half, y + half, half);
    }
}

// Must follow ReadQuadInfo, because the lists hold addresses inside frameBuffers. A 512 x 256
// video needs 64 * 32 * 5 + 64 = 10304 entries and fits the initial lists; 1024 x 512 needs 41024
// and makes them grow.
void koCinematicLocal::SetupQuad() {
    // Five entries per 8 x 8 cell and the terminating nulls.
    const int needed = (videoWidth / 8) * (videoHeight / 8) * 5 + 64;
    if (needed > cellListSize) {
        for (int i = 0; i < 2; i++) {
            Mem_Free(cellLists[i]);
            cellLists[i] = static_cast<byte**>(Mem_Alloc(needed * static_cast<int>(sizeof(byte*))));
        }
        cellListSize = needed;
    }
    cellCount = 0;
    for (int y = 0; y < videoHeight; y += 16) {
        for (int x = 0; x < videoWidth; x += 16) {
            AddCell(x, y, 16);
        }
    }
    for (int i = cellCount; i < cellCount + 64; i++) {
        cellLists[0][i] = cellLists[1][i] = nullptr;
    }
}

// Turns each motion byte into a byte distance from a cell to its source; the high four bits are x
// and the low four are y, both centred on 8. With no bias, 0x88 gives motionBase, the same place
// in the other frame, and 0x98 gives 4 bytes less, one pixel to the left.
void koCinematicLocal::RoQPrepMcomp(int xoff, int yoff) {
    int stepX = 4;
    int stepY = lineBytes;
    // For a picture four times as wide as high, a vector step counts two pixels and two rows.
    if (videoWidth == 4 * videoHeight) {
        stepX *= 2;
        stepY *= 2;
    }
    for (int x = 0; x < 16; x++) {
        for (int y = 0; y < 16; y++) {
            motionOffsets[x * 16 + y] = motionBase - (static_cast<int64_t>(y + yoff - 8) * stepY +
                                                      static_cast<int64_t>(x + xoff - 8) * stepX);
        }
    }
}

// Even frames are painted into the first buffer from the second, odd ones the other way round. The
// offsets must be prepared before painting, since they depend on that direction and on this
// chunk's bias.
void koCinematicLocal::DecodeVQFrame(const byte* payload, int length) {
    int target;
    if (framesDecoded & 1) {
        motionBase = -bufferBytes;
        target = 1;
    } else {
        motionBase = bufferBytes;
        target = 0;
    }
    RoQPrepMcomp(motionBiasX, motionBiasY);
    BlitVQQuad32fs(cellLists[target], payload, payload + length);
    currentFrame = frameBuffers + target * bufferBytes;
    // The next frame is painted over the second buffer, and cells it skips keep what is there, so
    // that buffer must already show the first frame.
    if (framesDecoded == 0) {
        std::memcpy(frameBuffers + bufferBytes, frameBuffers, static_cast<size_t>(bufferBytes));
    }
    framesDecoded++;
}

const byte* koCinematicLocal::MotionSource(const byte* cell, int m, int size) const {
    // A motion vector may point anywhere; the block it copies must lie
    // inside the frame buffers.
    const int64_t offset = (cell - frameBuffers) + motionOffsets[m];
    const int64_t last = offset + static_cast<int64_t>(size - 1) * lineBytes + size * 4;
    if (offset < 0 || last > 2 * static_cast<int64_t>(bufferBytes)) {
        return nullptr;
    }
    return frameBuffers + offset;
}

static void BlitBlock(byte* dst, const uint32_t* src, int size, int lineBytes) {
    for (int r = 0; r < size; r++) {
        std::memcpy(dst + r * lineBytes, src + r * size, static_cast<size_t>(size) * 4);
    }
}

// A vector can point into the frame being painted, where source and target rows may overlap; hence
// memmove.
static void MoveBlock(byte* dst, const byte* src, int size, int lineBytes) {
    for (int r = 0; r < size; r++) {
        std::memmove(dst + r * lineBytes, src + r * lineBytes, static_cast<size_t>(size) * 4);
    }
}

// Walks the cells in list order. Code 0 leaves an 8 x 8 cell, 1 copies a moved block, 2 paints a
// codebook entry and 3 gives each 4 x 4 quarter a code of its own. In a quarter, 3 means four 2 x
// 2 entries.
void koCinematicLocal::BlitVQQuad32fs(byte** list, const byte* data, const byte* end) {
    unsigned int codeWord = 0;
    int codesLeft = 0;
    bool exhausted = false;
    // Codes and argument bytes come from the chunk only; a stream that runs
    // out leaves the remaining cells as they were.
    auto nextCode = [&]() -> int {
        // Eight 2-bit codes share a 16-bit word, highest bits first, so 0x8000 starts with code 2.
        // A word is fetched only when a code is needed, which leaves argument bytes between the
        // words in the stream.
        if (codesLeft == 0) {
            if (end - data < 2) {
                exhausted = true;
                return 0;
            }
            codeWord = static_cast<unsigned>(ReadShort(data));
            data += 2;
            codesLeft = 8;
        }
        codesLeft--;
        return static_cast<int>((codeWord >> (codesLeft * 2)) & 3);
    };
    auto nextByte = [&]() -> int {
        if (data >= end) {
            exhausted = true;
            return 0;
        }
        return *data++;
    };

    int i = 0;
    while (i < cellCount && list[i] != nullptr) {
        const int code = nextCode();
        if (exhausted) {
            return;
        }
        switch (code) {
            case 0:
                // Steps over the cell and its four quarters.
                i += 5;
                break;
            case 1: {
                const int m = nextByte();
                if (exhausted) {
                    return;
                }
                const byte* src = MotionSource(list[i], m, 8);
                // A vector that leads outside the buffers leaves the block unchanged, but its byte
                // has been consumed and the stream stays in step.
                if (src != nullptr) {
                    MoveBlock(list[i], src, 8, lineBytes);
                }
                i += 5;
                break;
            }
            case 2: {
                const int e = nextByte();
                if (exhausted) {
                    return;
                }
                BlitBlock(list[i], vq8 + e * 64, 8, lineBytes);
                i += 5;
                break;
            }
            case 3:
                i++;
                for (int k = 0; k < 4 && i < cellCount; k++, i++) {
                    byte* cell = list[i];
                    const int sub = nextCode();
                    if (exhausted) {
                        return;
                    }
                    if (sub == 1) {
                        const int m = nextByte();
                        if (exhausted) {
                            return;
                        }
                        const byte* src = MotionSource(cell, m, 4);
                        if (src != nullptr) {
                            MoveBlock(cell, src, 4, lineBytes);
                        }
                    } else if (sub == 2) {
                        const int e = nextByte();
                        if (exhausted) {
                            return;
                        }
                        BlitBlock(cell, vq4 + e * 16, 4, lineBytes);
                    } else if (sub == 3) {
                        int e[4];
                        for (int q = 0; q < 4; q++) {
                            e[q] = nextByte();
                        }
                        if (exhausted) {
                            return;
                        }
                        static const int corner[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
                        for (int q = 0; q < 4; q++) {
                            BlitBlock(cell + corner[q][1] * lineBytes + corner[q][0] * 4, vq2 + e[q] * 4, 2,
                                      lineBytes);
                        }
                    }
                }
                break;
        }
    }
}

// Returns the picture for a time in milliseconds, decoding as far as needed. The pixels belong to
// the decoder: they are overwritten by later frames and freed by Close.
cinematicFrame_t koCinematicLocal::ImageForTime(int thisTime) {
    cinematicFrame_t cinData = {0, 0, nullptr, 0};
    if (status == CINSTATUS_IDLE || status == CINSTATUS_ENDED || roqFile == nullptr) {
        return cinData;
    }
    if (thisTime < 0) {
        thisTime = 0;
    }
    // A startTime of -1 comes from ResetTime and asks for a rewind, with the time of this call as
    // the new zero.
    if (currentFrame == nullptr || startTime == -1) {
        if (startTime == -1) {
            RoQReset();
        }
        startTime = thisTime;
        targetFrame = 0;
    } else {
        const float frame =
            static_cast<float>(static_cast<int64_t>(thisTime) - startTime) * frameRate / 1000.0f;
        // At 30 frames per second, 500 ms after the start gives frame 15. The limits keep the
        // float within int, where the conversion would otherwise be undefined.
        targetFrame = frame > 0.0f ? (frame < 2147483647.0f ? static_cast<int>(frame) : 2147483647) : 0;
    }
    // The stream can only be read forwards, so an earlier frame means starting again. RoQReset
    // leaves LOOPED, and the loops below run only while PLAYING.
    if (targetFrame < framesDecoded) {
        RoQReset();
        currentFrame = nullptr;
        status = CINSTATUS_PLAYING;
    }
    if (currentFrame == nullptr) {
        while (currentFrame == nullptr && status == CINSTATUS_PLAYING) {
            RoQInterrupt();
        }
    } else {
        while (targetFrame != framesDecoded && status == CINSTATUS_PLAYING) {
            RoQInterrupt();
        }
    }
    // The end was reached and the file rewound during decoding; the clock restarts here so that
    // frame numbers count from the new pass.
    if (status == CINSTATUS_LOOPED) {
        status = CINSTATUS_PLAYING;
        while (currentFrame == nullptr && status == CINSTATUS_PLAYING) {
            RoQInterrupt();
        }
        startTime = thisTime;
    }
    if (status == CINSTATUS_ENDED) {
        if (looping) {
            RoQReset();
            currentFrame = nullptr;
            if (status == CINSTATUS_LOOPED) {
                status = CINSTATUS_PLAYING;
            }
            while (currentFrame == nullptr && status == CINSTATUS_PLAYING) {
                RoQInterrupt();
            }
            startTime = thisTime;
        } else {
            // This call still hands out the last picture; later ones return an empty frame until
            // ResetTime.
            status = CINSTATUS_IDLE;
        }
    }
    cinData.width = frameWidth;
    cinData.height = frameHeight;
    cinData.pixels = currentFrame;
    cinData.status = status;
    return cinData;
}

// Takes the current view time as the start, in milliseconds, and ignores its argument. Without a
// view time, -1 leaves the choice to the next ImageForTime.
void koCinematicLocal::ResetTime(int) {
    float seconds;
    startTime = RB_CinematicViewTime(&seconds) ? static_cast<int>(1000 * seconds) : -1;
    status = CINSTATUS_PLAYING;
}

// The cell lists keep addresses into the freed buffers. They are not followed again before
// SetupQuad rebuilds them, because opening a file sets framesDecoded to -1 and VQ chunks are
// ignored until a quad info arrives.
void koCinematicLocal::RoQShutdown() {
    if (frameBuffers != nullptr) {
        Mem_Free(frameBuffers);
        frameBuffers = nullptr;
        frameBufferBytes = 0;
        currentFrame = nullptr;
    } else if (status == CINSTATUS_IDLE && roqFile == nullptr) {
        return;
    }
    status = CINSTATUS_IDLE;
    if (roqFile != nullptr) {
        fileSystem->CloseFile(roqFile);
        roqFile = nullptr;
    }
    fileName = "";
}

void koCinematicLocal::Close() {
    RoQShutdown();
}
