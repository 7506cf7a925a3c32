#ifndef TW_LIBRARY_PARSER_H
#define TW_LIBRARY_PARSER_H

#include <cstdint>

#include "library/Lexer.h"

// A name token carrying this flag is never expanded as a define.
#define TOKEN_NOEXPAND 0x0001

// define_s flags
#define DEFINE_LOCKED 0x0001

// Builtin define kinds.
#define BUILTIN_LINE 1
#define BUILTIN_FILE 2
#define BUILTIN_DATE 3
#define BUILTIN_TIME 4
#define BUILTIN_STDC 5

// Conditional kinds.
#define INDENT_IF 0x0001
#define INDENT_ELSE 0x0002
#define INDENT_ELIF 0x0004
#define INDENT_IFDEF 0x0008
#define INDENT_IFNDEF 0x0010

#define DEFINEHASHSIZE 2048  // the first bucket count; the table doubles as it fills
#define MAX_DEFINEPARMS 128
#define MAX_EVAL_VALUES 64
#define MAX_EVAL_OPERATORS 64

// One define; the name is stored right behind the record in the same block.
struct define_s {
    char* name;
    int flags;
    int builtin;
    int numparms;
    koToken* parms;   // parameter names in declaration order
    koToken* tokens;  // body
    define_s* next;   // link in koParser::globaldefines
    define_s* hashnext;
};
typedef define_s define_t;

// One open conditional.
struct conditional_s {
    int type;
    int skip;
    koLexer* script;  // the script on top when it was opened
    conditional_s* next;
};
typedef conditional_s conditional_t;

// An expression being evaluated; see ParserEval.cpp.
struct evalExpression_s;

// Priority of an operator by its punctuation identifier; 0 for others.
int PC_OperatorPriority(int op);

// The preprocessor: reads tokens from a stack of lexer scripts, runs the "#"
// and "$" directives, expands defines and joins successive quoted strings.
class koParser {
public:
    koParser();
    explicit koParser(int flags);
    koParser(const char* filename, int flags = 0, bool OSPath = false);
    koParser(const char* ptr, int length, const char* name, int flags = 0);
    ~koParser();
    koParser(const koParser&) = delete;
    koParser& operator=(const koParser&) = delete;

    bool LoadFile(const char* filename, bool OSPath = false);
    bool LoadMemory(const char* ptr, int length, const char* name);
    void FreeSource(bool keepDefines = false);
    int IsLoaded() const { return loaded; }

    bool ReadToken(koToken* token);
    bool ReadSourceToken(koToken* token);
    bool UnreadSourceToken(const koToken* token);
    void UnreadToken(const koToken* token);
    void UnreadSignToken();

    bool ExpectTokenString(const char* string);
    bool ExpectTokenType(int type, int subtype, koToken* token);
    bool ExpectAnyToken(koToken* token);
    bool CheckTokenString(const char* string);
    bool CheckTokenType(int type, int subtype, koToken* token);
    bool ReadTokenOnLine(koToken* token);
    bool SkipUntilString(const char* string);
    bool SkipRestOfLine();
    bool SkipBracedSection(bool parseFirstBrace = true);

    int ParseInt();
    bool ParseBool();
    float ParseFloat();
    bool Parse1DMatrix(int x, float* m, bool expectCommas = false);
    bool Parse2DMatrix(int y, int x, float* m);
    bool Parse3DMatrix(int z, int y, int x, float* m);
    bool Parse1DMatrixLegacy(int x, float* m);

    const char* ParseBracedSection(koStr& out, int tabs = -1);
    const char* ParseBracedSectionExact(koStr& out, int tabs = -1);
    const char* ParseRestOfLine(koStr& out);

    void SetMarker() { marker_p = nullptr; }
    void GetStringFromMarker(koStr& out, bool clean = false);

    bool AddDefine(const char* string);
    void AddBuiltinDefines();
    define_t* CopyFirstDefine();
    // The first define of the table with that name, or null.
    define_t* FindDefine(const char* name) const;

    void SetIncludePath(const char* path);
    void SetPunctuations(const punctuation_t* p) { punctuations = p; }
    const char* GetPunctuationFromId(int id);
    int GetPunctuationId(const char* p);
    void SetFlags(int flags);
    void SetExpansionLimit(int limit) { maxExpansions = limit; }
    void SetExpandedTokenLimit(int limit) { maxExpandedTokens = limit; }
    // What this parse may read of included files, in bytes, when a caller
    // bounds the text it reads in total (at most MAX_INCLUDED_BYTES).
    void SetIncludedBytesLimit(int64_t limit) {
        maxIncludedBytes = limit < MAX_INCLUDED_BYTES ? limit : MAX_INCLUDED_BYTES;
    }
    int64_t GetIncludedBytes() const { return numIncludedBytes; }
    int GetFlags() const { return flags; }
    const char* GetFileName() const { return filename.c_str(); }
    int GetLineNum() const;
    int GetLastWhiteSpace(koStr& whiteSpace) const;
    bool PushScript(koLexer* script);

    void Error(const char* fmt, ...) TW_STR_PRINTF(2, 3);
    void Warning(const char* fmt, ...) TW_STR_PRINTF(2, 3);

    static bool AddGlobalDefine(const char* string);
    static bool RemoveGlobalDefine(const char* name);
    static void RemoveAllGlobalDefines();
    static void SetBaseFolder(const char* path);

