#ifndef TW_LIBRARY_REPLACINGFILE_H
#define TW_LIBRARY_REPLACINGFILE_H

#include "library/Str.h"

class koFile;

// A file written under a temporary name beside its target and moved over the
// target only once every byte and the close succeeded. A failed write (a
// full disk, a size limit), an error that leaves the writing (an exception,
// or the program ending on a fatal error) leaves the old file, or none,
// under the target's name, never a cut one; the temporary file is removed.
//
// The root is a root cvar name as OpenFileWrite takes it ("fs_savepath",
// "fs_cdpath" and the like; an empty one meaning the save path).
class koReplacingFile {
public:
    koReplacingFile(const char* relativePath, const char* basePath);
    // A file named by its system path, as OpenExplicitFileWrite takes it.
    explicit koReplacingFile(const char* osPath);
    ~koReplacingFile();
    koReplacingFile(const koReplacingFile&) = delete;
    koReplacingFile& operator=(const koReplacingFile&) = delete;

    // The temporary file to write to; null when it could not be opened.
    koFile* File() const { return file; }
    // The name the file goes under, and its system path (the file a link
    // there names, which is the one replaced).
    const char* Name() const { return target.c_str(); }
    const char* FullPath() const { return osTarget.c_str(); }
    // Closes the file and moves it over the target. False, with the temporary
    // file removed and the target untouched, when a write, the close or the
    // move failed.
    bool Commit();
    // Closes the file without moving it yet: the files of one whole (a save's
    // game file and its description) are all written before any takes its
    // name. False, with the temporary removed, when a write or the close
    // failed. Commit moves a finished file; destroying it unmoved removes it.
    bool Finish();
    // The temporary's name relative to the root, as the target's, for a
    // writer that can only write by name; null when it has none there (a
    // file named by its system path, or reached through a link).
    const char* TemporaryName() const { return explicitPath ? nullptr : temp.c_str(); }
    // The temporary's system path.
    const char* TemporaryPath() const { return osTemp.c_str(); }
    // Commit, warning "Couldn't write" with the target's name when it fails,
    // for writers that have no message of their own.
    bool CommitOrWarn();

    // Removes the temporary files of every replacing file still open. Runs
    // when the program exits, as a fatal error ends it without unwinding.
    static void RemoveUnfinished();

private:
    void Open();
    void Discard();
    void RemoveTemporary();
    void Link();
    void Unlink();

    koStr target;
    koStr temp;
    koStr basePath;
    koStr osTemp;
    koStr osTarget;
    bool explicitPath;
    bool finished;  // closed whole and not yet moved
    koFile* file;
    koReplacingFile* prev;
    koReplacingFile* next;
};

#endif
