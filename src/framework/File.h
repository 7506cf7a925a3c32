#ifndef TW_FRAMEWORK_FILE_H
#define TW_FRAMEWORK_FILE_H

#include <cstdarg>
#include <cstdint>

class koStr;
class koVec2;
class koVec3;
class koVec4;
class koVec5;
class koVec6;
class koMat3;

// Seek origins as stored and passed across the module boundary.
enum fsOrigin_t : int32_t {
    FS_SEEK_CUR = 0,
    FS_SEEK_END = 1,
    FS_SEEK_SET = 2,
};

// File mode bits.
enum {
    FS_READ = 1,
    FS_WRITE = 2,
    FS_APPEND = 4,
};

// The file base class, shared with the game module: the slot order is a
// binary interface. Typed reads and writes are little-endian.
class koFile {
public:
    virtual ~koFile() {}
    virtual const char* GetName();
    virtual const char* GetFullPath();
    virtual int Read(void* buffer, int len);
    virtual int Write(const void* buffer, int len);
    virtual int Length();
    virtual int64_t Timestamp();
    virtual int Tell();
    virtual void ForceFlush();
    virtual void Flush();
    virtual int Seek(long offset, fsOrigin_t origin);
    virtual void Rewind();
    virtual int Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual int VPrintf(const char* fmt, va_list arg);
    virtual int WriteFloatString(const char* fmt, ...);

    virtual int ReadInt(int& value);
    virtual int ReadUnsignedInt(unsigned int& value);
    virtual int ReadShort(short& value);
    virtual int ReadUnsignedShort(unsigned short& value);
    virtual int ReadChar(char& value);
    virtual int ReadUnsignedChar(unsigned char& value);
    virtual int ReadFloat(float& value);
    virtual int ReadBool(bool& value);
    virtual int ReadString(koStr& string);
    virtual int ReadVec2(koVec2& vec);
    virtual int ReadVec3(koVec3& vec);
    virtual int ReadVec4(koVec4& vec);
    virtual int ReadVec5(koVec5& vec);
    virtual int ReadVec6(koVec6& vec);
    virtual int ReadMat3(koMat3& mat);

    virtual int WriteInt(const int value);
    virtual int WriteUnsignedInt(const unsigned int value);
    virtual int WriteShort(const short value);
    virtual int WriteUnsignedShort(unsigned short value);
    virtual int WriteChar(const char value);
    virtual int WriteUnsignedChar(const unsigned char value);
    virtual int WriteFloat(const float value);
    virtual int WriteBool(const bool value);
    virtual int WriteString(const char* string);
    virtual int WriteVec2(const koVec2& vec);
    virtual int WriteVec3(const koVec3& vec);
    virtual int WriteVec4(const koVec4& vec);
    virtual int WriteVec5(const koVec5& vec);
    virtual int WriteVec6(const koVec6& vec);
    virtual int WriteMat3(const koMat3& mat);

    virtual void WriteSyncId() {}
    virtual void ReadSyncId(const char*, const char*) {}
};

#include <cstdio>

#include "library/Str.h"
#include "library/TextBuffer.h"

class koBitMsg;

// A file over a buffer in memory: growable and owned, over a caller's
// writable buffer of fixed size, or over constant data for reading.
class koFile_Memory : public koFile {
public:
    koFile_Memory();
    explicit koFile_Memory(const char* name);
    koFile_Memory(const char* name, char* data, int length);
    koFile_Memory(const char* name, const char* data, int length);
    ~koFile_Memory() override;

    const char* GetName() override { return name.c_str(); }
    const char* GetFullPath() override { return name.c_str(); }
    int Read(void* buffer, int len) override;
    int Write(const void* buffer, int len) override;
    int Length() override { return length; }
    int64_t Timestamp() override { return 0; }
    int Tell() override { return static_cast<int>(cursor - buffer); }
    void ForceFlush() override {}
    void Flush() override {}
    int Seek(long offset, fsOrigin_t origin) override;

    virtual void MakeReadOnly();
    virtual void Clear(bool freeMemory = true);

    void SetData(const char* data, int length);
    const char* GetDataPtr() const { return buffer; }
    char* GetDataPtr() { return buffer; }

private:
    koStr name;
    int mode;
    int maxSize;
    int length;
    int allocated;
    int granularity;
    char* buffer;
    char* cursor;
};

// A byte view of a network bit message: writable over a writable message,
// read-only over a constant one. The message is not owned.
class koFile_BitMsg : public koFile {
public:
    explicit koFile_BitMsg(koBitMsg& msg);
    explicit koFile_BitMsg(const koBitMsg& msg);
    ~koFile_BitMsg() override {}

    const char* GetName() override { return name.c_str(); }
    const char* GetFullPath() override { return name.c_str(); }
    int Read(void* buffer, int len) override;
    int Write(const void* buffer, int len) override;
    int Length() override;
    int64_t Timestamp() override { return 0; }
    int Tell() override;

private:
    koStr name;
    int mode;
    koBitMsg* msg;
};

// A file on disk through a stdio stream; the file system opens it.
class koFile_Permanent : public koFile {
public:
    koFile_Permanent();
    ~koFile_Permanent() override;

    const char* GetName() override { return name.c_str(); }
    const char* GetFullPath() override { return fullPath.c_str(); }
    int Read(void* buffer, int len) override;
    int Write(const void* buffer, int len) override;
    int Length() override { return fileSize; }
    int64_t Timestamp() override;
    int Tell() override;
    void ForceFlush() override;
    void Flush() override;
    int Seek(long offset, fsOrigin_t origin) override;

    FILE* GetFilePtr() { return handle; }

    koStr name;
    koStr fullPath;
    int mode;
    int fileSize;
    FILE* handle;
    bool flushEveryWrite;
};

// A read-only member of a pk4 archive, inflated as it is read. Each one has
// an unzip handle of its own, so members of one pack can be read side by side.
class koFile_InZip : public koFile {
public:
    koFile_InZip();
    ~koFile_InZip() override;

    const char* GetName() override { return name.c_str(); }
    const char* GetFullPath() override { return fullPath.c_str(); }
    int Read(void* buffer, int len) override;
    int Write(const void* buffer, int len) override;
    int Length() override { return fileSize; }
    int64_t Timestamp() override { return 0; }
    int Tell() override;
    void ForceFlush() override;
    void Flush() override;
    int Seek(long offset, fsOrigin_t origin) override;

    // Opens the current entry of zipHandle for reading from its start.
    bool OpenMember();

    koStr name;
    koStr fullPath;
    uint64_t centralDirPosition;
    int fileSize;
    void* zipHandle;  // unzFile

private:
    int ReadMember(void* buffer, int len);

    // Deflated members are inflated here from the raw bytes: the library's
    // own path would also checksum every byte, which nothing here reads.
    int method;
    void* inflater;  // z_stream, for deflated members
    unsigned char* input;
    int position;
    bool ended;
};

#endif
