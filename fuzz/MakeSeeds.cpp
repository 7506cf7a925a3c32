// Writes the seeds of the fuzz targets whose inputs are binary, with the
// engine's own writers, so that no binary seed needs to be kept in the
// repository: tw_fuzz_seeds <folder> makes <folder>/<Name>/<seed> files.
// Each seed starts with the choice bytes its target reads first.

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "GuiSaveRecordDefinition.h"
#include "framework/CVarSystemLocal.h"
#include "framework/Compressor.h"
#include "framework/DemoFile.h"
#include "framework/File.h"
#include "framework/SessionLocal.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/MsgChannel.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/UserInterfaceManagerLocal.h"
#include "gui/Window.h"
#include "gui/games/GameBearShootWindow.h"
#include "gui/games/GameBustOutWindow.h"
#include "gui/games/GameSSDWindow.h"
#include "library/BitMsg.h"
#include "library/BitMsgDelta.h"
#include "library/Dict.h"
#include "library/Lexer.h"
#include "library/MsgQueue.h"
#include "library/geometry/JointTransform.h"
#include "library/math/Vector.h"
#include "renderer/LwoBytes.h"
#include "renderer/Model.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/compression/DxtDecoder.h"
#include "renderer/compression/DxtEncoder.h"
#include "renderer/images/BinaryImage.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/jpeg_glue.h"
#include "sound/SoundSystemLocal.h"
#include "sound/SoundWorldLocal.h"
#include "support/FontFiles.h"
#include "support/GuiTestSupport.h"
#include "support/JpegFiles.h"
#include "support/OggEncoder.h"
#include "support/Pk4Damage.h"
#include "support/RoqWriter.h"

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

namespace {

// Runs one function per group of fuzz targets, and each of them builds byte strings and passes
// them to Seed, which writes them below this folder. The bytes come either from an engine writer
// or from Char, Int and Short16 joined by hand in the layout the reader expects. Engine writers
// mostly write into the in-memory file map of the services object, so a group closes its file
// there first and then takes the contents out by name. The folder, the services and the command
// systems must be set up before the first group runs, which main does. Groups that change global
// state, such as the demo compression variable or the session object, set what they need
// themselves, and the session groups put theirs back afterwards.
std::filesystem::path root;

// The stream is a temporary, so the file is flushed and closed when the statement ends. Binary
// mode keeps 0x0a bytes as they are on platforms that translate line ends. A folder that exists
// already is no error, and a seed of the same name is replaced.
void Seed(const char* target, const char* name, const std::string& bytes) {
    const std::filesystem::path dir = root / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Keeps the low eight bits of the value, so Char(255) is the byte 0xff and a larger number loses
// its upper part. Char(0) is a string of length one holding a zero byte, where a "\0" literal
// would add nothing in a string sum.
std::string Char(int c) {
    return std::string(1, static_cast<char>(c));
}

// Four bytes, least significant first, whatever the host's own order. The cast to unsigned makes
// negative values shift as their two's complement bits: Int(-5) gives fb ff ff ff, and
// Int(0x7ffffff0) gives f0 ff ff 7f.
std::string Int(int v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; i++) {
        out[i] = static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xff);
    }
    return out;
}

// Returned by value, so a caller may change its copy, as BitMsgSeeds does with the origin, while
// later calls still give the original three pairs.
koDict SampleDict() {
    koDict d;
    d.Set("classname", "light");
    d.Set("origin", "0 16 -8");
    d.Set("name", "light_1");
    return d;
}

// ---- dictionaries -----------------------------------------------------------

void DictSeeds(koTestServices& services) {
    // The file is closed before its contents are read back from the map by name. The choice byte
    // in front of them, 0 here and 1 for the memory form below, is not part of the dictionary.
    koFile* f = services.files.OpenFileWrite("d.dict", nullptr);
    SampleDict().WriteToFileHandle(f);
    services.files.CloseFile(f);
    Seed("DictBinary", "file_form", Char(0) + services.files.files["d.dict"]);
    char buffer[256];
    // The count returned by the writer sets the length of the string. A string built from the
    // buffer alone would end at the first zero byte.
    const int n = SampleDict().WriteToMemory(buffer, sizeof(buffer));
    Seed("DictBinary", "memory_form", Char(1) + std::string(buffer, static_cast<size_t>(n)));
    // More keys than a new dictionary has buckets, so its index grows.
    koDict many;
    for (int i = 0; i < 300; i++) {
        many.SetInt(va("k%d", i), i);
    }
    f = services.files.OpenFileWrite("many.dict", nullptr);
    many.WriteToFileHandle(f);
    services.files.CloseFile(f);
    Seed("DictBinary", "many_keys", Char(0) + services.files.files["many.dict"]);
}

// ---- bit messages -------------------------------------------------------------

struct message_t {
    // Init hands the message a pointer into this vector, so the vector must keep its size for as
    // long as the message is in use; growing it could move the bytes away. It stands before the
    // message so that it exists when the constructor body runs.
    std::vector<byte> storage = std::vector<byte>(4096);
    koBitMsg msg;
    message_t() { msg.Init(storage.data(), static_cast<int>(storage.size())); }
    // Copies the written part of the 4096 bytes, taken as GetCurSize, so the unused rest of the
    // storage does not end up in a seed.
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(storage.data()),
                           static_cast<size_t>(msg.GetCurSize()));
    }
};

// Operation bytes as BitMsgFuzz reads them: low three bits the kind.
std::string Ops(std::initializer_list<int> ops) {
    // The number of operations comes first, in one byte, so a list may hold at most 255 of them.
    // Ops({1, 0, 2}) gives 03 01 00 02, and the data for the operations follows directly after.
    std::string out = Char(static_cast<int>(ops.size()));
    for (int op : ops) {
        out += Char(op);
    }
    return out;
}

// The operation list of a seed has to name the same reads in the same order as the writes that
// made its bytes. A field added to a message here needs its operation at the same place in the
// list, or the later reads start at the wrong bit.
void BitMsgSeeds() {
    message_t m;
    m.msg.WriteBits(5, 3);
    m.msg.WriteBits(-3, -5);
    m.msg.WriteString("hello");
    netadr_t adr = {NA_IP, {127, 0, 0, 1}, 27666};
    m.msg.WriteNetadr(adr);
    m.msg.WriteDeltaDict(SampleDict(), nullptr);
    // ReadBits(3) is op (2 << 3) | 0, ReadBits(-5) is (4 << 3) | 4 | 0,
    // ReadString is 1, ReadNetadr is 3, ReadDeltaDict without base is 6.
    Seed("BitMsg", "mixed", Ops({(2 << 3) | 0, (4 << 3) | 4, (10 << 3) | 1, 3, 6}) + m.Bytes());

    // The writer takes its base values from the first message, puts the differences into delta and
    // the resulting full values into newBase. The seed holds base and delta; newBase is there for
    // the writer and is then dropped. The base holds an 8-bit number, a string and a dictionary,
    // and the delta writes follow that same order, since both are walked side by side.
    message_t base, delta, newBase;
    base.msg.WriteBits(7, 8);
    base.msg.WriteString("name");
    base.msg.WriteDeltaDict(SampleDict(), nullptr);
    koBitMsgDelta writer;
    writer.InitWriting(&base.msg, &newBase.msg, &delta.msg);
    writer.WriteBits(9, 8);
    writer.WriteString("other");
    koDict changed = SampleDict();
    changed.Set("origin", "1 2 3");
    writer.WriteDict(changed);
    // ReadBits(8) is (7 << 3) | 0, ReadString is 1, ReadDict is 7.
    const std::string ops = Ops({(7 << 3) | 0, (10 << 3) | 1, 7});
    // The base's length travels in one byte, so a base must stay shorter than 255 bytes. The value
    // 255 is what the next seed puts there when no base follows.
    Seed("BitMsgDelta", "against_base", ops + Char(base.msg.GetCurSize()) + base.Bytes() + delta.Bytes());

    // The same three writes with null for both base messages, so the values are written without
    // anything to compare them to. Because the fields and their order are unchanged, the operation
    // list from above serves this seed too.
    message_t full;
    koBitMsgDelta noBase;
    noBase.InitWriting(nullptr, nullptr, &full.msg);
    noBase.WriteBits(9, 8);
    noBase.WriteString("other");
    noBase.WriteDict(changed);
    Seed("BitMsgDelta", "without_base", ops + Char(255) + full.Bytes());
}

// ---- message queues ---------------------------------------------------------------

void MsgQueueSeeds(koTestServices& services) {
    // The number given to Init is repeated as the first byte of the seed: 3 for the saved queue, 0
    // for the one written to a message. The last argument of Add changes with it, true in the
    // first case and false in the second, so these values belong together and should be changed
    // together.
    auto q = std::make_unique<koMsgQueue>();
    q->Init(3);
    const byte a[] = {1, 2, 3};
    const byte b[] = {'s', 'a', 'y', ' ', 'h', 'i'};
    q->Add(a, sizeof(a), true);
    q->Add(b, sizeof(b), true);
    koFile* f = services.files.OpenFileWrite("q.sav", nullptr);
    q->Save(f);
    services.files.CloseFile(f);
    Seed("MsgQueue", "saved_sequenced", Char(3) + services.files.files["q.sav"]);

    q->Init(0);
    q->Add(a, sizeof(a), false);
    q->Add(b, sizeof(b), false);
    message_t m;
    // Written through a bit message instead of a file, so this seed reaches the queue's other
    // reader. The message is a fresh one and holds nothing but the queue.
    q->WriteTo(m.msg);
    Seed("MsgQueue", "from_message", Char(0) + m.Bytes());
}

// ---- compressed streams and demos ------------------------------------------------------

const std::string sampleText =
    "entity { classname worldspawn } entity { classname light origin \"0 0 0\" } "
    "\0\0\0\0\0\0\0\0\xff\xff\xff abcabcabcabcabc";

// The choice byte is the position of the scheme in fuzzCompressorSchemes, counted by index along
// the loop. Reordering that table therefore changes which scheme a seed selects, including the two
// seeds below whose 6 and 7 are written out.
void CompressorSeeds() {
    int index = 0;
    for (koFuzzCompressorAlloc alloc : fuzzCompressorSchemes) {
        koFile_Memory target("out");
        // The compressor is owned here and declared after the memory file it writes to, so it is
        // destroyed first and does not outlive its target.
        std::unique_ptr<koCompressor> c(alloc());
        c->Init(&target, true, 8);
        c->Write(sampleText.data(), static_cast<int>(sampleText.size()));
        // Has to come before the packed data is taken, since a compressor may still hold back its
        // last bits or block until it is told the input has ended.
        c->FinishCompress();
        // A memory file that got no data may have no buffer. The empty literal then stands in for
        // the null pointer, which a string must not be built from.
        const std::string packed(target.GetDataPtr() ? target.GetDataPtr() : "",
                                 static_cast<size_t>(target.Length()));
        Seed("Compressor", ("stream_" + std::to_string(index)).c_str(), Char(index) + packed);
        index++;
    }
    // Matches at distance 0, which decode on: in LZSS (scheme 6) the literal
    // a, a 3-word match at offset 0 and the literal b, least significant bit
    // first; in the word-aligned form (scheme 7) the same with whole bytes.
    Seed("Compressor", "lzss_distance_0", Char(6) + std::string("\xc2\x02\x00\x10\x03", 5));
    // The explicit length is needed because the first byte is 0, and the literal alone would make
    // an empty string. In the bit-packed seed before it, the lowest bit of c2 is 0 for a literal,
    // the next eight bits run on into 02 and give 0x61, the letter a, and the 1 after them marks
    // the match.
    Seed("Compressor", "lzss_aligned_distance_0", Char(7) + std::string("\x00\x61\x01\x00\x00\x00\x62", 7));
}

