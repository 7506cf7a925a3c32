#ifndef TW_FRAMEWORK_REPLACINGFILE_H
#define TW_FRAMEWORK_REPLACINGFILE_H

#include "library/Str.h"

class koFile;

// A file written under a temporary name beside its target and moved over the
// target only once it is complete. An error that leaves the writing (an
// exception, or the program ending on a fatal error) leaves the old file, or
// none, under the target's name, never a cut one; the temporary file is
// removed in both cases.
//
// The root is "fs_cdpath" or "fs_savepath" (an empty cd path meaning the save
// path), the roots the file system removes files from.
class koReplacingFile {
public:
    koReplacingFile(const char* relativePath, const char* basePath);
    ~koReplacingFile();
    koReplacingFile(const koReplacingFile&) = delete;
    koReplacingFile& operator=(const koReplacingFile&) = delete;

    // The temporary file to write to; null when it could not be opened.
    koFile* File() const { return file; }
    // Closes the file and moves it over the target. False, with the temporary
    // file removed and the target untouched, when the move failed.
    bool Commit();

    // Removes the temporary files of every replacing file still open. Runs
    // when the program exits, as a fatal error ends it without unwinding.
    static void RemoveUnfinished();

private:
    void Discard();
    void Link();
    void Unlink();

    koStr target;
    koStr temp;
    koStr basePath;
    koStr osTemp;
    koFile* file;
    koReplacingFile* prev;
    koReplacingFile* next;
};

#endif
