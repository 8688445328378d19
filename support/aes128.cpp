// AES-128 after FIPS-197, table-driven: each inner round is four lookups per
// column in tables that combine SubBytes, ShiftRows and MixColumns (or their
// inverses). The tables are computed by the compiler from the field
// arithmetic of the standard and live in read-only data.
#include "support/aes128.h"

#include <cstring>

namespace {

// AES_INFO_ROUNDS_128 is 16 × 10 = 160, the value SetInfo writes to info byte 0 and Usable
// demands; AES_POSITION indexes the info byte that holds the stream-mode offset.
enum { AES_ROUNDS = 10, AES_INFO_ROUNDS_128 = 16 * AES_ROUNDS, AES_POSITION = 2 };

// ---- GF(2^8) arithmetic with the polynomial x^8 + x^4 + x^3 + x + 1 ----

constexpr uint8_t XTime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

// Shift-and-add multiplication: for each set bit of b, the current multiple of a is XORed in and a
// is doubled by XTime. For example, GfMul(2, 3) = 2 ^ XTime(2) = 2 ^ 4 = 6.
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
// n == 0 is handled separately because shifting a 32-bit value by 32 is undefined; BuildTables
// calls this with 0, 8, 16 and 24.
constexpr uint32_t Rotl32(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Four bytes of one column, row 0 in the least significant bits.
constexpr uint32_t Pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

struct AesTables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  // enc[k][a]: S(a) times column k of MixColumns; dec[k][a]: InvS(a) times
  // column k of InvMixColumns. Column k is column 0 rotated by k bytes.
  uint32_t enc[4][256];
  uint32_t dec[4][256];
};

constexpr AesTables BuildTables() {
  AesTables t{};
  // Powers of the generator 3 give the multiplicative inverses.
  uint8_t power[256]{};
  uint8_t logarithm[256]{};
  uint8_t x = 1;
  // Multiplying by 3 for 255 steps visits every nonzero byte once, so power and logarithm are
  // inverse maps on 1..255.
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    logarithm[x] = uint8_t(i);
    x = GfMul(x, 3);
  }
  for (int a = 0; a < 256; ++a) {
    // The inverse of a is 3^(255 − log a), since 3^255 = 1. The modulo sends a = 1 (log 0) to
    // power[0] rather than power[255]. Zero has no inverse and maps to 0, so sbox[0] is 0x63,
    // because every rotation of 0 is 0.
    uint8_t inv = a ? power[(255 - logarithm[a]) % 255] : 0;
    uint8_t s = uint8_t(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    t.sbox[a] = s;
    t.invSbox[s] = uint8_t(a);
  }
  for (int a = 0; a < 256; ++a) {
    uint8_t s = t.sbox[a];
    uint8_t v = t.invSbox[a];
    // e applies column 0 of MixColumns {2,1,1,3} to S(a), and d applies column 0 of InvMixColumns
    // {14,9,13,11} to InvS(a), with row 0 in the low byte.
    uint32_t e = Pack(GfMul(s, 2), s, s, GfMul(s, 3));
    uint32_t d = Pack(GfMul(v, 14), GfMul(v, 9), GfMul(v, 13), GfMul(v, 11));
    for (int k = 0; k < 4; ++k) {
      // Rotating left by 8k moves row 0 to row k, which gives column k of the circulant matrix, so
      // one lookup in enc[k] handles a byte that arrives in row k.
      t.enc[k][a] = Rotl32(e, 8 * k);
      t.dec[k][a] = Rotl32(d, 8 * k);
    }
  }
  return t;
}

// The compiler evaluates this, so the tables need no run-time setup and AesInitTables has nothing
// to do.
constexpr AesTables T = BuildTables();

// Pins a few entries, so a mistake in the field arithmetic stops compilation instead of producing
// wrong ciphertext.
static_assert(T.sbox[0x00] == 0x63 && T.sbox[0x53] == 0xED && T.invSbox[0x63] == 0x00, "S-box");

inline uint8_t B0(uint32_t w) { return uint8_t(w); }
inline uint8_t B1(uint32_t w) { return uint8_t(w >> 8); }
inline uint8_t B2(uint32_t w) { return uint8_t(w >> 16); }
inline uint8_t B3(uint32_t w) { return uint8_t(w >> 24); }

inline uint32_t Load(const uint8_t* p) { return Pack(p[0], p[1], p[2], p[3]); }
inline void Store(uint32_t w, uint8_t* p) {
  p[0] = B0(w);
  p[1] = B1(w);
  p[2] = B2(w);
  p[3] = B3(w);
}

uint32_t SubWord(uint32_t w) { return Pack(T.sbox[B0(w)], T.sbox[B1(w)], T.sbox[B2(w)], T.sbox[B3(w)]); }

// Applied to round keys 1–9 of a decryption schedule so they can be added after the combined
// InvMixColumns lookups of DecryptBlock; row i takes 14, 11, 13 and 9 times rows i, i+1, i+2 and
// i+3.
uint32_t InvMixColumn(uint32_t w) {
  uint8_t b[4] = {B0(w), B1(w), B2(w), B3(w)};
  uint8_t r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = uint8_t(GfMul(b[i], 14) ^ GfMul(b[(i + 1) & 3], 11) ^ GfMul(b[(i + 2) & 3], 13) ^
                   GfMul(b[(i + 3) & 3], 9));
  return Pack(r[0], r[1], r[2], r[3]);
}

// Also sets the stream position to 0, so a new key always starts the stream modes on a block
// boundary.
void SetInfo(AesContext* ctx) {
  ctx->info[0] = AES_INFO_ROUNDS_128;
  ctx->info[1] = ctx->info[2] = ctx->info[3] = 0;
}

bool Usable(const AesContext* ctx) { return ctx->info[0] == AES_INFO_ROUNDS_128; }

// Round 0 adds rk[0..3]. Rounds 1 to 9 each combine four lookups per column, taking row r from
// column c + r (ShiftRows), then add the next round key.
void EncryptBlock(const uint8_t in[16], uint8_t out[16], const uint32_t* rk) {
  uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
  for (int round = 1; round < AES_ROUNDS; ++round) {
    rk += 4;
    uint32_t t0 = T.enc[0][B0(s0)] ^ T.enc[1][B1(s1)] ^ T.enc[2][B2(s2)] ^ T.enc[3][B3(s3)] ^ rk[0];
    uint32_t t1 = T.enc[0][B0(s1)] ^ T.enc[1][B1(s2)] ^ T.enc[2][B2(s3)] ^ T.enc[3][B3(s0)] ^ rk[1];
    uint32_t t2 = T.enc[0][B0(s2)] ^ T.enc[1][B1(s3)] ^ T.enc[2][B2(s0)] ^ T.enc[3][B3(s1)] ^ rk[2];
    uint32_t t3 = T.enc[0][B0(s3)] ^ T.enc[1][B1(s0)] ^ T.enc[2][B2(s1)] ^ T.enc[3][B3(s2)] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  // The tenth round has no MixColumns, so plain S-box bytes are packed and round key 10 (words
  // 40–43) is added.
  rk += 4;
  const uint8_t* S = T.sbox;
  Store(Pack(S[B0(s0)], S[B1(s1)], S[B2(s2)], S[B3(s3)]) ^ rk[0], out);
  Store(Pack(S[B0(s1)], S[B1(s2)], S[B2(s3)], S[B3(s0)]) ^ rk[1], out + 4);
  Store(Pack(S[B0(s2)], S[B1(s3)], S[B2(s0)], S[B3(s1)]) ^ rk[2], out + 8);
  Store(Pack(S[B0(s3)], S[B1(s0)], S[B2(s1)], S[B3(s2)]) ^ rk[3], out + 12);
}

// The equivalent inverse cipher, walking the schedule from round key 10 down.
void DecryptBlock(const uint8_t in[16], uint8_t out[16], const uint32_t* schedule) {
  // Needs a schedule from AesSetDecryptKey128, because the dec tables mix before the key is added.
  // Row r of column c is read from column c − r, the inverse shift.
  const uint32_t* rk = schedule + 4 * AES_ROUNDS;
  uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
  for (int round = 1; round < AES_ROUNDS; ++round) {
    rk -= 4;
    uint32_t t0 = T.dec[0][B0(s0)] ^ T.dec[1][B1(s3)] ^ T.dec[2][B2(s2)] ^ T.dec[3][B3(s1)] ^ rk[0];
    uint32_t t1 = T.dec[0][B0(s1)] ^ T.dec[1][B1(s0)] ^ T.dec[2][B2(s3)] ^ T.dec[3][B3(s2)] ^ rk[1];
    uint32_t t2 = T.dec[0][B0(s2)] ^ T.dec[1][B1(s1)] ^ T.dec[2][B2(s0)] ^ T.dec[3][B3(s3)] ^ rk[2];
    uint32_t t3 = T.dec[0][B0(s3)] ^ T.dec[1][B1(s2)] ^ T.dec[2][B2(s1)] ^ T.dec[3][B3(s0)] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk -= 4;
  const uint8_t* V = T.invSbox;
  Store(Pack(V[B0(s0)], V[B1(s3)], V[B2(s2)], V[B3(s1)]) ^ rk[0], out);
  Store(Pack(V[B0(s1)], V[B1(s0)], V[B2(s3)], V[B3(s2)]) ^ rk[1], out + 4);
  Store(Pack(V[B0(s2)], V[B1(s1)], V[B2(s0)], V[B3(s3)]) ^ rk[2], out + 8);
  Store(Pack(V[B0(s3)], V[B1(s2)], V[B2(s1)], V[B3(s0)]) ^ rk[3], out + 12);
}

void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < AES_BLOCK_SIZE; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

// The volatile stores cannot be removed as dead writes when the memory is never read again.
void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

enum StreamMode { STREAM_CFB_ENCRYPT, STREAM_CFB_DECRYPT, STREAM_OFB };

// CFB and OFB byte by byte: the register is encrypted whenever the position
// comes back to the start of a block, so a stream may be split anywhere.
int StreamCrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], AesContext* ctx,
                StreamMode mode) {
  uint32_t p = ctx->info[AES_POSITION] & 15;
  for (uint32_t i = 0; i < length; ++i) {
    // The register is encrypted in place only at a block boundary. Between calls it holds the key
    // stream of the unfinished block, so a stream split after byte 5 resumes at iv[5].
    if (p == 0) EncryptBlock(iv, iv, ctx->roundKeys);
    uint8_t c = in[i];
    uint8_t o = uint8_t(c ^ iv[p]);
    out[i] = o;
    // CFB feeds the ciphertext byte back into the register: o when encrypting, the input c when
    // decrypting. OFB leaves the key stream in place, so the next block encrypts the previous
    // output. c is read before out[i] is written, so in and out may alias.
    if (mode == STREAM_CFB_ENCRYPT)
      iv[p] = o;
    else if (mode == STREAM_CFB_DECRYPT)
      iv[p] = c;
    p = (p + 1) & 15;
  }
  // Saved so the next call continues mid-block; for example, 20 bytes from position 0 leave
  // position 4.
  ctx->info[AES_POSITION] = uint8_t(p);
  return 0;
}

}  // namespace