void DemoSeeds(koTestServices& services) {
    // ReadHashString is op 0, ReadDict 1, ReadInt 2, ReadFloat 3.
    const std::string ops = Ops({0, 0, 1, 2, 3, 0});
    // The four files hold the same values and are read by the same operations, so they differ just
    // in the compression. The variable is set before OpenForWriting, which is where a new file
    // takes up its setting.
    for (int type : {0, 1, 2, 3}) {
        localCVarSystem.SetCVarInteger("com_compressDemos", type);
        {
            // The inner block ends the life of the demo file before its bytes are fetched. Its
            // destructor closes the file, and a compressed stream is complete only then.
            koDemoFile demo;
            demo.OpenForWriting("s.demo");
            // The same text is written twice and a different one comes later, so the reader meets
            // both a string it has not seen and one it already knows by number.
            demo.WriteHashString("models/crate.lwo");
            demo.WriteHashString("models/crate.lwo");
            demo.WriteDict(SampleDict());
            demo.WriteInt(42);
            demo.WriteFloat(2.5f);
            demo.WriteHashString("sound/door");
        }
        Seed("DemoFile", ("compressor_" + std::to_string(type)).c_str(),
             ops + services.files.files["s.demo"]);
    }
    // A negative pair count (an empty dictionary), a string number cut to two
    // bytes, and, LZW-compressed, a pair count far beyond the data, whose
    // string numbers past the end read as 0.
    const std::string header("Tarnwick RDEMO\0", 15);
    // After the header and the compression type 0, the operations read as follows: ReadDict takes
    // the pair count -5 and no pairs, ReadHashString takes -1 for a new string, then the length 1
    // and "x", and ReadInt takes the 7. The header is 15 bytes long because its closing zero
    // belongs to it.
    Seed("DemoFile", "negative_count",
         Ops({1, 0, 2}) + header + Int(0) + Int(-5) + Int(-1) + Int(1) + "x" + Int(7));
    Seed("DemoFile", "number_cut_short", Ops({0, 0, 0}) + header + Int(0) + Int(-1) + Int(1) + "x" + "\0\0");
    // Stays at 1 after this function. RenderDemoSeeds, which builds demo files later, sets the
    // value it needs itself and does not rely on the one left here.
    localCVarSystem.SetCVarInteger("com_compressDemos", 1);
    {
        koDemoFile demo;
        demo.OpenForWriting("s.demo");
        // ReadDict takes the first number of the stream as its pair count, so writing a plain
        // number and then two strings makes a dictionary that claims 2147483647 pairs and holds
        // one.
        demo.WriteInt(0x7fffffff);
        demo.WriteHashString("key");
        demo.WriteHashString("value");
    }
    Seed("DemoFile", "count_past_the_end", Ops({1}) + services.files.files["s.demo"]);
}

// ---- compiled token files ----------------------------------------------------------

void TokenFileSeeds(koTestServices& services) {
    services.files.files["src.txt"] =
        "textures/base/wall { qer_editorimage \"a b\" 1.5 -2 0x1f 'c' ( 1 2 3 ) 10.0.0.1:27666 } "
        "x >>= y && z; // comment\n name2";
    {
        // With the compiled-writing flag set, the token file is a side effect of reading, so the
        // loop needs no body but must run to the last token. The block then destroys the lexer
        // before the result is fetched under the source's name with a "c" added.
        koLexer lex("src.txt", LEXOPT_WRITE_COMPILED | LEXOPT_PATH_NAMES | LEXOPT_IP_ADDRESSES);
        koToken t;
        while (lex.ReadToken(&t)) {
        }
    }
    // Both seeds hold the same token file. The byte in front selects how the target reads it, 0
    // for plain token reading and 1 for the parse operations.
    Seed("TokenFile", "tokens", Char(0) + services.files.files["src.txtc"]);
    Seed("TokenFile", "operations", Char(1) + services.files.files["src.txtc"]);
}

// ---- journals ------------------------------------------------------------------------

std::string Record(int type, int value, int value2, const std::string& data = "") {
    // Six numbers make a record of 24 bytes, with the data directly behind it. The fourth number
    // is taken from the data itself, so the two cannot disagree: the console line "echo hi" with
    // its closing zero has length 8 and makes a record of 32 bytes in total.
    return Int(type) + Int(value) + Int(value2) + Int(static_cast<int>(data.size())) + Int(0) + Int(0) + data;
}

// The first seed is a frame with key x pressed and released, then a frame with a console line and
// the character a. The console text is given length 8 so that its closing zero is part of the
// data. The second seed holds three files: 9 bytes for "seta a 1" and its line end, an empty file
// of length 0, and 4 bytes for "bind". The first byte is even for events and odd for files, as
// JournalFuzz tests it.
void JournalSeeds() {
    // Event types: 1 key, 2 char, 5 console line; an empty record ends a frame.
    Seed("Journal", "events",
         Char(0) + Record(1, 'x', 1) + Record(1, 'x', 0) + Record(0, 0, 0) +
             Record(5, 0, 0, std::string("echo hi", 8)) + Record(2, 'a', 0) + Record(0, 0, 0));
    // The data journal: each file read as its length and bytes.
    Seed("Journal", "files", Char(1) + Int(9) + "seta a 1\n" + Int(0) + Int(4) + "bind");
}

// ---- pk4 archives ----------------------------------------------------------------------

void Pk4Seeds() {
    // The zip library opens archives by path, so the packs are made on the real disk in the
    // temporary folder and read back from there, not through the in-memory file map.
    const std::string path = FuzzTempDir() + "/seed.pk4";
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    const struct {
        const char* name;
        std::string data;
        bool deflate;
    } members[] = {
        {"default.cfg", "bind x \"echo hi\"\n", true},
        {"maps/", "", false},
        {"maps/a.map", "Version 2\n{ \"classname\" \"worldspawn\" }\n", false},
        {"addon.conf", "addonDef { \"0x1234\" }\nmapDef maps/a { \"name\" \"seed\" }\n", true},
    };
    for (const auto& m : members) {
        // Zeroed details give the members a fixed date in place of the current time, so the
        // archive comes out the same from run to run.
        zip_fileinfo info = {};
        // Method 0 stores the bytes unchanged. The archive mixes stored and deflated members so
        // that both ways of reading are covered.
        const int method = m.deflate ? Z_DEFLATED : 0;
        zipOpenNewFileInZip(zf, m.name, &info, nullptr, 0, nullptr, 0, nullptr, method,
                            method ? Z_DEFAULT_COMPRESSION : 0);
        // The folder entry "maps/" has no data. It is still opened and closed, which is enough to
        // give it a place in the directory.
        if (!m.data.empty()) {
            zipWriteInFileInZip(zf, m.data.data(), static_cast<unsigned>(m.data.size()));
        }
        zipCloseFileInZip(zf);
    }
    // Closing writes the central directory and the end record, so the file is not a readable
    // archive before this call.
    zipClose(zf, nullptr);
    const auto bytesOf = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    Seed("Pk4", "members", bytesOf(path));

    // Members whose bytes do not match their directory, and packs cut or
    // with a broken end record.
    std::string text;
    // Adds numbered lines until the text reaches 4000 bytes, starting with "seta t_0 0" and "seta
    // t_1 31". The lines differ from one another, so the deflated form keeps some length for the
    // cuts and the zeroed stretches to fall into.
    for (int i = 0; text.size() < 4000; i++) {
        text += "seta t_" + std::to_string(i) + " " + std::to_string(i * 31) + "\n";
    }
    const std::string damaged = FuzzTempDir() + "/damaged.pk4";
    // The members share one text and differ in how they are stored and damaged. The intact one
    // comes last, so a reader has to get past the damaged ones to reach it.
    WriteDamagedPk4(damaged, {{"stored_crc.cfg", text, false, koMemberDamage::WRONG_CRC},
                              {"deflated_crc.cfg", text, true, koMemberDamage::WRONG_CRC},
                              {"cut.cfg", text, true, koMemberDamage::CUT_STREAM},
                              {"zeroed.cfg", text, true, koMemberDamage::ZEROED_DATA},
                              {"intact.cfg", text, true, koMemberDamage::NONE}});
    Seed("Pk4", "damaged_members", bytesOf(damaged));
    const struct {
        const char* name;
        koPackDamage damage;
    } packs[] = {{"cut_in_half", koPackDamage::CUT_IN_HALF},
                 {"directory_outside", koPackDamage::DIRECTORY_OUTSIDE},
                 {"last_entry_broken", koPackDamage::LAST_ENTRY_BROKEN},
                 {"end_record_cut", koPackDamage::END_RECORD_CUT}};
    // The pack is written again on each pass because DamagePack changes the file in place. Without
    // that, the second kind of damage would be applied on top of the first.
    for (const auto& p : packs) {
        WriteDamagedPk4(damaged, {{"a.cfg", text, true, koMemberDamage::NONE},
                                  {"b.cfg", text, false, koMemberDamage::NONE}});
        DamagePack(damaged, p.damage);
        Seed("Pk4", p.name, bytesOf(damaged));
    }
    // A stored member whose directory gives it more bytes than the archive
    // holds.
    WriteDamagedPk4(damaged, {{"long.cfg", text + text + text + text + text, false, koMemberDamage::NONE}});
    std::string longer = bytesOf(damaged);
    // Finds the first entry of the central directory by its signature. If there is none, the
    // offsets below would have no meaning, so the seed is left out.
    const size_t central = longer.find(std::string("PK\x01\x02", 4));
    if (central != std::string::npos) {
        // Both copies of the two size fields are changed, so that the headers agree with each
        // other: compressed and full size are at 18 and 22 in the local header, which starts the
        // file, and at 20 and 24 in the directory entry. 90000 is 0x15f90, stored as 90 5f 01 00,
        // while the text of five copies is a little over 20000 bytes.
        for (size_t at : {size_t(18), size_t(22), central + 20, central + 24}) {
            for (int i = 0; i < 4; i++) {
                longer[at + static_cast<size_t>(i)] = static_cast<char>(90000u >> (8 * i));
            }
        }
        Seed("Pk4", "member_past_the_end", longer);
    }
    // Members that would inflate far past what a configuration needs.
    WriteZeroBombPk4(damaged, {"bomb.cfg", "maps/bomb.map"}, 80u << 20);
    Seed("Pk4", "bomb", bytesOf(damaged));
    std::remove(damaged.c_str());
    // Reuses the path of the pack deleted just above. The size is 129 MiB, or 135266304 bytes,
    // against 80 MiB in the previous seed, and the member names have other extensions.
    WriteZeroBombPk4(damaged, {"maps/bomb.proc", "maps/bomb.cm", "models/bomb.lwo"}, 129u << 20);
    Seed("Pk4", "compiled_map_bomb", bytesOf(damaged));
}

