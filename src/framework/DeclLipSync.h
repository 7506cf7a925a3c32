#ifndef TW_FRAMEWORK_DECLLIPSYNC_H
#define TW_FRAMEWORK_DECLLIPSYNC_H

#include "framework/DeclManager.h"
#include "library/Dict.h"
#include "library/Str.h"

// Lip-sync data that the game module reads: a description, a text, an "hmm"
// string and a viseme string per language.
class wyDeclLipSync : public koDecl {
public:
    ~wyDeclLipSync() override;
    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override { return sizeof(wyDeclLipSync); }

    void SetLipSyncData(const char* language, const char* data);

    koStr description;
    koStr text;
    koStr hmm;
    koDict lipSyncData;  // language -> viseme string
};

#endif
