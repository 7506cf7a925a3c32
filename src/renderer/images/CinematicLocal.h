#ifndef TW_RENDERER_CINEMATICLOCAL_H
#define TW_RENDERER_CINEMATICLOCAL_H

#include "renderer/Cinematic.h"

// A RoQ video decoder: vector-quantised frames with motion blocks, in chunks.
class koCinematicLocal : public koCinematic {
public:
    koCinematicLocal();
    ~koCinematicLocal() override;

    bool InitFromFile(const char* qpath, bool looping) override;
    int AnimationLength() override;
    cinematicFrame_t ImageForTime(int milliseconds) override;
    void Close() override;
    void ResetTime(int time) override;

    // Largest side a video may have; its two frame buffers stay well below
    // what a 32-bit byte count holds.
    static const int MAX_VIDEO_SIZE = 4096;

private:
    int64_t motionOffsets[256];
    byte** cellLists[2];
    int cellListSize;  // entries allocated in each list
    koStr fileName;
    int frameWidth;
    int frameHeight;
    koFile* roqFile;
    int status;
    int targetFrame;
    int bytesPlayed;
    int fileLength;
    int chunkSize;
    int cellCount;
    int framesDecoded;
    int lineBytes;
    int chunkType;
    int bufferBytes;
    byte* currentFrame;
    int videoWidth;
    int videoHeight;
    int motionBase;
    int chunkArg;
    int motionBiasX;
    int motionBiasY;
    int bufferOffsets[2];
    int animationLength;
    int startTime;
    float frameRate;
    byte* frameBuffers;
    int frameBufferBytes;  // allocated size of frameBuffers
    bool looping;
    bool packetPending;

    void RoQReset();
    void RoQInit(const byte* header);
    void RoQInterrupt();
    void RoQShutdown();
    bool HandleChunk(const byte* payload, int length);
    bool ReadQuadInfo(const byte* payload, int length);
    void SetupQuad();
    void AddCell(int x, int y, int size);
    void RoQPrepMcomp(int xoff, int yoff);
    void DecodeVQFrame(const byte* payload, int length);
    void BlitVQQuad32fs(byte** status, const byte* data, const byte* end);
    const byte* MotionSource(const byte* cell, int m, int size) const;
    void EndOfFile();
};

// The colour conversion of the decoder: Y, U, V to red, green, blue, 0.
uint32_t RoQ_YUVToRGB(int y, int u, int v);

#endif