// ---- map files -------------------------------------------------------------------------

void MapFileSeeds() {
    // A brush with more sides than any builder takes, beside an ordinary one:
    // the first byte reads the text as the map itself.
    std::string map = std::string(1, '\0') + "Version 3\n{\n\"classname\" \"worldspawn\"\n{\nbrushDef3\n{\n";
    // Writes 301 parallel planes whose distances run from -64 down to -364. The three closing
    // braces after the loop end the brush definition, the brush and the entity, in that order.
    for (int i = 0; i < 301; i++) {
        map += "( 0 0 1 " + std::to_string(-64 - i) + " ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"wall\"\n";
    }
    map += "}\n}\n}\n";
    Seed("MapFile", "too_many_sides", map);
}

// ---- DXT block images ---------------------------------------------------------

void DxtSeeds() {
    const int w = 8;
    const int h = 8;
    std::vector<byte> pixels(w * h * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        // A row is 8 pixels of 4 bytes, so i >> 5 is the row number. The rows are shifted against
        // each other by 13, which keeps the blocks from being repeated rows.
        pixels[i] = static_cast<byte>(i * 7 + (i >> 5) * 13);
    }
    // An 8 x 8 image has four blocks, and at 16 bytes a block they need 64 bytes, which is w * h.
    // The formats with 8-byte blocks fill half of it, and n below cuts off what such a format
    // leaves unused.
    std::vector<byte> packed(w * h);
    koDxtEncoder e;
    // The encoder adds these to its row steps, so they must be zero for tightly packed pixels and
    // blocks. They are set once, before the first compress call, and hold for the whole loop.
    e.srcPadding = e.dstPadding = 0;
    struct {
        const char* name;
        dxtImageKind_t kind;
        void (koDxtEncoder::*compress)(const byte*, byte*, int, int);
    } images[] = {
        {"dxt1", DXT_IMAGE_DXT1, &koDxtEncoder::CompressImageDXT1Fast_Generic},
        {"dxt5", DXT_IMAGE_DXT5, &koDxtEncoder::CompressImageDXT5Fast_Generic},
        {"ycocg_dxt5", DXT_IMAGE_YCOCG_DXT5, &koDxtEncoder::CompressYCoCgDXT5Fast_Generic},
        {"ycocg_ctx1", DXT_IMAGE_YCOCG_CTX1_DXT5A, &koDxtEncoder::CompressYCoCgCTX1DXT5AFast_Generic},
        {"normal_dxt5", DXT_IMAGE_NORMALMAP_DXT5, &koDxtEncoder::CompressNormalMapDXT5Fast_Generic},
        {"normal_dxn2", DXT_IMAGE_NORMALMAP_DXN2, &koDxtEncoder::CompressNormalMapDXN2Fast_Generic},
    };
    // The header is a line of text with the image kind, width and height. The second seed can use
    // the same n bytes because 7 x 5 also rounds up to two blocks by two: (7 + 3) / 4 is 2 and (5
    // + 3) / 4 is 2.
    for (const auto& image : images) {
        (e.*image.compress)(pixels.data(), packed.data(), w, h);
        const size_t n =
            static_cast<size_t>(koDxtDecoder::EncodedSize(w, h, koDxtDecoder::BlockSize(image.kind)));
        Seed("DxtDecoder", image.name,
             std::to_string(image.kind) + " 8 8\n" +
                 std::string(reinterpret_cast<const char*>(packed.data()), n));
        // The same blocks read as a smaller image of odd size.
        Seed("DxtDecoder", (std::string(image.name) + "_7x5").c_str(),
             std::to_string(image.kind) + " 7 5\n" +
                 std::string(reinterpret_cast<const char*>(packed.data()), n));
    }
}

// ---- sound files ----------------------------------------------------------------------

// A WAVE file from the wave writers: format, optional loop, data.
std::string WaveSeed(koTestServices& services, koWaveFile::waveFmt_t& format, const std::string& data,
                     bool loop) {
    // The chunks go to a file of their own first, because the header in front of them needs their
    // total length. Both files have fixed names and are overwritten by the next call; the caller
    // gets a copy of the finished one.
    koFile* body = services.files.OpenFileWrite("body.bin", nullptr);
    const int formatSize = koWaveFile::FormatRecordSize(format.basic.formatTag);
    body->Write("fmt ", 4);
    body->WriteInt(formatSize);
    koWaveFile::WriteWaveFormatDirect(format, body);
    if (loop) {
        koList<koWaveFile::sampleData_t> loops;
        loops.Append(koWaveFile::sampleData_t{4, 60});
        koWaveFile::WriteSampleDataDirect(loops, body);
    }
    koWaveFile::WriteDataDirect(data.data(), uint32_t(data.size()), body);
    services.files.CloseFile(body);
    const std::string chunks = services.files.files["body.bin"];
    koFile* f = services.files.OpenFileWrite("seed.wav", nullptr);
    // The length in a RIFF header counts what comes after it. That is the four bytes of the form
    // type and then the chunks, hence the added 4.
    koWaveFile::WriteHeaderDirect(uint32_t(4 + chunks.size()), f);
    f->Write(chunks.data(), int(chunks.size()));
    services.files.CloseFile(f);
    return services.files.files["seed.wav"];
}

// The numbers depend on one another. A mono block of 64 bytes has a 7-byte header that already
// carries two samples, and the other 57 bytes hold two samples each, so samplesPerBlock is 57 * 2
// + 2 = 116. The extra part is two 16-bit fields and seven pairs of coefficients, 4 + 28 = 32
// bytes. Changing the block size or the number of pairs means changing these too.
koWaveFile::waveFmt_t AdpcmSeedFormat() {
    koWaveFile::waveFmt_t format = {};
    format.basic = {koWaveFile::FORMAT_ADPCM, 1, 22050, 11025, 64, 4};
    format.extraSize = 32;
    format.extra.adpcm.samplesPerBlock = 116;
    format.extra.adpcm.numCoef = 7;
    const int16_t coefs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                 {240, 0}, {460, -208}, {392, -232}};
    for (int i = 0; i < 7; i++) {
        format.extra.adpcm.aCoef[i] = {coefs[i][0], coefs[i][1]};
    }
    return format;
}

void SoundSeeds(koTestServices& services) {
    std::string pcm;
    // Gives 400 bytes, which the formats below divide differently: 200 samples as 16-bit mono, 100
    // frames as 16-bit stereo and 400 samples as 8-bit mono. The byte rate in each format is its
    // sample rate times its block size, as in 44100 * 4 = 176400.
    for (int i = 0; i < 200; i++) {
        pcm += Char(i * 37) + Char(i);
    }
    koWaveFile::waveFmt_t format = {};
    format.basic = {koWaveFile::FORMAT_PCM, 1, 22050, 44100, 2, 16};
    Seed("WaveFile", "pcm16_loop", WaveSeed(services, format, pcm, true));
    format.basic = {koWaveFile::FORMAT_PCM, 2, 44100, 176400, 4, 16};
    Seed("WaveFile", "pcm16_stereo", WaveSeed(services, format, pcm, false));
    format.basic = {koWaveFile::FORMAT_PCM, 1, 22050, 22050, 1, 8};
    Seed("WaveFile", "pcm8", WaveSeed(services, format, pcm, false));
    koWaveFile::waveFmt_t adpcm = AdpcmSeedFormat();
    std::string blocks;
    for (int b = 0; b < 3; b++) {
        // The seven header bytes are the predictor number, a step of 16 and the two starting
        // samples 100 and 50, the last three as 16-bit values with the low byte first. The
        // predictor is b, so blocks 0 to 2 stay within the seven coefficient pairs. The loop after
        // it fills the block to 64 bytes.
        std::string block = Char(b) + Char(16) + Char(0) + Char(100) + Char(0) + Char(50) + Char(0);
        for (int i = 7; i < 64; i++) {
            block += Char(i * 13 + b);
        }
        blocks += block;
    }
    Seed("WaveFile", "adpcm", WaveSeed(services, adpcm, blocks, false));
    // A trailing list chunk cut short, which plays; a data chunk claiming more
    // than the file holds, which plays what the file holds of it.
    format.basic = {koWaveFile::FORMAT_PCM, 1, 22050, 44100, 2, 16};
    std::string cutList = WaveSeed(services, format, pcm, false) + "LIST" + Int(1000) + "INFO";
    // The outer length at offset 4 was correct before the list was appended. It is set again to
    // the file size less 8, so that the list chunk alone, claiming 1000 bytes and having 4, is cut
    // short.
    cutList.replace(4, 4, Int(int(cutList.size()) - 8));
    Seed("WaveFile", "list_cut_short", cutList);
    std::string longData = WaveSeed(services, format, pcm, false);
    // The data chunk is last in the file, so its length field is the four bytes just before the
    // samples. This holds because nothing was appended and the 400 samples bytes need no padding.
    longData.replace(longData.size() - pcm.size() - 4, 4, Int(0x7ffffff0));
    Seed("WaveFile", "data_past_end", longData);

    // ADPCMFuzz: channels, block align, samples per block, coefficient seed, data.
    Seed("ADPCM", "mono", Char(1) + Char(64) + Char(0) + Char(116) + Char(0) + Int(0x0100) + blocks);
    // With two channels the block header is 14 bytes. The remaining 50 bytes hold 100 samples, 50
    // for each channel, and the two from the header make 52 samples per block, the fourth value
    // here.
    Seed("ADPCM", "stereo", Char(2) + Char(64) + Char(0) + Char(52) + Char(0) + Int(0x2040) + blocks);

    // Pre-generated samples as the sample writer makes them.
    services.files.files["g.wav"] = WaveSeed(services, adpcm, blocks, false);
    koSoundSample sample("g");
    sample.LoadWav("g.wav");
    // Amplitude values are added by hand between loading and writing, so that the generated file
    // has an amplitude table with something in it.
    sample.amplitude.Append(7);
    sample.amplitude.Append(200);
    koFile* f = services.files.OpenFileWrite("g.kowav", nullptr);
    sample.WriteGeneratedSample(f);
    services.files.CloseFile(f);
    Seed("GeneratedSample", "adpcm", services.files.files["g.kowav"]);
    services.files.files["p.wav"] = WaveSeed(services, format, pcm, false);
    koSoundSample plain("p");
    plain.LoadWav("p.wav");
    f = services.files.OpenFileWrite("p.kowav", nullptr);
    plain.WriteGeneratedSample(f);
    services.files.CloseFile(f);
    Seed("GeneratedSample", "default_tone", services.files.files["p.kowav"]);

    // SampleLoaderFuzz: byte 0 picks Ogg, WAVE, pre-generated or RoQ.
    Seed("SampleLoader", "ogg_mono", Char(0) + EncodeOgg(1, 22050, 3000));
    // Decoder input for the Ogg case of the sample loader. The wave and pre-generated cases
    // further down take their bytes from the file map, where g.wav, p.wav and g.kowav were left by
    // the code above, so those steps must stay in front.
    Seed("SampleLoader", "ogg_stereo", Char(0) + EncodeOgg(2, 44100, 3000));
    Seed("SampleLoader", "ogg_comments_7fffffff",
         Char(0) + EncodeOggWithComment(OGG_COMMENT_COUNT, 0x7fffffff));
    Seed("SampleLoader", "ogg_comments_20000002",
         Char(0) + EncodeOggWithComment(OGG_COMMENT_COUNT, 0x20000002));
    Seed("SampleLoader", "ogg_vendor_50000000",
         Char(0) + EncodeOggWithComment(OGG_VENDOR_LENGTH, 0x50000000));
    Seed("SampleLoader", "wav_pcm16", Char(1) + services.files.files["p.wav"]);
    Seed("SampleLoader", "wav_adpcm", Char(1) + services.files.files["g.wav"]);
    Seed("SampleLoader", "generated_adpcm", Char(2) + services.files.files["g.kowav"]);
    Seed("SampleLoader", "wav_data_past_end", Char(1) + longData);
    koRoqWriter roq;
    // A mono sound chunk followed by a stereo one, four data bytes each, so the channel count
    // changes in the middle of the stream.
    roq.Chunk(0x1020, 0x0100, "\x02\x83\x01\x7f");
    roq.Chunk(0x1021, 0x0102, "\x02\x83\x01\x05");
    Seed("SampleLoader", "roq_mixed", Char(3) + roq.data);

    // SoundWorldRecordFuzz: byte 0 even for a save, odd for demo records.
    koSoundWorldLocal world;
    koMat3 axis;
    axis.Identity();
    world.PlaceListener(koVec3(1, 2, 3), axis, 4);
    soundShaderParms_t parms = {};
    parms.maxDistance = 10.0f;
    // One emitter is placed and kept, the other is allocated and freed at once, so the save is
    // made of a world that has had both. The world owns the emitters, which is why the returned
    // pointers are not stored.
    world.AllocSoundEmitter()->UpdateEmitter(koVec3(5, 0, 0), 2, &parms);
    world.AllocSoundEmitter()->Free(false);
    koFile* save = services.files.OpenFileWrite("w.save", nullptr);
    world.WriteToSaveGame(save);
    services.files.CloseFile(save);
    Seed("SoundWorldRecord", "save", Char(0) + services.files.files["w.save"]);
    // Demo records without the demo header read as an uncompressed stream.
    const std::string place = Int(2) + Int(1) + std::string(12, '\0') + std::string(36, '\0') + Int(3);
    const std::string alloc = Int(2) + Int(2) + Int(2);
    const std::string update =
        Int(2) + Int(4) + Int(1) + std::string(12, '\0') + Int(0) + std::string(36, '\0');
    // As in a demo's string, -1 announces a new text and is followed by its length, 8, and the
    // characters of "fuzz/one". The leading 2 marks a sound record in all of these strings, and
    // the number after it is the command.
    const std::string start =
        Int(2) + Int(5) + Int(1) + Int(-1) + Int(8) + "fuzz/one" + Int(1) + Int(0) + Int(0);
    const std::string fade = Int(2) + Int(8) + Int(1) + Int(1) + Int(0) + Int(0);
    const std::string stop = Int(2) + Int(7) + Int(1) + Int(0);
    // The records form one short life of an emitter: the listener is placed, an emitter allocated
    // and moved, a sound started on it, faded and stopped. Commands that name an emitter come
    // after the allocation.
    Seed("SoundWorldRecord", "demo", Char(1) + place + alloc + update + start + fade + stop);
}

