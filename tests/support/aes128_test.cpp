// AES-128 against the FIPS-197 and SP 800-38A example vectors, and the
// behaviour of the block modes at their edges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/aes128.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Turns each pair of hex digits into one byte, e.g. "2b7e" gives {0x2b, 0x7e}. A trailing odd
// digit is dropped, and a non-hex digit makes stoul throw.
Bytes Hex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

const char* const kSpKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kSpPlain =
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const char* const kSpIv = "000102030405060708090a0b0c0d0e0f";

// Builds both the encrypt and the decrypt schedule from one hex key. A failed setup is recorded
// but does not stop construction.
struct Keys {
  AesContext enc, dec;
  explicit Keys(const std::string& hexKey) {
    Bytes k = Hex(hexKey);
    EXPECT_EQ(AesSetEncryptKey128(k.data(), &enc), 0);
    EXPECT_EQ(AesSetDecryptKey128(k.data(), &dec), 0);
  }
};

TEST(Aes128, Fips197Blocks) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      // Appendix C.1 and the worked example of appendix B.
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const Case& c : cases) {
    Keys k(c.key);
    // Both schedules are expected to record 160 in info[0], the field that the refusal test sets
    // to 192 and 0 to make the block functions fail.
    EXPECT_EQ(k.enc.info[0], 160);
    EXPECT_EQ(k.dec.info[0], 160);
    Bytes plain = Hex(c.plain), expected = Hex(c.cipher), out(16);
    ASSERT_EQ(AesEncryptBlock(plain.data(), out.data(), &k.enc), 0);
    EXPECT_EQ(out, expected) << c.key;
    // Decryption goes into the same out buffer, so it must fully overwrite the ciphertext left
    // there by the encryption.
    ASSERT_EQ(AesDecryptBlock(expected.data(), out.data(), &k.dec), 0);
    EXPECT_EQ(out, plain) << c.key;
  }
}

TEST(Aes128, KeyExpansionLastRoundKey) {
  // FIPS-197 appendix A.1: w[40..43] = d014f9a8 c9ee2589 e13f0cc8 b6630ca6,
  // packed with the first byte in the low bits.
  Keys k(kSpKey);
  // w[40] is d014f9a8; with its first byte 0xd0 in the low bits, it reads as 0xa8f914d0.
  EXPECT_EQ(k.enc.roundKeys[40], 0xa8f914d0u);
  EXPECT_EQ(k.enc.roundKeys[43], 0xa60c63b6u);
  // w[0] is the first four key bytes 2b 7e 15 16, packed as 0x16157e2b.
  EXPECT_EQ(k.enc.roundKeys[0], 0x16157e2bu);
}

TEST(Aes128, Sp80038aEcbAndCbc) {
  Keys k(kSpKey);
  Bytes plain = Hex(kSpPlain), out(64);
  Bytes ecb = Hex(
      "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
      "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4");
  // 64 bytes are four blocks, so ECB processes each block on its own.
  ASSERT_EQ(AesEcbEncrypt(plain.data(), out.data(), 64, &k.enc), 0);
  EXPECT_EQ(out, ecb);
  ASSERT_EQ(AesEcbDecrypt(ecb.data(), out.data(), 64, &k.dec), 0);
  EXPECT_EQ(out, plain);

  Bytes cbc = Hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  Bytes iv = Hex(kSpIv);
  ASSERT_EQ(AesCbcEncrypt(plain.data(), out.data(), 64, iv.data(), &k.enc), 0);
  EXPECT_EQ(out, cbc);
  EXPECT_EQ(iv, Bytes(cbc.end() - 16, cbc.end()));  // the IV ends as the last block
  // Decrypt in place, in two calls that chain through the IV.
  iv = Hex(kSpIv);
  Bytes buf = cbc;
  // The first 32-byte call leaves iv at ciphertext bytes 16 to 31, which the second call needs as
  // its chaining value. Input and output share a buffer here, so decryption in place is expected
  // to work.
  ASSERT_EQ(AesCbcDecrypt(buf.data(), buf.data(), 32, iv.data(), &k.dec), 0);
  ASSERT_EQ(AesCbcDecrypt(buf.data() + 32, buf.data() + 32, 32, iv.data(), &k.dec), 0);
  EXPECT_EQ(buf, plain);
  EXPECT_EQ(iv, Bytes(cbc.end() - 16, cbc.end()));
}

TEST(Aes128, CbcRefusesPartialBlocksWithoutWriting) {
  Keys k(kSpKey);
  Bytes in(512, 0x5a), out(512, 0xee), iv(16, 7);
  // 500 is 31 blocks plus 4 bytes, 17 is one block plus 1 byte, and 15 is short of a block; each
  // is refused with 1.
  EXPECT_EQ(AesCbcDecrypt(in.data(), out.data(), 500, iv.data(), &k.dec), 1);
  EXPECT_EQ(AesCbcEncrypt(in.data(), out.data(), 17, iv.data(), &k.enc), 1);
  EXPECT_EQ(AesEcbEncrypt(in.data(), out.data(), 15, &k.enc), 1);
  // out and iv are unchanged, so a refused call is expected to write nothing, not even its whole
  // leading blocks.
  EXPECT_EQ(out, Bytes(512, 0xee));
  EXPECT_EQ(iv, Bytes(16, 7));
  // A whole 512-byte sector leaves the IV at the last 16 input bytes.
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7);
  EXPECT_EQ(AesCbcDecrypt(in.data(), out.data(), 512, iv.data(), &k.dec), 0);
  EXPECT_EQ(iv, Bytes(in.end() - 16, in.end()));
}

