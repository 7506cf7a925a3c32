#ifndef TW_TESTS_SUPPORT_PK4DAMAGE_H
#define TW_TESTS_SUPPORT_PK4DAMAGE_H

// pk4 archives damaged the ways real ones are: members whose bytes do not
// match their CRC or end early, and packs cut short or with a broken end
// record. Written with minizip's raw member calls, so the directory keeps
// the sizes and CRC of the intact data.

#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

enum class koMemberDamage {
    NONE,
    WRONG_CRC,    // the data intact, its CRC off by one bit
    CUT_STREAM,   // only the first half of the stored bytes
    ZEROED_DATA,  // every stored byte zero
};

// The raw deflate stream of `data`, as a zip member holds it.
inline std::string RawDeflate(const std::string& data) {
    z_stream zs = {};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Adds a member to an open archive with the directory of the intact data and
// the stored bytes damaged as asked.
inline bool AddMember(zipFile zf, const std::string& name, const std::string& data, bool deflate,
                      koMemberDamage damage = koMemberDamage::NONE) {
    std::string stored = deflate ? RawDeflate(data) : data;
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    switch (damage) {
        case koMemberDamage::NONE:
            break;
        case koMemberDamage::WRONG_CRC:
            crc ^= 1;
            break;
        case koMemberDamage::CUT_STREAM:
            stored.resize(stored.size() / 2);
            break;
        case koMemberDamage::ZEROED_DATA:
            stored.assign(stored.size(), '\0');
            break;
    }
    zip_fileinfo info = {};
    if (zipOpenNewFileInZip2(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                             deflate ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 1) != ZIP_OK) {
        return false;
    }
    const bool written =
        stored.empty() ||
        zipWriteInFileInZip(zf, stored.data(), static_cast<unsigned>(stored.size())) == ZIP_OK;
    return zipCloseFileInZipRaw(zf, static_cast<uLong>(data.size()), crc) == ZIP_OK && written;
}

struct koDamagedMember {
    std::string name;
    std::string data;
    bool deflate;
    koMemberDamage damage;
};

inline bool WriteDamagedPk4(const std::string& path, const std::vector<koDamagedMember>& members) {
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) {
        return false;
    }
    bool ok = true;
    for (const koDamagedMember& m : members) {
        ok = AddMember(zf, m.name, m.data, m.deflate, m.damage) && ok;
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

enum class koPackDamage {
    CUT_IN_HALF,
    EMPTY_FILE,
    DIRECTORY_OUTSIDE,  // the end record points the directory past the end of the file
    LAST_ENTRY_BROKEN,  // the last central-directory entry has no signature
    END_RECORD_CUT,     // the last six bytes gone: the directory's offset half read
};

// Damages a written archive in place.
inline bool DamagePack(const std::string& path, koPackDamage damage) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    constexpr size_t END_RECORD = 22;
    if (bytes.size() < END_RECORD) {
        return false;
    }
    switch (damage) {
        case koPackDamage::CUT_IN_HALF:
            bytes.resize(bytes.size() / 2);
            break;
        case koPackDamage::EMPTY_FILE:
            bytes.clear();
            break;
        case koPackDamage::DIRECTORY_OUTSIDE: {
            // minizip writes no comment: the record is the last 22 bytes; its
            // directory offset is at 16.
            const size_t offset = bytes.size() - END_RECORD + 16;
            for (int i = 0; i < 4; i++) {
                bytes[offset + i] = static_cast<char>(0xF0);
            }
            break;
        }
        case koPackDamage::END_RECORD_CUT:
            bytes.resize(bytes.size() - 6);
            break;
        case koPackDamage::LAST_ENTRY_BROKEN: {
            const size_t entry = bytes.rfind(std::string("PK\x01\x02", 4));
            if (entry == std::string::npos) {
                return false;
            }
            bytes[entry + 2] = 0;
            break;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// A member of `size` zero bytes, deflated (about a thousandth of its size).
// Each mebibyte deflates alone, so one compressed chunk repeated makes the
// stream without compressing the whole.
inline bool AddZeroBomb(zipFile zf, const std::string& name, uint64_t size) {
    const size_t chunk = 1 << 20;
    const std::string zeros(chunk, '\0');
    z_stream zs = {};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string block(deflateBound(&zs, chunk) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(chunk);
    zs.next_out = reinterpret_cast<Bytef*>(&block[0]);
    zs.avail_out = static_cast<uInt>(block.size());
    deflate(&zs, Z_FULL_FLUSH);
    block.resize(block.size() - zs.avail_out);
    std::string last(64, '\0');
    zs.next_out = reinterpret_cast<Bytef*>(&last[0]);
    zs.avail_out = static_cast<uInt>(last.size());
    deflate(&zs, Z_FINISH);
    last.resize(last.size() - zs.avail_out);
    deflateEnd(&zs);

    zip_fileinfo info = {};
    if (zipOpenNewFileInZip2(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             Z_BEST_COMPRESSION, 1) != ZIP_OK) {
        return false;
    }
    const uLong chunkCrc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(chunk));
    uLong crc = crc32(0L, Z_NULL, 0);
    bool ok = true;
    for (uint64_t done = 0; done < size; done += chunk) {
        crc = crc32_combine(crc, chunkCrc, static_cast<z_off_t>(chunk));
        ok = ok && zipWriteInFileInZip(zf, block.data(), static_cast<unsigned>(block.size())) == ZIP_OK;
    }
    ok = ok && zipWriteInFileInZip(zf, last.data(), static_cast<unsigned>(last.size())) == ZIP_OK;
    return zipCloseFileInZipRaw(zf, static_cast<uLong>(size), crc) == ZIP_OK && ok;
}

// A pack of members of `size` zero bytes each (size a multiple of 1 MiB).
inline bool WriteZeroBombPk4(const std::string& path, const std::vector<std::string>& names, uint64_t size) {
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) {
        return false;
    }
    bool ok = true;
    for (const std::string& name : names) {
        ok = AddZeroBomb(zf, name, size) && ok;
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

#endif