// ---- images and videos ------------------------------------------------------

std::string TgaBytes(int type, int width, int height, int bits, int attributes, const std::string& body) {
    // The 18-byte header keeps width and height as 16-bit fields, and only their low bytes are
    // set, so pictures made here must stay below 256 in both directions. The body is appended as
    // it is and may be too short or missing.
    std::string h(18, '\0');
    h[2] = static_cast<char>(type);
    h[12] = static_cast<char>(width);
    h[14] = static_cast<char>(height);
    h[16] = static_cast<char>(bits);
    h[17] = static_cast<char>(attributes);
    return h + body;
}

// Rows are filled on request with width * components bytes, one value for each grey pixel or three
// for a colour one. The given colour space has to match the number of components.
std::string JpegBytes(int width, int height, bool grey, bool progressive) {
    jpegLayout_t layout;
    layout.width = width;
    layout.height = height;
    layout.components = grey ? 1 : 3;
    layout.given = grey ? JCS_GRAYSCALE : JCS_RGB;
    layout.progressive = progressive;
    return JpegFromRows(layout, [&](unsigned char* row, int y) {
        for (int i = 0; i < width * layout.components; i++) {
            row[i] = static_cast<unsigned char>(i * 7 + y * 3);
        }
    });
}

std::string DdsBytes(int width, int height, const char* fourCC, int blockBytes) {
    // The file starts with a 4-byte mark and a 124-byte header, 128 bytes together. Height stands
    // before width, at 12 and 16, and the 4 at offset 80 says that the code at 84 names the
    // format. Sizes round up to whole blocks: 6 x 5 gives 2 * 2 blocks, which is 64 bytes at 16
    // bytes a block.
    std::string s(128, '\0');
    std::memcpy(&s[0], "DDS ", 4);
    s[4] = 124;
    s.replace(12, 4, Int(height));
    s.replace(16, 4, Int(width));
    s[80] = 4;
    std::memcpy(&s[84], fourCC, 4);
    const int blocks = ((width + 3) / 4) * ((height + 3) / 4);
    for (int b = 0; b < blocks * blockBytes; b++) {
        s += static_cast<char>(b * 13);
    }
    return s;
}

void ImageSeeds(koTestServices& services) {
    std::vector<byte> pixels(8 * 6 * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = static_cast<byte>(i * 5);
    }
    R_WriteTGA("s.tga", pixels.data(), 8, 6, false);
    Seed("TGA", "type2_32", services.files.files["s.tga"]);
    // The bodies fit their headers exactly: 3 x 2 pixels of 3 bytes are 18 bytes, and the 4 x 2
    // grey picture below needs 8.
    Seed("TGA", "type2_24", TgaBytes(2, 3, 2, 24, 0, std::string(18, 'c')));
    Seed("TGA", "type3_8", TgaBytes(3, 4, 2, 8, 0x20, std::string(8, 'g')));
    // The picture has 15 pixels. 0x84 repeats one pixel 5 times, 0x03 introduces 4 literal pixels
    // of 4 bytes, and 0x85 repeats one 6 times, so 5 + 4 + 6 fills it. The last run starts at
    // pixel 9, in the second row, and ends in the third.
    Seed("TGA", "type10_rle",
         TgaBytes(10, 5, 3, 32, 0,
                  Char(0x84) + "abcd" + Char(0x03) + std::string(16, 'r') + Char(0x85) + "wxyz"));
    // 0x7f announces 128 literal pixels, more than the 15 of the picture, and the file ends right
    // behind it.
    Seed("TGA", "type10_truncated", TgaBytes(10, 5, 3, 24, 0, Char(0x7f)));
    Seed("TGA", "empty", TgaBytes(2, 0, 0, 32, 0, ""));

    Seed("JPEG", "colour", JpegBytes(24, 17, false, false));
    Seed("JPEG", "grey", JpegBytes(9, 9, true, false));
    Seed("JPEG", "progressive", JpegBytes(16, 16, false, true));
    Seed("JPEG", "cmyk", FourComponentJpeg(12, 10, false));
    Seed("JPEG", "ycck", FourComponentJpeg(10, 12, true));
    const std::string whole = JpegBytes(32, 32, false, false);
    Seed("JPEG", "truncated", whole.substr(0, whole.size() / 2));
    // as the loader reads a file cut a little short: with its zero tail
    Seed("JPEG", "cut_with_tail", whole.substr(0, whole.size() - 40) + std::string(4096, '\0'));
    // a picture far larger than its data, and one of more scans than allowed
    Seed("JPEG", "declared_large_cut", ZeroBitJpeg(1000, 1000, false, 1, 64));
    Seed("JPEG", "scan_flood", ZeroBitJpeg(16, 16, true, JPEG_MAX_SCANS + 1, 1));

    Seed("DDS", "dxt1", DdsBytes(8, 8, "DXT1", 8));
    Seed("DDS", "dxt5_odd", DdsBytes(6, 5, "DXT5", 16));
    // The whole file is 128 bytes of header and four blocks of 8, 160 in all. Cut at 150, it keeps
    // two blocks and six bytes of the third.
    Seed("DDS", "short", DdsBytes(8, 8, "DXT1", 8).substr(0, 150));
    // one row wider than a picture padded to blocks of 4 x 4 may be
    std::string wide = DdsBytes(4, 4, "DXT1", 8);
    // Overwrites the width alone, so the file still holds a single block. The new width is
    // 67108865, which rounds up to 67108868 when padded to a multiple of 4.
    wide.replace(16, 4, Int((1 << 26) + 1));
    Seed("DDS", "one_row_past_the_padded_bound", wide);
    Seed("DDS", "wider_than_the_block_decoder", DdsBytes(16388, 4, "DXT1", 8));

    koRoqWriter roq(30);
    roq.QuadInfo(16, 16);
    std::vector<std::array<int, 6>> e2;
    std::vector<std::array<int, 4>> e4;
    for (int i = 0; i < 8; i++) {
        // Each small entry is four brightness values and two colour values. The large entries
        // refer to four small ones by number, and the & 7 wraps them so that they stay inside the
        // eight that exist: entry 7 refers to 7, 0, 1 and 2.
        e2.push_back({i * 30, i * 30, i * 30, i * 30, 128, 100 + i});
        e4.push_back({i, (i + 1) & 7, (i + 2) & 7, (i + 3) & 7});
    }
    roq.Codebook(e2, e4);
    // A 16 x 16 picture is coded as four blocks of 8 x 8. Here each gets code 2 and the number of
    // a large codebook entry, 0 to 3, so the first frame does not depend on an earlier one.
    koRoqCodeStream f0;
    for (int c = 0; c < 4; c++) {
        f0.Code(2);
        f0.Byte(c);
    }
    roq.Frame(f0);
    // The second frame uses all four codes on its four blocks: 1 with a motion byte, 0 for no
    // change, 3 for a split, and 2 with entry 5. The split block is followed by codes for its four
    // quarters, which are again 1, 2, 3 and 0; the 3 among them takes four bytes, one small entry
    // for each corner.
    koRoqCodeStream f1;
    f1.Code(1);
    f1.Byte(0x78);
    f1.Code(0);
    f1.Code(3);
    f1.Code(1);
    f1.Byte(0x99);
    f1.Code(2);
    f1.Byte(3);
    f1.Code(3);
    for (int e = 0; e < 4; e++) {
        f1.Byte(e);
    }
    f1.Code(0);
    f1.Code(2);
    f1.Byte(5);
    roq.Frame(f1, 2, -1);
    roq.Chunk(0x1030, 1, "");
    roq.Chunk(0x1013, 0, "");
    roq.Chunk(0x1020, 0, "");
    Seed("RoQ", "two_frames", roq.data);
}