    static define_t* DefineFromString(const char* string);
    static define_t* CopyDefine(const define_t* define);
    static void FreeDefine(define_t* define);
    static void PrintDefine(const define_t* define);
    static define_t* FindHashedDefine(define_t** definehash, int hashSize, const char* name);
    static define_t* FindDefine(define_t* defines, const char* name);
    static int FindDefineParm(const define_t* define, const char* name);
    static void AddDefineToHash(define_t* define, define_t** definehash, int hashSize);

    // Limits on define expansion, so that defines that expand into each
    // other end with an error instead of running forever.
    static constexpr int MAX_EXPANSION_DEPTH = 256;
    static constexpr int MAX_EXPANSIONS = 1 << 22;
    // A parameter used twice doubles its argument, so nested calls grow the
    // text exponentially with few expansions: the tokens they make are
    // counted as well, which bounds both time and memory.
    static constexpr int MAX_EXPANDED_TOKENS = 1 << 20;
    // A "#define F(" at the end of each of many lines would nest a directive
    // per line on the stack; real files never nest one.
    static constexpr int MAX_NESTED_DEFINE_HEADS = 64;
    // A file that includes the next one twice doubles the work with every
    // level: one parse reads at most this many included files and bytes,
    // which also bounds how deep includes nest.
    static constexpr int MAX_INCLUDED_FILES = 1024;
    static constexpr int64_t MAX_INCLUDED_BYTES = 64 << 20;

    static define_t* globaldefines;

private:
    int loaded;
    koStr filename;
    koStr includepath;
    bool OSPath;
    const punctuation_t* punctuations;
    int flags;
    koLexer* scriptstack;
    koToken* tokens;
    define_t** definehash;
    int defineHashSize;  // buckets of definehash, a power of two
    int numDefines;
    conditional_t* indentstack;
    int skip;
    const char* marker_p;
    int numExpansions;  // since the source was loaded
    int maxExpansions;
    int numExpandedTokens;  // made by expansions since the source was loaded
    int maxExpandedTokens;
    int numIncludedFiles;  // since the source was loaded
    int64_t numIncludedBytes;
    int64_t maxIncludedBytes;
    bool includeSkipSaid;  // an include too long for what is left was said
    // #defines whose first parameter is being read: that read runs the
    // directives it meets, so they nest.
    int nestedDefineHeads;
    uint64_t defineFilter[256];
    koToken frontToken;  // first pushed-back token when hasFrontToken is set
    bool hasFrontToken;
    bool frontTokenReady;  // the front token has been preprocessed already  // per first character, a bit per
                           // name length modulo 64

    void Construct(int newFlags);
    void SetupLoaded(koLexer* script);
    void AddToTable(define_t* define);
    define_t* LookupDefine(const koToken& name) const;
    bool ReadTokenInternal(koToken* token);
    bool ReadSourceTokenInternal(koToken* token);
    void PushTokenFront(const koToken* token);
    void FlushFrontToken();
    bool PopPushedBack(koToken* token);
    bool ReadLine(koToken* token);
    bool ReadDirective();
    bool ReadDollarDirective();
    void SkipLine();

    void PushIndent(int type, int skip);
    void PopIndent(int* type, int* skip);

    bool Directive_include();
    bool Directive_define();
    bool Directive_undef();
    bool Directive_if();
    bool Directive_ifdef();
    bool Directive_ifndef();
    bool Directive_elif();
    bool Directive_else();
    bool Directive_endif();
    bool Directive_line();
    bool Directive_error();
    bool Directive_warning();
    bool Directive_pragma();
    bool Directive_eval();
    bool Directive_evalfloat();
    bool DollarDirective_evalint();
    bool DollarDirective_evalfloat();
    bool Directive_ifdefCommon(int type);
    bool DefineDirective(define_t** defined);
    bool IncludeFile(koLexer* script, const koStr& path);
    bool IncludeBudgetLeft(const koStr& path);

    bool ExpandDefine(koToken* deftoken, define_t* define, koToken** firsttoken, koToken** lasttoken);
    bool ExpandBuiltinDefine(koToken* deftoken, define_t* define, koToken** firsttoken, koToken** lasttoken);
    bool ExpandDefineIntoSource(koToken* deftoken, define_t* define);
    bool ReadDefineParms(define_t* define, koToken** parms, int maxparms);
    static bool StringizeTokens(const koToken* tokens, koToken* token);
    static bool MergeTokens(koToken* t1, const koToken* t2);

    bool Evaluate(int64_t* intvalue, double* floatvalue, bool integer);
    bool TakeEvaluationName(koToken& token, bool& defined, bool undefinedIsError, koToken** keep);
    bool DollarEvaluate(int64_t* intvalue, double* floatvalue, bool integer);
    bool EvaluateTokens(koToken* tokens, int64_t* intvalue, double* floatvalue, bool integer);
    bool ParseExpression(koToken* tokens, bool integer, evalExpression_s& expr);
    bool ParseDefinedOperand(koToken*& token, evalExpression_s& expr);
    bool ParseNumberOperand(koToken& token, evalExpression_s& expr);
    bool ParseOperatorToken(const koToken& token, bool integer, evalExpression_s& expr);
    bool ReduceExpression(evalExpression_s& expr, bool integer);
    void PushResultToken(const char* text, int subtype, bool negative, uint64_t intvalue, double floatvalue,
                         bool valid);

    const char* ScriptText(const char** end) const;
};

#endif
