#ifndef TW_FRAMEWORK_DEMOFILE_H
#define TW_FRAMEWORK_DEMOFILE_H

#include "framework/File.h"
#include "library/Lib.h"
#include "library/List.h"
#include "library/Str.h"

class koCompressor;
class koCVar;
class koDict;

extern koCVar com_logDemos;
extern koCVar com_compressDemos;
extern koCVar com_preloadDemos;

class koReplacingFile;

// The container of demos: bytes pass through a compressor named in a small
// header, with a table of recurring strings and a dictionary encoding on top.
class koDemoFile : public koFile {
public:
    koDemoFile();
    ~koDemoFile() override;

    const char* GetName() override;
    const char* GetFullPath() override;

    void SetLog(bool enable, const char* prefix);
    void Log(const char* text);

    bool OpenForReading(const char* fileName);
    bool OpenForWriting(const char* fileName);
    void Close();

    const char* ReadHashString();
    void WriteHashString(const char* str);

    void ReadDict(koDict& dict);
    void WriteDict(const koDict& dict);

    int Read(void* buffer, int len) override;
    int Write(const void* buffer, int len) override;

    static koCompressor* AllocCompressor(int type);

private:
    bool ReadCount(int& value);
    // Most bytes the rest of the demo can still deliver: exact for an
    // uncompressed demo; a compressed one can only tell by running dry.
    int MaxBytesLeft();

    bool isWriting;
    byte* preloadImage;
    koFile* baseFile;
    // Written demos go under their name only whole, when closed.
    koReplacingFile* written;
    koCompressor* compressor;
    int compressorType;
    // A read came up short: the data has ended.
    bool ranDry;
    koList<koStr*> stringTable;
    koFile* logFile;
    bool logEnabled;
    koStr logPrefix;
};

#endif