// ---- channel packets -------------------------------------------------------------------

std::string Short16(int v) {
    // Low byte first, and bits above the sixteenth are dropped. 3000 is 0x0bb8 and becomes b8 0b.
    return Char(v & 0xff) + Char((v >> 8) & 0xff);
}

// Packets as MsgChannelFuzz reads them: each behind its 16-bit length.
std::string Framed(const std::vector<std::string>& packets) {
    // The length field has 16 bits, so a packet must be shorter than 65536 bytes, or the reader
    // would lose its place in all packets after it.
    std::string out;
    for (const std::string& p : packets) {
        out += Short16(static_cast<int>(p.size())) + p;
    }
    return out;
}

void MsgChannelSeeds() {
    netadr_t peer = {};
    peer.type = NA_LOOPBACK;
    auto channel = std::make_unique<koMsgChannel>();
    channel->Init(peer, 7);
    static byte bodyBuffer[koMsgChannel::MAX_MESSAGE_SIZE];
    // Gives the body of a channel packet for one unreliable message. The output buffer is static
    // and used again by the next call, so the result is copied out before returning. SetCurSize is
    // needed because Init just attaches the bytes and does not count them as message content.
    auto body = [&](const std::string& unreliable) {
        koBitMsg out, msg;
        out.Init(bodyBuffer, sizeof(bodyBuffer));
        msg.Init(reinterpret_cast<const byte*>(unreliable.data()), static_cast<int>(unreliable.size()));
        msg.SetCurSize(static_cast<int>(unreliable.size()));
        channel->WriteMessageData(out, msg);
        return std::string(reinterpret_cast<const char*>(bodyBuffer), static_cast<size_t>(out.GetCurSize()));
    };

    const std::string say = "say hi";
    koBitMsg reliable;
    reliable.Init(reinterpret_cast<const byte*>(say.data()), static_cast<int>(say.size()));
    reliable.SetCurSize(static_cast<int>(say.size()));
    // Queued before the first call of body, so that WriteMessageData finds a reliable message to
    // put in with the unreliable one.
    channel->SendReliableMessage(reliable);
    // A packet starts with the channel's identifier, 7 as given to Init, and a sequence number.
    // The seed sends the packet numbered 1 twice and then number 2, so the reader meets a repeated
    // sequence.
    const std::string first = Short16(7) + Int(1) + body("snapshot");
    const std::string second = Short16(7) + Int(2) + body(std::string(40, '\0'));
    Seed("MsgChannel", "reliable_twice", Framed({first, first, second}));

    const std::string big = body(std::string(3000, 'x'));
    std::vector<std::string> fragments;
    // Ends with the first piece shorter than FRAGMENT_SIZE, which is how the last one is told from
    // the others. If the body is an exact multiple of that size, one more piece of length 0 is
    // sent; start then equals the size of the body, which substr accepts. The pieces share the
    // sequence number 3 with the fragment bit set.
    for (int start = 0;; start += koMsgChannel::FRAGMENT_SIZE) {
        const int length = std::min(koMsgChannel::FRAGMENT_SIZE, static_cast<int>(big.size()) - start);
        fragments.push_back(Short16(7) + Int(3 | koMsgChannel::FRAGMENT_BIT) + Short16(start) +
                            Short16(length) +
                            big.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
        if (length < koMsgChannel::FRAGMENT_SIZE)
            break;
    }
    Seed("MsgChannel", "fragments", Framed(fragments));
}

// Cache files written by the engine's own builder and writer: a 2D image with
// its mip chain, a compressed cube and an odd-sized DXT5 level.
void BinaryImageSeeds(koTestServices& services) {
    std::vector<byte> pixels(16 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = static_cast<byte>(i * 11);
    }
    // The time stamp is a constant, so the cache file does not depend on when the tool runs. The
    // image makes its own file name, which is asked for after writing to find the bytes in the
    // file map.
    const auto write = [&](const char* seed, koBinaryImage& im) {
        im.WriteGeneratedFile(0x12345678);
        koStr file;
        im.MakeGeneratedFileName(file);
        Seed("BinaryImage", seed, services.files.files[file.c_str()]);
    };
    {
        koBinaryImage im("seed_rgba");
        textureFormat_t format = FORMAT_RGBA8;
        textureColor_t color = COLOR_DEFAULT;
        // Five levels are the full chain for 16 x 8: the longer side goes 16, 8, 4, 2, 1. The cube
        // below has sides of 8 and therefore four.
        im.Load2DFromMemory(16, 8, pixels.data(), 5, format, color, false);
        write("rgba_mips", im);
    }
    {
        koBinaryImage im("seed_cube");
        textureFormat_t format = FORMAT_DXT1;
        const byte* faces[6];
        // The six faces share one picture. A face of 8 x 8 needs 256 bytes, and the buffer has
        // 512.
        for (const byte*& face : faces) {
            face = pixels.data();
        }
        im.LoadCubeFromMemory(8, faces, 4, format, false);
        write("dxt1_cube", im);
    }
    {
        koBinaryImage im("seed_dxt5");
        textureFormat_t format = FORMAT_DXT5;
        textureColor_t color = COLOR_DEFAULT;
        im.Load2DFromMemory(6, 6, pixels.data(), 1, format, color, false);
        write("dxt5_odd", im);
    }
}

// ---- server packets --------------------------------------------------------------------

std::string MsgBytes(const koBitMsg& msg) {
    // Copies the message, so the caller can rewind and refill the same buffer afterwards without
    // changing a packet it has already taken.
    return std::string(reinterpret_cast<const char*>(msg.GetReadData()),
                       static_cast<size_t>(msg.GetCurSize()));
}

// Packets as AsyncServerFuzz reads them; the connected client's identifier is 7.
void AsyncServerSeeds() {
    static byte buffer[koMsgChannel::MAX_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));

    Net_BeginConnectionless(msg, "challenge");
    msg.WriteLong(9);
    const std::string challenge = MsgBytes(msg);
    // The packets of this function are built one after another in a single buffer. Rewinding must
    // come after MsgBytes has copied the previous packet and before the next begins, or the new
    // fields would follow the old ones.
    msg.RewindWrite();
    Net_BeginConnectionless(msg, "connect");
    msg.WriteLong(ASYNC_PROTOCOL_VERSION);
    msg.WriteShort(ASYNC_OS_ID);
    msg.WriteLong(0);
    // This value and the 9 behind it come again, in the same order, in the download request below.
    // The 9 is also what the challenge packet carries, so a change to one of them belongs in the
    // others as well.
    msg.WriteLong(0x12345678);
    msg.WriteShort(9);
    msg.WriteLong(0);
    msg.WriteString("guid");
    msg.WriteString("password");
    msg.WriteShort(0);
    const std::string connect = MsgBytes(msg);
    msg.RewindWrite();
    Net_BeginConnectionless(msg, "getInfo");
    msg.WriteLong(1);
    const std::string info = MsgBytes(msg);
    Seed("AsyncServer", "handshake", Framed({challenge, connect, info}));

    msg.RewindWrite();
    Net_BeginConnectionless(msg, "downloadRequest");
    msg.WriteLong(0x12345678);
    msg.WriteShort(9);
    msg.WriteLong(1);
    for (int i = 0; i < 200; i++) {
        msg.WriteLong(i);
    }
    msg.WriteLong(0);
    Seed("AsyncServer", "download_request", Framed({challenge, MsgBytes(msg)}));

    // A client channel message: user commands, then a reliable disconnect.
    netadr_t peer = {};
    peer.type = NA_LOOPBACK;
    auto channel = std::make_unique<koMsgChannel>();
    channel->Init(peer, 7);
    static byte bodyBuffer[koMsgChannel::MAX_MESSAGE_SIZE];
    // The decoded body: acknowledgement, reliable records, a 0, the unreliable message.
    auto body = [&](const std::string& reliable, const koBitMsg& unreliable) {
        static byte plainBuffer[koMsgChannel::MAX_MESSAGE_SIZE];
        koBitMsg plain;
        plain.Init(plainBuffer, sizeof(plainBuffer));
        plain.WriteLong(0);
        // An empty reliable string writes no record at all, and the 0 that ends the records
        // follows directly. A record with length 0 would be taken for that end.
        if (!reliable.empty()) {
            plain.WriteShort(static_cast<int>(reliable.size()));
            plain.WriteLong(1);
            plain.WriteData(reliable.data(), static_cast<int>(reliable.size()));
        }
        plain.WriteShort(0);
        plain.WriteData(unreliable.GetReadData(), unreliable.GetCurSize());
        koBitMsg out;
        out.Init(bodyBuffer, sizeof(bodyBuffer));
        channel->WriteMessageData(out, plain);
        return std::string(reinterpret_cast<const char*>(bodyBuffer), static_cast<size_t>(out.GetCurSize()));
    };
    msg.RewindWrite();
    // The fields after the message kind are those of the usercmds helper in AdmittedClientSeeds: a
    // 16-bit 16, the newest frame number, 100, and the count of commands, 2, with the first
    // command's time of 1600 behind them.
    msg.WriteLong(0);
    msg.WriteLong(5);
    msg.WriteLong(0);
    msg.WriteByte(CLIENT_UNRELIABLE_MESSAGE_USERCMD);
    msg.WriteShort(16);
    msg.WriteLong(100);
    msg.WriteByte(2);
    msg.WriteLong(1600);
    msg.WriteData("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15);
    msg.WriteBits(0, 15);
    // Identifier 7 is the one the channel was made with. This packet has sequence 1 and the
    // leaving packet 2, so the commands are handled before the client disconnects.
    const std::string usercmds = Short16(7) + Int(1) + body("", msg);
    msg.RewindWrite();
    msg.WriteLong(1);
    msg.WriteLong(5);
    msg.WriteLong(0);
    msg.WriteByte(CLIENT_UNRELIABLE_MESSAGE_EMPTY);
    const std::string leaving = Short16(7) + Int(2) + body(Char(CLIENT_RELIABLE_MESSAGE_DISCONNECT), msg);
    Seed("AsyncServer", "usercmds_then_disconnect", Framed({usercmds, leaving}));
}

// Records as AdmittedClientFuzz reads them: a kind, a 16-bit length, the bytes.
std::string Admitted(int kind, const std::string& bytes) {
    // The length is kept in 16 bits, so a record holds fewer than 65536 bytes. Several records can
    // be joined by adding the strings. In the seeds below kind 1 carries unreliable messages, 2
    // reliable ones, 3 packets outside a connection and 0 a raw body.
    return Char(kind) + Short16(static_cast<int>(bytes.size())) + bytes;
}

void AdmittedClientSeeds() {
    // One user command written whole: time, buttons, mouse, moves, angles.
    const std::string command = Int(1600) + std::string(17, '\0');
    auto usercmds = [&](int newest, int count) {
        std::string out = Char(CLIENT_UNRELIABLE_MESSAGE_USERCMD) + Short16(16) + Int(newest) + Char(count);
        for (int i = 0; i < count; i++) {
            out += command;
        }
        return out;
    };
    Seed("AdmittedClient", "usercmds", Admitted(1, usercmds(101, 2)));
    // These once hung the server or overflowed its frame and time arithmetic.
    Seed("AdmittedClient", "usercmd_newest_max", Admitted(1, usercmds(0x7fffffff, 1)));
    // 0x80000000 becomes the smallest int. With eleven commands, the frame number of the oldest is
    // ten less than the newest, which lies below what an int can hold.
    Seed("AdmittedClient", "usercmd_newest_min", Admitted(1, usercmds(static_cast<int>(0x80000000u), 11)));
    Seed("AdmittedClient", "usercmd_time_min",
         Admitted(1, Char(CLIENT_UNRELIABLE_MESSAGE_USERCMD) + Short16(0) + Int(101) + Char(1) +
                         Int(static_cast<int>(0x80000000u)) + std::string(17, '\0')));
    Seed("AdmittedClient", "ping_far",
         Admitted(1, Char(CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE) + Int(static_cast<int>(0x80000000u))));
    Seed("AdmittedClient", "raw_unreliable", Admitted(0, Int(0) + Int(5) + Int(0) + Char(0)));
    // The zeros are added as characters, since a "\0" literal would add nothing to the string. The
    // pair is the key, its closing zero, 9000 bytes of value and another zero; the two further
    // zeros in the seed are an empty key and value that end the list. The record is sent twice.
    const std::string longName = std::string("ui_name") + '\0' + std::string(9000, 'x') + '\0';
    Seed("AdmittedClient", "user_info_large",
         Admitted(2, Char(CLIENT_RELIABLE_MESSAGE_CLIENTINFO) + longName + '\0' + '\0') +
             Admitted(2, Char(CLIENT_RELIABLE_MESSAGE_CLIENTINFO) + longName + '\0' + '\0'));
    Seed("AdmittedClient", "disconnect",
         Admitted(2, Char(CLIENT_RELIABLE_MESSAGE_DISCONNECT) + "disconnect"));
    // The second packet stops after 0x12345678. The complete connect packet in AsyncServerSeeds
    // goes on with an identifier, a rate and two strings.
    Seed("AdmittedClient", "challenge_then_short_connect",
         Admitted(3, std::string("challenge") + '\0' + Int(7)) +
             Admitted(3, std::string("connect") + '\0' + Int(ASYNC_PROTOCOL_VERSION) + Short16(0) + Int(0) +
                             Int(0x12345678)));
    Seed("AdmittedClient", "get_info", Admitted(3, std::string("getInfo") + '\0' + Int(1)));
    // Text compresses to more than it was: the longest reliable message of
    // it no longer fits a packet of the message's own size.
    Seed("AdmittedClient", "reliable_expands_when_compressed",
         Admitted(2, std::string(MAX_ASYNC_MESSAGE_SIZE - 64, 'x')));
}

// ---- render demo records ------------------------------------------------------------

void RenderDemoSeeds(koTestServices& services) {
    // Set here because DemoSeeds leaves the variable at another value, and the records below are
    // to be plain bytes in the seed.
    localCVarSystem.SetCVarInteger("com_compressDemos", 0);
    const koVec3 zero(0, 0, 0);
    // Writes a vertex in the order the reader takes it: position, texture coordinates, three more
    // vectors and four colour bytes, 60 bytes in all. The texture coordinates are the position as
    // a share of a 640 x 480 screen.
    auto vertex = [&](koDemoFile& demo, float x, float y) {
        demo.WriteVec3(koVec3(x, y, 0));
        demo.WriteVec2(koVec2(x / 640, y / 480));
        demo.WriteVec3(zero);
        demo.WriteVec3(zero);
        demo.WriteVec3(zero);
        for (int c = 0; c < 4; c++) {
            demo.WriteUnsignedChar(255);
        }
    };
    {
        koDemoFile demo;
        demo.OpenForWriting("g.demo");
        demo.WriteInt(4);
        vertex(demo, 0, 0);
        vertex(demo, 10, 0);
        vertex(demo, 10, 10);
        vertex(demo, 0, 10);
        demo.WriteInt(6);
        // Two triangles, 3 0 2 and 2 0 1, on the four vertices before them. Index counts are
        // multiples of three, and the numbers stay below the vertex count.
        for (int i : {3, 0, 2, 2, 0, 1}) {
            demo.WriteInt(i);
        }
        demo.WriteInt(1);
        demo.WriteInt(0);
        for (int c = 0; c < 4; c++) {
            demo.WriteFloat(1.0f);
        }
        // The pairs 0, 4 and 0, 6 cover the four vertices and six indices written above, so they
        // must follow if the quad is changed. The material name ends the surface.
        demo.WriteInt(0);
        demo.WriteInt(4);
        demo.WriteInt(0);
        demo.WriteInt(6);
        demo.WriteHashString("_default");
    }
    Seed("RenderDemo", "gui_quad", Char(0) + services.files.files["g.demo"]);
    {
        koDemoFile demo;
        demo.OpenForWriting("m.demo");
        demo.WriteHashString("models/tri.ase");
        demo.WriteInt(1);
        demo.WriteHashString("_default");
        // In a model the indices come before the vertices, the other way round than in the GUI
        // record above.
        demo.WriteInt(3);
        for (int i : {0, 1, 2}) {
            demo.WriteInt(i);
        }
        demo.WriteInt(3);
        vertex(demo, 0, 0);
        vertex(demo, 10, 0);
        vertex(demo, 0, 10);
    }
    Seed("RenderDemo", "model_triangle", Char(1) + services.files.files["m.demo"]);
    {
        // A world's records as its own writers make them: a map load, a
        // closed door, an entity with two joints, a light, a view and the
        // end of the frame.
        koDemoFile demo;
        demo.OpenForWriting("w.demo");
        koRenderWorldLocal world;
        world.mapName = "maps/fuzz";
        // The world's writers find their demo file through the session, so both pointers have to
        // be set before the first of them is called. WritePortalState is given the file directly.
        sessLocal.renderWorld = &world;
        sessLocal.recordingDemo = &demo;
        world.WriteLoadMap();
        koRenderWorldLocal::WritePortalState(&demo, 1, 1);
        koRenderModelStatic model;
        model.InitEmpty("_DEFAULT");
        koJointMat joints[2];
        for (koJointMat& j : joints) {
            j.SetRotation(mat3_identity);
            j.SetTranslation(koVec3(1, 2, 3));
        }
        renderEntity_s ent = {};
        // The record is written from pointers to the local model and joints, so both must stay
        // alive until WriteRenderEntity has returned. numJoints has to match the length of the
        // array.
        ent.model = &model;
        ent.axis.Identity();
        ent.numJoints = 2;
        ent.joints = joints;
        world.WriteRenderEntity(0, &ent);
        renderLight_s light = {};
        light.axis.Identity();
        light.pointLight = true;
        light.lightRadius.Set(100, 100, 100);
        world.WriteRenderLight(0, &light);
        world.WriteFreeEntity(0);
        renderView_s view = {};
        view.width = 640;
        view.height = 480;
        view.fovX = view.fovY = 90.0f;
        view.viewAxis.Identity();
        world.WriteRenderView(&view);
        // A record of the render system begins with 1, and the command follows; the captures in
        // the next block have the same form.
        demo.WriteInt(1);
        demo.WriteInt(DC_END_FRAME);
        // The world and the demo are local to this block. The session's pointers are cleared
        // first, so that nothing reaches either of them through the session once they are
        // destroyed.
        sessLocal.recordingDemo = nullptr;
        sessLocal.renderWorld = nullptr;
    }
    Seed("RenderDemo", "world_records", Char(2) + services.files.files["w.demo"]);
    {
        // Captures into more images than a demo may make.
        koDemoFile demo;
        demo.OpenForWriting("c.demo");
        // Each capture goes to a name of its own, c0 to c33, which makes 34 different images.
        // Repeated names would not raise the number.
        for (int i = 0; i < 34; i++) {
            demo.WriteInt(1);
            demo.WriteInt(DC_CAPTURE_RENDER);
            demo.WriteHashString(va("c%d", i));
        }
        demo.WriteInt(1);
        demo.WriteInt(DC_END_FRAME);
    }
    Seed("RenderDemo", "many_captures", Char(2) + services.files.files["c.demo"]);
}
// LightWave objects of both forms: layers, tags, polygons, maps, surfaces
// with texture and shader blocks, clips and envelopes.
void LwoSeeds() {
    koLwoBytes points;
    const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    for (const auto& v : p) {
        points.F4(v[0]).F4(v[1]).F4(v[2]);
    }
    koLwoBytes header;
    header.S0("\x80").Sub("CHAN", koLwoBytes().ID("COLR")).Sub("OPAC", koLwoBytes().U2(0).F4(1).VX(0));
    koLwoBytes imap;
    // The block header is a sub-chunk with its own length, taken here from the bytes built before.
    // IMAP and GRAD use the same header contents, so one change reaches both.
    imap.ID("IMAP").U2(static_cast<int>(header.b.size())).Raw(header.b);
    imap.Sub("TMAP",
             koLwoBytes().Sub("SIZE", koLwoBytes().F4(1).F4(1).F4(1).VX(0)).Sub("CSYS", koLwoBytes().U2(0)))
        .Sub("PROJ", koLwoBytes().U2(1))
        .Sub("IMAG", koLwoBytes().VX(1));
    koLwoBytes grad;
    grad.ID("GRAD").U2(static_cast<int>(header.b.size())).Raw(header.b);
    grad.Sub("FKEY", koLwoBytes().F4(0).F4(1).F4(1).F4(1).F4(1)).Sub("IKEY", koLwoBytes().U2(0));
    koLwoBytes shader;
    shader.ID("SHDR")
        .U2(8)
        .S0("\x80")
        .Sub("ENAB", koLwoBytes().U2(1))
        .Sub("FUNC", koLwoBytes().S0("s").U2(7));
    koLwoBytes surf;
    surf.S0("skin")
        .S0("")
        .Sub("COLR", koLwoBytes().F4(1).F4(0.5f).F4(0).VX(0))
        .Sub("SMAN", koLwoBytes().F4(1))
        .Sub("BLOK", imap)
        .Sub("BLOK", grad)
        .Sub("BLOK", shader);
    koLwoBytes env;
    env.VX(1)
        .Sub("KEY ", koLwoBytes().F4(0).F4(0))
        .Sub("SPAN", koLwoBytes().ID("TCB ").F4(0).F4(0).F4(0))
        .Sub("KEY ", koLwoBytes().F4(1).F4(2))
        .Sub("SPAN", koLwoBytes().ID("BEZ2").F4(-0.3f).F4(0).F4(0.3f).F4(0))
        .Sub("POST", koLwoBytes().U2(3));
    koLwoBytes clip;
    // The clip has number 1, which is what the image entry of the texture block refers to.
    clip.U4(1).Sub("STIL", koLwoBytes().S0("images/a.tga")).Sub("GAMM", koLwoBytes().F4(2).VX(0));
    koLwoBytes chunks;
    // Order matters in this form. Polygons refer to the points of the chunk before them, and the
    // tag and map chunks refer to the polygons and points already read. The polygons are a
    // triangle 0 1 2 and a quad 0 1 3 2; polygon 0 gets tag 0, "skin", which has a surface below,
    // and polygon 1 gets tag 1, "metal", which has none.
    chunks.Chunk("TAGS", koLwoBytes().S0("skin").S0("metal"))
        .Chunk("LAYR", koLwoBytes().U2(0).U2(0).F4(0).F4(0).F4(0).S0("one"))
        .Chunk("PNTS", points)
        .Chunk("POLS", koLwoBytes().ID("FACE").U2(3).VX(0).VX(1).VX(2).U2(4).VX(0).VX(1).VX(3).VX(2))
        .Chunk("PTAG", koLwoBytes().ID("SURF").VX(0).VX(0).VX(1).VX(1))
        .Chunk("PTAG", koLwoBytes().ID("SMGP").VX(0).VX(1))
        .Chunk("VMAP", koLwoBytes().ID("TXUV").U2(2).S0("uv").VX(0).F4(0).F4(1).VX(1).F4(1).F4(1))
        .Chunk("VMAD", koLwoBytes().ID("RGBA").U2(4).S0("c").VX(2).VX(0).F4(1).F4(0).F4(0).F4(1))
        .Chunk("ENVL", env)
        .Chunk("CLIP", clip)
        .Chunk("SURF", surf)
        .Chunk("LAYR", koLwoBytes().U2(1).U2(0).F4(0).F4(0).F4(0).S0("").U2(0))
        .Chunk("PNTS", points);
    Seed("Lwo", "lwo2_object", koLwoBytes::Form("LWO2", chunks));
    // An envelope repeating over an infinite key range wraps times into NaN.
    koLwoBytes endless;
    endless.VX(1)
        .Sub("KEY ", koLwoBytes().F4(0).F4(0))
        .Sub("KEY ", koLwoBytes().F4(std::numeric_limits<float>::infinity()).F4(2))
        .Sub("PRE ", koLwoBytes().U2(2));
    Seed("Lwo", "envelope_endless_repeat",
         koLwoBytes::Form("LWO2", koLwoBytes()
                                      .Chunk("LAYR", koLwoBytes().U2(0).U2(0).F4(0).F4(0).F4(0).S0("one"))
                                      .Chunk("PNTS", points)
                                      .Chunk("ENVL", endless)));

    koLwoBytes old;
    // The polygon list is a triangle 0 1 2 whose surface number 0xFFFE is -2 as a signed value.
    // The sign says that detail polygons follow, and the surface is number 2, "b". Then comes
    // their count, 1, and the detail triangle 0 3 1 with surface 1, "a".
    old.Chunk("SRFS", koLwoBytes().S0("a").S0("b"))
        .Chunk("PNTS", points)
        .Chunk("POLS", koLwoBytes().U2(3).U2(0).U2(1).U2(2).U2(0xFFFE).U2(1).U2(3).U2(0).U2(3).U2(1).U2(1))
        .Chunk("SURF", koLwoBytes()
                           .S0("b")
                           .Sub("COLR", koLwoBytes().U1(255).U1(0).U1(0).U1(0))
                           .Sub("FLAG", koLwoBytes().U2(0x104))
                           .Sub("CTEX", koLwoBytes().S0("Cylindrical Image Map"))
                           .Sub("TVEL", koLwoBytes().F4(1).F4(0).F4(0))
                           .Sub("TIMG", koLwoBytes().S0("pic (sequence)"))
                           .Sub("SHDR", koLwoBytes().S0("shader"))
                           .Sub("SDAT", koLwoBytes().U2(1)));
    Seed("Lwo", "lwob_object", koLwoBytes::Form("LWOB", old));

    // Many polygons on three points: a tag of its own for each (default
    // surfaces), or one smoothed surface for all, half of them turned over.
    const int many = 2000;
    koLwoBytes tags, pols, ownTag, oneTag;
    pols.ID("FACE");
    ownTag.ID("SURF");
    oneTag.ID("SURF");
    // Even triangles run 0 1 2 and odd ones 0 2 1, so neighbours face opposite ways on the same
    // three points. The two tag lists are filled side by side: one gives polygon i the tag i, the
    // other gives all of them tag 0, which is "t0", the name of the surface in the second object.
    for (int i = 0; i < many; i++) {
        tags.S0("t" + std::to_string(i));
        pols.U2(3).VX(0).VX(i % 2 ? 2 : 1).VX(i % 2 ? 1 : 2);
        ownTag.VX(i).VX(i);
        oneTag.VX(i).VX(0);
    }
    const koLwoBytes layer = koLwoBytes().U2(0).U2(0).F4(0).F4(0).F4(0).S0("");
    Seed("Lwo", "tag_per_polygon",
         koLwoBytes::Form("LWO2", koLwoBytes()
                                      .Chunk("TAGS", tags)
                                      .Chunk("LAYR", layer)
                                      .Chunk("PNTS", points)
                                      .Chunk("POLS", pols)
                                      .Chunk("PTAG", ownTag)));
    Seed("Lwo", "shared_corners",
         koLwoBytes::Form(
             "LWO2", koLwoBytes()
                         .Chunk("TAGS", tags)
                         .Chunk("LAYR", layer)
                         .Chunk("PNTS", points)
                         .Chunk("POLS", pols)
                         .Chunk("PTAG", oneTag)
                         .Chunk("SURF", koLwoBytes().S0("t0").S0("").Sub("SMAN", koLwoBytes().F4(1.5f)))));
}
// ---- height fields ----------------------------------------------------------------

// A 3 x 3 grid of big-endian floats, and sizes that are no square grid.
void HeightFieldSeeds() {
    std::string grid;
    // The height depends on the column, so each row is 0, 2.5, 5. The bits are sent highest byte
    // first: 2.5 is 0x40200000 and becomes 40 20 00 00.
    for (int i = 0; i < 9; i++) {
        const float height = static_cast<float>(i % 3) * 2.5f;
        uint32_t bits;
        std::memcpy(&bits, &height, 4);
        for (int shift = 24; shift >= 0; shift -= 8) {
            grid += Char(static_cast<int>((bits >> shift) & 0xff));
        }
    }
    Seed("HeightField", "grid_3x3.flt", grid);
    // The grid is 36 bytes, nine floats. One more byte makes 37, which is no whole number of
    // floats, and the first 20 bytes are five floats, which form no square.
    Seed("HeightField", "grid_and_a_byte.flt", grid + Char(0));
    Seed("HeightField", "five_floats.flt", grid.substr(0, 20));
}

// ---- frame-animated models ----------------------------------------------------

// A two-frame MD3 of one triangle, and the same file with a triangle index
// past its vertices.
void MD3Seeds() {
    // Copies the float in the host's byte order, while Int writes the low byte first on any host.
    // The two agree on little-endian machines.
    auto floatBytes = [](float f) {
        std::string out(4, '\0');
        std::memcpy(&out[0], &f, 4);
        return out;
    };
    // Fixed-size text field, filled up with zeros. A text longer than the field would be cut,
    // without a closing zero.
    auto name = [](const char* text, size_t size) {
        std::string out(text);
        out.resize(size, '\0');
        return out;
    };
    // One surface; `shaderPad` moves its shader record off an 8-byte boundary.
    const auto md3 = [&](int numVerts, int numTris, int shaderPad) {
        const int numFrames = 2;
        std::string surface = Int(0x33504449) + name("Torso_0", 64) + Int(0) + Int(numFrames) + Int(1) +
                              Int(numVerts) + Int(numTris);
        // The offsets count from the start of the surface, and the data below must be appended in
        // the same order: padding, shader, triangles, texture coordinates, positions. The surface
        // header is 108 bytes. With three vertices, one triangle and no padding, the shader is at
        // 108, the triangles at 180, the texture coordinates at 192, the positions at 216 and the
        // end at 264.
        const int ofsShaders = 108 + shaderPad;
        const int ofsTris = ofsShaders + 72;
        const int ofsSt = ofsTris + numTris * 12;
        const int ofsXyz = ofsSt + numVerts * 8;
        const int ofsEnd = ofsXyz + numFrames * numVerts * 8;
        surface += Int(ofsTris) + Int(ofsShaders) + Int(ofsSt) + Int(ofsXyz) + Int(ofsEnd);
        surface += std::string(size_t(shaderPad), '\0') + name("textures/a", 72);
        for (int t = 0; t < numTris; t++) {
            surface += Int(0) + Int(1) + Int(2);
        }
        for (int v = 0; v < numVerts; v++) {
            surface += floatBytes(v * 0.5f) + floatBytes(1.0f - v * 0.5f);
        }
        for (int v = 0; v < numFrames * numVerts; v++) {
            for (int k = 0; k < 4; k++) {
                const int value = (v * 37 + k * 11) * 8;
                surface += Char(value & 0xff) + Char((value >> 8) & 0xff);
            }
        }
        std::string frames;
        for (int f = 0; f < numFrames; f++) {
            // A frame is two corners of its bounds, an origin and a radius, ten floats or 40
            // bytes, and a 16-byte name. That makes 56 bytes, so the two frames take 112 and the
            // surface starts at 108 + 112 = 220.
            for (float v : {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 2.0f}) {
                frames += floatBytes(v);
            }
            frames += name("frame", 16);
        }
        const int ofsFrames = 108;
        const int ofsSurfaces = ofsFrames + static_cast<int>(frames.size());
        const int end = ofsSurfaces + static_cast<int>(surface.size());
        const std::string header = Int(0x33504449) + Int(15) + name("seed", 64) + Int(0) + Int(numFrames) +
                                   Int(0) + Int(1) + Int(0) + Int(ofsFrames) + Int(ofsSurfaces) +
                                   Int(ofsSurfaces) + Int(end);
        return header + frames + surface;
    };
    const std::string file = md3(3, 1, 0);
    Seed("MD3", "triangle.md3", file);
    Seed("MD3", "no_vertices_or_triangles.md3", md3(0, 0, 0));
    Seed("MD3", "shader_on_4_bytes.md3", md3(3, 1, 4));
    const int ofsTris = 108 + 72;
    const int ofsSurfaces = 108 + 2 * 56;
    std::string bad = file;
    // The third index of the first triangle is 8 bytes into the triangle data, at 220 + 180 + 8 =
    // 408 in the file. It becomes 7, where the surface has vertices 0 to 2. The two offsets above
    // repeat the layout of the md3 helper and must change with it.
    bad.replace(ofsSurfaces + ofsTris + 8, 4, Int(7));
    Seed("MD3", "bad_index.md3", bad);
    // The shader record over the surface header, its material field on the
    // frame count: the loader once wrote a pointer there and read frames past
    // the positions.
    std::string overlap = file;
    // 92 is the place of the shader offset in the surface header. With 8 in it, the field behind
    // the 64-byte shader name falls on 8 + 64 = 72, where the header keeps its frame count.
    overlap.replace(ofsSurfaces + 92, 4, Int(8));
    Seed("MD3", "shader_over_surface_header.md3", overlap);
}

// GuiSaveRecordFuzz: byte 0 even for a version-17 record, odd for 16.
void GuiSaveRecordSeeds(koTestServices& services) {
    koGuiTestBed bed;
    koUserInterfaceManagerLocal manager;
    manager.Init();
    // The target loads this same definition before it reads a seed, since a save record has values
    // for the windows of one particular tree. A record made from another tree would not line up
    // with it.
    services.files.files[kGuiSaveRecordPath] = kGuiSaveRecordDefinition;
    koUserInterface* ui = manager.FindGui(kGuiSaveRecordPath, true, true, false);
    // The two state names are those the definition binds to the title's text and visibility, and
    // "Show" is its named event. They are set and run before saving, so that the record has more
    // in it than the starting values.
    ui->SetStateString("title", "Saved");
    ui->SetStateString("show", "1");
    ui->StateChanged(100);
    ui->Activate(true, 100);
    ui->HandleNamedEvent("Show");
    koTestFile f("record", "", true);
    ui->WriteToSaveGame(&f);
    Seed("GuiSaveRecord", "menu", Char(0) + f.data);
    // A record whose title is drawn with a huge scale from a rectangle far out.
    drawWin_t* title = ui->GetDesktop()->FindChildByName("title");
    if (title != nullptr && title->win != nullptr) {
        // Changes the live window, and nothing sets it back. The cursor record further down is
        // made from the same GUI and so carries these values too.
        title->win->rect = koRectangle(1e32f, -1e32f, 1e32f, 1e32f);
        title->win->textScale = 1e32f;
        title->win->textAlign = koDeviceContext::ALIGN_RIGHT;
        koTestFile huge("record", "", true);
        ui->WriteToSaveGame(&huge);
        Seed("GuiSaveRecord", "huge_text", Char(0) + huge.data);
    }
    // A cursor far off the screen, which the redraw once truncated to int.
    ui->SetCursor(123.5f, 77.25f);
    koTestFile cursor("record", "", true);
    ui->WriteToSaveGame(&cursor);
    const float at[2] = {123.5f, 77.25f};
    // Finds the cursor in the record by its value, so its offset need not be known here. Both
    // numbers are exact as floats and unusual enough to look for, and the search needs them side
    // by side. If they are not found, the seed is left out.
    const size_t pos = cursor.data.find(std::string(reinterpret_cast<const char*>(at), 8));
    if (pos != std::string::npos) {
        const float far[2] = {-6.6e35f, 6.6e35f};
        // Eight bytes replace eight, so everything behind the cursor stays where it was.
        cursor.data.replace(pos, 8, std::string(reinterpret_cast<const char*>(far), 8));
        Seed("GuiSaveRecord", "far_cursor", Char(0) + cursor.data);
    }
    manager.Shutdown();
}
// Save records of the three arcade games, each in a state with entities in
// flight; the first byte picks the game.
std::string GameSave(koWindow* game) {
    koTestFile file("save", "", true);
    game->WriteToSaveGame(&file);
    return file.data;
}

void GameSaveSeeds() {
    koGuiTestBed bed(640, 480);
    bed.SetTime(1000);
    bed.ui.SetCursorPos(320.0f, 240.0f);
    {
        koGameBearShootWindow game(&bed.dc, &bed.ui);
        // The flag is a request that the game takes up in its next Draw, which also advances the
        // game. The first Draw therefore starts it, and the frames after onFire put the shot in
        // flight before the state is saved.
        game.onNewGame = true;
        game.Draw(0, 0.0f, 0.0f);
        game.onFire = true;
        for (int i = 0; i < 10; i++) {
            game.Draw(0, 0.0f, 0.0f);
        }
        Seed("GameSave", "bearshoot", Char(0) + GameSave(&game));
    }
    {
        koGameBustOutWindow game(&bed.dc, &bed.ui);
        game.onNewGame = true;
        game.Draw(0, 0.0f, 0.0f);
        game.LaunchBall();
        BOBrick source;
        source.x = 100.0f;
        source.y = 100.0f;
        source.powerupKind = 2;
        game.CreatePowerup(&source);
        // A brick laid by hand: the seeds carry no board images.
        BOEntity* picture = new BOEntity(&game);
        // The brick is added to the board by hand, so bricksLeft has to be set to match it. Draw
        // works with both.
        game.board[0].Append(new BOBrick(picture, 11.0f, 24.0f, 68.0f, 21.0f));
        game.bricksLeft = 1;
        for (int i = 0; i < 5; i++) {
            game.Draw(0, 0.0f, 0.0f);
        }
        Seed("GameSave", "bustout", Char(1) + GameSave(&game));
    }
    {
        koGameSSDWindow game(&bed.dc, &bed.ui);
        // The level, asteroid, astronaut, powerup and weapon lists get one entry each, and the two
        // counts must agree with them. They have to be filled before beginLevel is set, because
        // the next Draw starts the level from them.
        game.levelCount = 1;
        game.levelData.Append(SSDLevelData{10.0f, 2});
        game.asteroidData.Append(SSDAsteroidData{100, 200, 50, 100, 0.1f, 0.5f, 100, 200, 3, 10, 100});
        game.astronautData.Append(SSDAstronautData{100, 200, 0.1f, 0.2f, 300, 500, 1, 500, -1000});
        game.powerupData.Append(SSDPowerupData{100, 200, 0.1f, 0.2f, 400, 800});
        game.weaponCount = 1;
        game.weaponData.Append(SSDWeaponData{1000.0f, 1, 20});
        game.beginLevel = true;
        for (int i = 0; i < 30; i++) {
            game.Draw(0, 0.0f, 0.0f);
        }
        game.FireWeapon(187);
        game.Draw(0, 0.0f, 0.0f);
        Seed("GameSave", "ssd", Char(2) + GameSave(&game));
        // One shot with INT_MIN hits makes a ratio that is beyond an int once it is turned into
        // percent. The astronaut counts are INT_MAX and 1 - INT_MAX, so their sum is just 1 and
        // the saved share comes out huge in the same way.
        game.gameStats.levelStats.shots = 1;
        game.gameStats.levelStats.hits = INT_MIN;
        game.gameStats.levelStats.astronautsSaved = INT_MAX;
        game.gameStats.levelStats.astronautsKilled = 1 - INT_MAX;
        Seed("GameSave", "ssd_counts_past_int_percent", Char(2) + GameSave(&game));
        game.ResetGameStats();
    }
}

// A save's header and a command demo, as the session writes them.
std::string SessionString(const std::string& text) {
    // A 32-bit length and the characters, with no closing zero. "Tarnwick" becomes 08 00 00 00 and
    // its eight letters.
    return Int(static_cast<int>(text.size())) + text;
}

void SessionSeeds() {
    koTestFile infos("infos", "", true);
    // One dictionary is written for each of the MAX_ASYNC_CLIENTS places, empty ones too, since
    // they stand in the file one after another without numbers. The first alone has values.
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        koDict info;
        if (i == 0) {
            info.Set("health", "100");
            info.Set("weapon", "pistol");
        }
        info.WriteToFileHandle(&infos);
    }
    const std::string header = SessionString("Tarnwick") + Int(114) + SessionString("maps/sample_room");
    Seed("SaveHeader", "sample_room", header + infos.data);
    Seed("SaveHeader", "unsafe_map_name",
         SessionString("Tarnwick") + Int(114) + SessionString("../../etc/map") + infos.data);
    Seed("SaveHeader", "cut_in_persistent_info", header + infos.data.substr(0, infos.data.size() / 2));

    // The demo writer takes its data from the session, so the global one is filled in for this and
    // cleared again at the end of the function.
    koSessionLocal& session = sessLocal;
    session.spawnData.serverInfo.Set("si_map", "maps/sample_room");
    session.spawnData.serverInfo.Set("si_gameType", "singleplayer");
    session.spawnData.userInfo[0].Set("ui_name", "Player");
    session.spawnData.persistentInfo[0].Set("health", "100");
    // Must be the number of log entries filled in below. The moves are 0, 40 and 80, which fit the
    // signed byte they are stored in.
    session.commandLogCount = 3;
    for (int i = 0; i < 3; i++) {
        session.commandLog[i] = {};
        session.commandLog[i].cmd.forwardMove = static_cast<int8_t>(i * 40);
        session.commandLog[i].consistencyValue = i * 7;
    }
    koTestFile demo("demo", "", true);
    session.SaveCmdDemoToFile(&demo);
    Seed("CmdDemo", "three_tics", demo.data);
    // Changes the map name and leaves the rest of the session as it was, so this demo and the
    // first differ in that one value.
    session.spawnData.serverInfo.Set("si_map", "/etc/passwd");
    koTestFile unsafe("unsafe", "", true);
    session.SaveCmdDemoToFile(&unsafe);
    Seed("CmdDemo", "unsafe_map_name", unsafe.data);
    Seed("CmdDemo", "cut_in_header", demo.data.substr(0, demo.data.size() / 3));
    session.spawnData.serverInfo.Clear();
    session.spawnData.userInfo[0].Clear();
    session.spawnData.persistentInfo[0].Clear();
    session.commandLogCount = 0;
}

