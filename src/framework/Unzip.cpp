#include "framework/Unzip.h"

// The library keeps its handle state private, so a reopened handle is a fresh
// open of the same archive placed on the same entry through the public offset
// calls. Opening reads only the end-of-directory record, not the directory.

unzFile unzReOpen(const char* path, unzFile handle) {
    if (path == nullptr) {
        return nullptr;
    }
    unzFile reopened = unzOpen64(path);
    if (reopened == nullptr) {
        return nullptr;
    }
    if (handle != nullptr) {
        ZPOS64_T position = unzGetOffset64(handle);
        if (position != 0) {
            unzSetOffset64(reopened, position);
        }
    }
    return reopened;
}

int unzGetCurrentFileInfoPosition(unzFile handle, unsigned long* position) {
    if (handle == nullptr) {
        return UNZ_PARAMERROR;
    }
    if (position != nullptr) {
        *position = static_cast<unsigned long>(unzGetOffset64(handle));
    }
    return UNZ_OK;
}

int unzSetCurrentFileInfoPosition(unzFile handle, unsigned long position) {
    if (handle == nullptr) {
        return UNZ_PARAMERROR;
    }
    unzSetOffset64(handle, position);
    return UNZ_OK;
}
