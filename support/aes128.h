// AES-128 (FIPS-197) with the block modes ECB, CBC, CFB, OFB and CTR.
//
// Every function returns 0, or 1 for a refused call. In and out may be the
// same buffer. The caller owns the context; no key is stored anywhere else,
// and AesContextWipe clears a schedule that is no longer needed.
#pragma once
#include <cstdint>

struct AesContext {
  // The 11 round keys, 4 words each; a word holds four bytes of the
  // standard's byte order with the first byte in the least significant bits.
  // A decryption context holds the schedule of the equivalent inverse cipher.
  uint32_t roundKeys[44];
  // Byte 0: 16 x the number of rounds (160). Byte 2: the position inside the
  // current block for the stream modes. Bytes 1 and 3: 0.
  uint8_t info[4];
};

enum { AES_BLOCK_SIZE = 16, AES_KEY_SIZE_128 = 16 };

int AesSetEncryptKey128(const uint8_t key[16], AesContext* ctx);
int AesSetDecryptKey128(const uint8_t key[16], AesContext* ctx);
// Overwrites the schedule so that no key material stays in memory.
void AesContextWipe(AesContext* ctx);

// One block. Only 10-round (AES-128) contexts are accepted; any other round
// count in info byte 0 returns 1.
int AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* ctx);
int AesDecryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* ctx);

// Whole blocks only: 1 without output when length is not a multiple of 16.
int AesEcbEncrypt(const uint8_t* in, uint8_t* out, uint32_t length, const AesContext* ctx);
int AesEcbDecrypt(const uint8_t* in, uint8_t* out, uint32_t length, const AesContext* ctx);
// The IV ends as the last ciphertext block, so consecutive calls chain.
int AesCbcEncrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], const AesContext* ctx);
int AesCbcDecrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], const AesContext* ctx);

// Stream modes over an encryption context, any length. The IV (or counter
// block) and the context's position carry the stream from call to call.
int AesCfbEncrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], AesContext* ctx);
int AesCfbDecrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], AesContext* ctx);
int AesOfbCrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], AesContext* ctx);
// Advances the 16-byte counter block in place.
typedef void (*AesCounterIncrement)(uint8_t counter[16]);
int AesCtrCrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t counter[16],
                AesCounterIncrement increment, AesContext* ctx);

// Starts the stream modes at a block boundary again.
int AesResetPosition(AesContext* ctx);
// The tables are built at compile time; kept for callers that expect it.
int AesInitTables();
