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
    // The name the file was opened by; "" for the base.
    virtual const char* GetName();
    // The full system path (or archive member) of the file; "" for the base.
    virtual const char* GetFullPath();
    // Reads up to len bytes into buffer; the bytes read, fewer at the end of the file; reading a file not
    // opened for reading (and the base) is fatal.
    virtual int Read(void* buffer, int len);
    // Writes len bytes; the bytes written, fewer when the device refused; writing a file not opened for
    // writing (and the base) is fatal.
    virtual int Write(const void* buffer, int len);
    // The file's length in bytes; 0 for the base.
    virtual int Length();
    // The file's modification time in seconds since 1970; 0 when it has none.
    virtual int64_t Timestamp();
    // The read or write position in bytes from the start.
    virtual int Tell();
    // Writes what is buffered and switches the file to unbuffered writes.
    virtual void ForceFlush();
    // Writes what is buffered.
    virtual void Flush();
    // Moves the position offset bytes from the start, from the current position, or from the end (memory
    // files and pack members count a positive offset back from the end, disk files take the stdio sign:
    // a negative offset lies before the end); 0 on success, -1 when the file cannot seek there.
    virtual int Seek(long offset, fsOrigin_t origin);
    // Moves the position to the start.
    virtual void Rewind();
    // Writes the formatted text (at most 4,094 characters) with each line end written as CR LF; the bytes
    // written.
    virtual int Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Writes the formatted text (at most 4,094 characters) as it is; the bytes written.
    virtual int VPrintf(const char* fmt, va_list arg);
    // Writes the formatted text with bare %f and %g floats short (see FS_WriteFloatString); the bytes
    // written.
    virtual int WriteFloatString(const char* fmt, ...);

    // Reads 4 bytes, little-endian, into value; the bytes read (fewer at the end, value then partly filled).
    virtual int ReadInt(int& value);
    // As ReadInt, unsigned.
    virtual int ReadUnsignedInt(unsigned int& value);
    // Reads 2 bytes, little-endian; the bytes read.
    virtual int ReadShort(short& value);
    // As ReadShort, unsigned.
    virtual int ReadUnsignedShort(unsigned short& value);
    // Reads 1 byte; the bytes read.
    virtual int ReadChar(char& value);
    // As ReadChar, unsigned.
    virtual int ReadUnsignedChar(unsigned char& value);
    // Reads a 4-byte little-endian float; the bytes read.
    virtual int ReadFloat(float& value);
    // Reads 1 byte, true when not 0; the bytes read.
    virtual int ReadBool(bool& value);
    // Reads a 4-byte length and that many bytes of text; the bytes of text read (0 for a negative length); a
    // length beyond the file reads what there is, never allocating more.
    virtual int ReadString(koStr& string);
    // Reads 2 floats; the bytes read.
    virtual int ReadVec2(koVec2& vec);
    // Reads 3 floats; the bytes read.
    virtual int ReadVec3(koVec3& vec);
    // Reads 4 floats; the bytes read.
    virtual int ReadVec4(koVec4& vec);
    // Reads 5 floats; the bytes read.
    virtual int ReadVec5(koVec5& vec);
    // Reads 6 floats; the bytes read.
    virtual int ReadVec6(koVec6& vec);
    // Reads 9 floats, row by row; the bytes read.
    virtual int ReadMat3(koMat3& mat);

    // Writes 4 bytes, little-endian; the bytes written.
    virtual int WriteInt(const int value);
    // As WriteInt, unsigned.
    virtual int WriteUnsignedInt(const unsigned int value);
    // Writes 2 bytes, little-endian; the bytes written.
    virtual int WriteShort(const short value);
    // As WriteShort, unsigned.
    virtual int WriteUnsignedShort(unsigned short value);
    // Writes 1 byte; the bytes written.
    virtual int WriteChar(const char value);
    // As WriteChar, unsigned.
    virtual int WriteUnsignedChar(const unsigned char value);
    // Writes a 4-byte little-endian float; the bytes written.
    virtual int WriteFloat(const float value);
    // Writes 1 byte, 1 or 0; the bytes written.
    virtual int WriteBool(const bool value);
    // Writes the text's length in 4 bytes, then the text without its terminator; the bytes of text written.
    virtual int WriteString(const char* string);
    // Writes 2 floats; the bytes written.
    virtual int WriteVec2(const koVec2& vec);
    // Writes 3 floats; the bytes written.
    virtual int WriteVec3(const koVec3& vec);
    // Writes 4 floats; the bytes written.
    virtual int WriteVec4(const koVec4& vec);
    // Writes 5 floats; the bytes written.
    virtual int WriteVec5(const koVec5& vec);
    // Writes 6 floats; the bytes written.
    virtual int WriteVec6(const koVec6& vec);
    // Writes 9 floats, row by row; the bytes written.
    virtual int WriteMat3(const koMat3& mat);

    // Does nothing: there are no sync marks in these files.
    virtual void WriteSyncId() {}
    // Does nothing: there are no sync marks in these files.
    virtual void ReadSyncId(const char*, const char*) {}
};

#include <cstdio>

#include "library/Str.h"
#include "library/TextBuffer.h"

class koBitMsg;
struct unzMember_s;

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

    // Turns the file into a read-only one over the same bytes, from the start.
    virtual void MakeReadOnly();
    // Empties the file, freeing its buffer when it owns it and freeMemory is set.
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
    // Writes what is buffered and closes the stream; false when a write since
    // the opening or the close itself failed, so bytes are missing.
    bool CloseStream();

    koStr name;
    koStr fullPath;
    int mode;
    int fileSize;
    FILE* handle;
    bool flushEveryWrite;
};

// A read-only member of a pk4 archive, inflated as it is read through a
// handle of its own, so members of one pack can be read side by side.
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

    // Places `zipHandle` on the member on which the pack's handle stands, for
    // reading from its start; false (with a warning) when the entry cannot be
    // read.
    bool OpenMember(void* packHandle);
    // Whether a read found the member damaged.
    bool IsDamaged() const { return damaged; }

    koStr name;
    koStr fullPath;
    uint64_t centralDirPosition;
    int fileSize;
    // Its own handle on the pack (unzReOpen), placed on its entry.
    unzMember_s* zipHandle;

private:
    int ReadMember(void* buffer, int len);
    // Back to the member's first byte, its damage forgotten.
    void Restart();
    // Marks the member damaged, warns once for this file and gives the read error.
    int Refuse(const char* why);

    int position;  // bytes read since the member's start
    unsigned long expectedCrc;
    unsigned long crc;  // of the bytes read so far
    bool damaged;       // until the member is rewound, reads fail
    bool warned;
};

#endif
