// The view-notes counter file (viewnotes/notenumber.dat) of the save path:
// read before a note is written and stored again after it.

#include "FuzzSupport.h"
#include "framework/SessionLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int length = size > (1 << 16) ? (1 << 16) : static_cast<int>(size);
    const int number = Session_NoteNumberFromFile(size > 0 ? data : nullptr, length);
    Session_NextNoteNumber(number);
    return 0;
}