int AesSetEncryptKey128(const uint8_t key[16], AesContext* ctx) {
  uint32_t* w = ctx->roundKeys;
  for (int i = 0; i < 4; ++i) w[i] = Load(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) {
      // RotWord moves byte 1 to byte 0: a right rotation of the packed word.
      temp = SubWord((temp >> 8) | (temp << 24)) ^ rcon;
      // rcon doubles with each use (1, 2, 4, …, 0x80), then XTime reduces it to 0x1b and 0x36 for
      // the ninth and tenth round keys; it sits in byte 0, the first byte of the word.
      rcon = XTime(rcon);
    }
    w[i] = w[i - 4] ^ temp;
  }
  SetInfo(ctx);
  return 0;
}

int AesSetDecryptKey128(const uint8_t key[16], AesContext* ctx) {
  AesSetEncryptKey128(key, ctx);
  // Words 4 to 39 are round keys 1 to 9. Round keys 0 and 10 stay unchanged because the equivalent
  // inverse cipher adds them without mixing.
  for (int i = 4; i < 4 * AES_ROUNDS; ++i) ctx->roundKeys[i] = InvMixColumn(ctx->roundKeys[i]);
  return 0;
}

// Clears info as well, so a wiped context fails Usable and every later call returns 1 until a key
// is set again.
void AesContextWipe(AesContext* ctx) { Wipe(ctx, sizeof *ctx); }

int AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* ctx) {
  if (!Usable(ctx)) return 1;
  EncryptBlock(in, out, ctx->roundKeys);
  return 0;
}

int AesDecryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext* ctx) {
  if (!Usable(ctx)) return 1;
  DecryptBlock(in, out, ctx->roundKeys);
  return 0;
}

int AesEcbEncrypt(const uint8_t* in, uint8_t* out, uint32_t length, const AesContext* ctx) {
  // Length 0 passes and does nothing; a partial block refuses the whole call before any output is
  // written.
  if (length % AES_BLOCK_SIZE || !Usable(ctx)) return 1;
  for (uint32_t i = 0; i < length; i += AES_BLOCK_SIZE) EncryptBlock(in + i, out + i, ctx->roundKeys);
  return 0;
}

int AesEcbDecrypt(const uint8_t* in, uint8_t* out, uint32_t length, const AesContext* ctx) {
  if (length % AES_BLOCK_SIZE || !Usable(ctx)) return 1;
  for (uint32_t i = 0; i < length; i += AES_BLOCK_SIZE) DecryptBlock(in + i, out + i, ctx->roundKeys);
  return 0;
}

int AesCbcEncrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], const AesContext* ctx) {
  if (length % AES_BLOCK_SIZE || !Usable(ctx)) return 1;
  for (uint32_t i = 0; i < length; i += AES_BLOCK_SIZE) {
    // iv carries the chain: it becomes plaintext XOR previous ciphertext, then the new ciphertext,
    // which is copied out and kept for the next call. Each input block is read before its output
    // is written.
    XorBlock(iv, iv, in + i);
    EncryptBlock(iv, iv, ctx->roundKeys);
    memcpy(out + i, iv, AES_BLOCK_SIZE);
  }
  return 0;
}

int AesCbcDecrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], const AesContext* ctx) {
  if (length % AES_BLOCK_SIZE || !Usable(ctx)) return 1;
  uint8_t cipher[AES_BLOCK_SIZE];
  for (uint32_t i = 0; i < length; i += AES_BLOCK_SIZE) {
    memcpy(cipher, in + i, AES_BLOCK_SIZE);  // in and out may be one buffer
    DecryptBlock(cipher, out + i, ctx->roundKeys);
    XorBlock(out + i, out + i, iv);
    // The saved copy, not out, becomes the next IV, because out may already have overwritten the
    // ciphertext.
    memcpy(iv, cipher, AES_BLOCK_SIZE);
  }
  return 0;
}

int AesCfbEncrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], AesContext* ctx) {
  if (!Usable(ctx)) return 1;
  return StreamCrypt(in, out, length, iv, ctx, STREAM_CFB_ENCRYPT);
}

int AesCfbDecrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], AesContext* ctx) {
  if (!Usable(ctx)) return 1;
  return StreamCrypt(in, out, length, iv, ctx, STREAM_CFB_DECRYPT);
}

int AesOfbCrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t iv[16], AesContext* ctx) {
  if (!Usable(ctx)) return 1;
  return StreamCrypt(in, out, length, iv, ctx, STREAM_OFB);
}

int AesCtrCrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t counter[16],
                AesCounterIncrement increment, AesContext* ctx) {
  if (!Usable(ctx)) return 1;
  // The counter keeps the value of the current block until that block is used up, so a call that
  // starts mid-block encrypts the same counter again to recover the rest of its key stream.
  uint32_t p = ctx->info[AES_POSITION] & 15;
  uint8_t keyStream[AES_BLOCK_SIZE];
  bool haveKeyStream = false;
  for (uint32_t i = 0; i < length; ++i) {
    // A block started by an earlier call is encrypted again from the counter.
    if (!haveKeyStream) {
      EncryptBlock(counter, keyStream, ctx->roundKeys);
      haveKeyStream = true;
    }
    out[i] = uint8_t(in[i] ^ keyStream[p]);
    // The caller's function advances the counter only after all 16 bytes of a block are used; for
    // example, 20 bytes from position 0 increment it once and leave position 4.
    if (++p == AES_BLOCK_SIZE) {
      increment(counter);
      p = 0;
      haveKeyStream = false;
    }
  }
  Wipe(keyStream, sizeof keyStream);
  ctx->info[AES_POSITION] = uint8_t(p);
  return 0;
}

int AesResetPosition(AesContext* ctx) {
  // The next stream call then encrypts the register or counter before it uses its first byte.
  ctx->info[AES_POSITION] = 0;
  return 0;
}

int AesInitTables() { return 0; }
