#ifndef TW_LIBRARY_CHECKSUM_H
#define TW_LIBRARY_CHECKSUM_H

// Table-driven checksums (CRC-16/CCITT-FALSE, CRC-32 of zlib and PNG, CRC-8
// with polynomial 0x07, the Honeyman checksum) and the MD4 and MD5 digests.
// Lengths are byte counts; a negative length counts as 0.

// CRC-16
void CRC16_InitChecksum(unsigned short& crcvalue);
void CRC16_Update(unsigned short& crcvalue, unsigned char data);
void CRC16_UpdateChecksum(unsigned short& crcvalue, const void* data, int length);
void CRC16_FinishChecksum(unsigned short& crcvalue);
unsigned short CRC16_BlockChecksum(const void* data, int length);

// CRC-32; the running value is a 32-bit value held in a 64-bit word
void CRC32_InitChecksum(unsigned long& crcvalue);
void CRC32_Update(unsigned long& crcvalue, unsigned char data);
void CRC32_UpdateChecksum(unsigned long& crcvalue, const void* data, int length);
void CRC32_FinishChecksum(unsigned long& crcvalue);
unsigned long CRC32_BlockChecksum(const void* data, int length);

// CRC-8
void CRC8_InitChecksum(unsigned char& crcvalue);
void CRC8_Update(unsigned char& crcvalue, unsigned char data);
void CRC8_UpdateChecksum(unsigned char& crcvalue, const void* data, int length);
void CRC8_FinishChecksum(unsigned char& crcvalue);
unsigned char CRC8_BlockChecksum(const void* data, int length);

// Honeyman checksum: only the low 7 bits of each byte count
void Honeyman_InitChecksum(unsigned long& crcvalue);
void Honeyman_Update(unsigned long& crcvalue, unsigned char data);
void Honeyman_UpdateChecksum(unsigned long& crcvalue, const void* data, int length);
void Honeyman_FinishChecksum(unsigned long& crcvalue);
unsigned long Honeyman_BlockChecksum(const void* data, int length);

// MD4 (RFC 1320)
struct MD4_CTX {
    unsigned int state[4];
    unsigned int count[2];  // bits, low word first
    unsigned char buffer[64];
};
static_assert(sizeof(MD4_CTX) == 88, "MD4_CTX layout");

void MD4_Init(MD4_CTX* context);
void MD4_Update(MD4_CTX* context, const unsigned char* input, unsigned int inputLen);
void MD4_Final(MD4_CTX* context, unsigned char digest[16]);
void MD4_Transform(unsigned int state[4], const unsigned char block[64]);
// The digest folded to 32 bits: an identity for lookups, never an integrity check.
unsigned long MD4_BlockChecksum(const void* data, int length);

// MD5 (RFC 1321)
struct MD5_CTX {
    unsigned int state[4];
    unsigned int bits[2];  // bits, low word first
    unsigned char in[64];
};
static_assert(sizeof(MD5_CTX) == 88, "MD5_CTX layout");

void MD5_Init(MD5_CTX* ctx);
void MD5_Update(MD5_CTX* ctx, const unsigned char* buf, unsigned int len);
void MD5_Final(MD5_CTX* ctx, unsigned char digest[16]);
void MD5_Transform(unsigned int state[4], const unsigned int in[16]);
// The digest folded to 32 bits: an identity for lookups, never an integrity check.
unsigned long MD5_BlockChecksum(const void* data, int length);

#endif