TEST(Aes128, Sp80038aStreamModes) {
  Bytes plain = Hex(kSpPlain);
  struct Case {
    const char* name;
    const char* cipher;
  } cases[] = {
      {"cfb",
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
       "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
      {"ofb",
       "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
       "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
  };
  for (const Case& c : cases) {
    Bytes expected = Hex(c.cipher), out(64), back(64);
    bool cfb = std::string(c.name) == "cfb";
    // Encrypt in uneven calls: the position carries the stream across them.
    Keys k(kSpKey);
    Bytes iv = Hex(kSpIv);
    // The pieces add up to 64, and their ends fall at 5, 32, 33 and 64, so the stream must carry
    // over both inside a block and across block boundaries.
    const uint32_t splits[] = {5, 27, 1, 31};
    uint32_t at = 0;
    for (uint32_t n : splits) {
      int rc = cfb ? AesCfbEncrypt(plain.data() + at, out.data() + at, n, iv.data(), &k.enc)
                   : AesOfbCrypt(plain.data() + at, out.data() + at, n, iv.data(), &k.enc);
      ASSERT_EQ(rc, 0);
      at += n;
    }
    EXPECT_EQ(out, expected) << c.name;
    // info[2] holds the byte offset within the current keystream block; after 64 bytes, four whole
    // blocks, it is back at 0.
    EXPECT_EQ(k.enc.info[2], 0);
    // A fresh context is needed because the position lives in the context. CFB decryption also
    // uses the encrypt schedule, as both stream modes run the cipher forward.
    Keys k2(kSpKey);
    iv = Hex(kSpIv);
    ASSERT_EQ(cfb ? AesCfbDecrypt(expected.data(), back.data(), 64, iv.data(), &k2.enc)
                  : AesOfbCrypt(expected.data(), back.data(), 64, iv.data(), &k2.enc),
              0);
    EXPECT_EQ(back, plain) << c.name;
  }
}

// Counts calls to the counter callback, so the tests can check how often AesCtrCrypt advances the
// counter.
int g_increments = 0;
// Adds one to the 16 bytes as a big-endian number; a carry moves toward the front until some byte
// does not wrap, e.g. ...fe ff becomes ...ff 00.
void IncrementBigEndian(uint8_t counter[16]) {
  ++g_increments;
  for (int i = 15; i >= 0; --i)
    if (++counter[i] != 0) break;
}

TEST(Aes128, Sp80038aCtr) {
  Bytes plain = Hex(kSpPlain);
  Bytes expected = Hex(
      "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
  Keys k(kSpKey);
  Bytes counter = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), out(64);
  g_increments = 0;
  ASSERT_EQ(AesCtrCrypt(plain.data(), out.data(), 7, counter.data(), IncrementBigEndian, &k.enc), 0);
  // Seven bytes leave the position seven bytes into the first keystream block.
  EXPECT_EQ(k.enc.info[2], 7);
  ASSERT_EQ(AesCtrCrypt(plain.data() + 7, out.data() + 7, 57, counter.data(), IncrementBigEndian, &k.enc), 0);
  EXPECT_EQ(out, expected);
  // 64 bytes use up four blocks, and the counter is advanced once for each block used up, not at
  // the start of each call.
  EXPECT_EQ(g_increments, 4);

  // 130 bytes: eight whole blocks advance the counter, two bytes of a ninth do not.
  Keys k2(kSpKey);
  // The counter buffer is reused as the first part left it; only the count of advances is checked,
  // not the output.
  Bytes big(130, 0), bigOut(130);
  g_increments = 0;
  ASSERT_EQ(AesCtrCrypt(big.data(), bigOut.data(), 130, counter.data(), IncrementBigEndian, &k2.enc), 0);
  EXPECT_EQ(g_increments, 8);
  EXPECT_EQ(k2.enc.info[2], 2);
  // Resetting the position takes it from 2 back to 0, so the next byte starts a new keystream
  // block.
  EXPECT_EQ(AesResetPosition(&k2.enc), 0);
  EXPECT_EQ(k2.enc.info[2], 0);
}

TEST(Aes128, RefusesUnknownRoundCountsAndWipes) {
  Keys k(kSpKey);
  uint8_t block[16] = {0};
  k.enc.info[0] = 192;  // a 12-round schedule does not fit in this context
  EXPECT_EQ(AesEncryptBlock(block, block, &k.enc), 1);
  EXPECT_EQ(AesEcbEncrypt(block, block, 16, &k.enc), 1);
  // A round value of 0 is refused as well, this time on the decrypt side.
  k.dec.info[0] = 0;
  EXPECT_EQ(AesDecryptBlock(block, block, &k.dec), 1);
  AesContextWipe(&k.enc);
  AesContext zero;
  memset(&zero, 0, sizeof zero);
  // After the wipe, every byte of the context is expected to be zero, including the round keys and
  // info.
  EXPECT_EQ(memcmp(&k.enc, &zero, sizeof zero), 0);
  EXPECT_EQ(AesInitTables(), 0);
}

}  // namespace