// Glyph files of both forms from the generated glyph set, and one older
// form whose every name runs to the end of its field.
void FontFileSeeds() {
    Seed("FontFile", "float_tables", Char(0) + koFontFiles::FontDatBytes(24));
    Seed("FontFile", "older_form", Char(1) + koFontFiles::FontImageBytes(12));
    Seed("FontFile", "mixed", Char(3) + koFontFiles::FontImageBytes(48));
    std::string unterminated = koFontFiles::FontImageBytes(24);
    // The file has 256 glyph records of fixed size. The 32 bytes of each name field are filled to
    // the last with letters, so none of the names has a closing zero inside its field.
    for (int c = 0; c < 256; c++) {
        const int at = c * koFontFiles::FONTIMAGE_RECORD + koFontFiles::FONTIMAGE_NAME;
        unterminated.replace(at, 32, std::string(32, 'n'));
    }
    Seed("FontFile", "long_names", Char(1) + unterminated);
    // A single byte added behind the tables is enough to make the length one that no complete file
    // has.
    Seed("FontFile", "wrong_size", Char(6) + koFontFiles::FontDatBytes(12) + "x");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 1;
    }
    // Seed reads this folder, so it has to be set before the first group below. The services come
    // next, as most groups write through their file map, and then the command systems, which the
    // groups that set variables depend on.
    root = argv[1];
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    DictSeeds(services);
    BitMsgSeeds();
    MsgQueueSeeds(services);
    CompressorSeeds();
    DemoSeeds(services);
    TokenFileSeeds(services);
    JournalSeeds();
    Pk4Seeds();
    MapFileSeeds();
    DxtSeeds();
    ImageSeeds(services);
    BinaryImageSeeds(services);
    SoundSeeds(services);
    MsgChannelSeeds();
    AsyncServerSeeds();
    AdmittedClientSeeds();
    RenderDemoSeeds(services);
    LwoSeeds();
    MD3Seeds();
    HeightFieldSeeds();
    GuiSaveRecordSeeds(services);
    GameSaveSeeds();
    SessionSeeds();
    FontFileSeeds();
    return 0;
}
