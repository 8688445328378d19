// LZHUF codec: tables, known small vectors, round trips and hostile streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/lzhuf.h"
#include "support/memory.h"
#include "support/test_seams.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Owns one codec state for a test; the tables are filled only when creation succeeded, so a null
// state reaches the test's own check instead of being used here.
struct State {
  LzhufState* s;
  State() : s(LzhufCreate()) {
    if (s) LzhufInitTables(s);
  }
  ~State() { MemFree(s); }
};

// The output is sized at twice the input plus 64 bytes so even incompressible data fits, which is
// why success and full consumption are expected; the result is trimmed to the reported length and
// the CRC is passed back only when asked for.
Bytes Encode(LzhufState* s, const Bytes& in, uint16_t* crc = nullptr) {
  Bytes out(in.size() * 2 + 64);
  uint32_t consumed = 0, length = 0;
  uint16_t c = 0;
  EXPECT_TRUE(LzhufEncode(s, in.data(), out.data(), uint32_t(in.size()), uint32_t(out.size()), &consumed, &length, &c));
  EXPECT_EQ(consumed, in.size());
  out.resize(length);
  if (crc) *crc = c;
  return out;
}

// Decodes into an exactly sized heap block, so the sanitizer sees any write past it.
Bytes Decode(LzhufState* s, const Bytes& in, uint32_t outLength, uint16_t* crc = nullptr) {
  uint8_t* out = static_cast<uint8_t*>(MemAlloc(outLength));
  // The input gets its own exact-size heap copy as well, so a read past the end of the stream is
  // caught just like a write past the output.
  uint8_t* src = static_cast<uint8_t*>(MemAlloc(in.size()));
  if (!in.empty()) memcpy(src, in.data(), in.size());
  // The decoder gets only the output length as its stopping point; its return value is the CRC of
  // what it produced.
  uint16_t c = LzhufDecode(s, src, out, uint32_t(in.size()), outLength);
  if (crc) *crc = c;
  Bytes result(out, out + outLength);
  MemFree(out);
  MemFree(src);
  return result;
}

// Reference CRC, folding the bytes in one at a time from zero, to compare with what the encoder
// and decoder return.
uint16_t Crc16(const LzhufState* s, const Bytes& b) {
  uint16_t crc = 0;
  for (uint8_t x : b) crc = LzhufCrcUpdate(s, crc, x);
  return crc;
}

Bytes RandomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  // Fixed seeds give every run the same bytes; with alphabet 3 each byte is 0, 1 or 2.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng() % alphabet);
  return b;
}

Bytes TextLike(size_t n) {
  static const char* words[] = {"floppy ", "sector ", "track ", "cylinder ", "FAT12 ", "\r\n", "IO.SYS ", "0123 "};
  // Seeded the same on every call, so a shorter result is a prefix of a longer one; the final
  // resize can cut the last word in half.
  std::mt19937 rng(7);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 8];
    b.insert(b.end(), w, w + strlen(w));
  }
  b.resize(n);
  return b;
}

}  // namespace

TEST(Lzhuf, PositionTablesAreConsistentPrefixCodes) {
  State st;
  ASSERT_TRUE(st.s);
  LzhufState* s = st.s;
  EXPECT_EQ(s->pCode[0], 0x00);
  EXPECT_EQ(s->pCode[1], 0x20);
  EXPECT_EQ(s->pCode[2], 0x30);
  EXPECT_EQ(s->pCode[4], 0x50);
  EXPECT_EQ(s->pCode[5], 0x58);
  EXPECT_EQ(s->pCode[63], 0xFF);
  EXPECT_EQ(s->pLen[0], 3);
  EXPECT_EQ(s->pLen[63], 8);
  // Every eight-bit window starts with exactly the code of its upper six bits.
  for (int i = 0; i < 256; i++) {
    int j = s->dCode[i];
    int len = s->pLen[j];
    EXPECT_EQ(s->dLen[i], len) << i;
    EXPECT_EQ(i >> (8 - len), s->pCode[j] >> (8 - len)) << i;
  }
  EXPECT_EQ(s->dCode[0], 0);
  EXPECT_EQ(s->dCode[255], 63);
}

TEST(Lzhuf, CrcOfAbcIs9738) {
  State st;
  EXPECT_EQ(Crc16(st.s, Bytes{'a', 'b', 'c'}), 0x9738);
}

// From the starting tree, the literal 'A' (leaf 65) lies eight levels down
// on the path 0,0,1,0,0,1,1,1: one byte 0x27.
TEST(Lzhuf, SingleLiteralFromTheStartingTree) {
  State st;
  EXPECT_EQ(Encode(st.s, Bytes{'A'}), Bytes{0x27});
  uint16_t crc = 0;
  // An output length of 1 decodes the byte back, and the decoder's CRC must equal the reference
  // for that one byte.
  EXPECT_EQ(Decode(st.s, Bytes{0x27}, 1, &crc), Bytes{'A'});
  EXPECT_EQ(crc, Crc16(st.s, Bytes{'A'}));
}

TEST(Lzhuf, RoundTrips) {
  State st;
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"one byte", Bytes{0}},
      {"blanks", Bytes(9216, ' ')},  // matches against the ring's blank start
      {"zeros", Bytes(70000, 0)},
      {"text", TextLike(50000)},
      {"random", RandomBytes(40000, 1)},          // enough symbols to rebuild the tree
      {"few symbols", RandomBytes(100000, 2, 3)},  // long, skewed codes
      {"longer than the ring", TextLike(20000)},
  };
  // One state serves every case, so no call may depend on what the previous case left in it.
  for (const Case& c : cases) {
    uint16_t encCrc = 0, decCrc = 0;
    Bytes packed = Encode(st.s, c.data, &encCrc);
    Bytes unpacked = Decode(st.s, packed, uint32_t(c.data.size()), &decCrc);
    EXPECT_TRUE(unpacked == c.data) << c.name;
    EXPECT_EQ(encCrc, Crc16(st.s, c.data)) << c.name;
    EXPECT_EQ(decCrc, encCrc) << c.name;
  }
}

TEST(Lzhuf, CompressesRepetitiveData) {
  State st;
  Bytes packed = Encode(st.s, TextLike(30000));
  EXPECT_LT(packed.size(), 30000u / 3);
}

TEST(Lzhuf, EmptyInputAndZeroOutput) {
  State st;
  uint32_t consumed = 9, length = 9;
  uint16_t crc = 9;
  // Null pointers come with zero lengths, and all three outputs start at 9 so the test sees that
  // each one is written.
  EXPECT_TRUE(LzhufEncode(st.s, nullptr, nullptr, 0, 0, &consumed, &length, &crc));
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(crc, 0);
  // No input is read and nothing is written.
  EXPECT_EQ(LzhufDecode(st.s, nullptr, nullptr, 0, 0), 0);
}

TEST(Lzhuf, TruncatedInputReadsAsZeroBytes) {
  State st;
  Bytes data = TextLike(8000);
  Bytes packed = Encode(st.s, data);
  // The cut half is also decoded with zero padding after it; both must agree, so reading past the
  // end behaves as if zero bytes were read.
  Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
  Bytes padded = cut;
  padded.resize(packed.size() + 4096, 0);
  Bytes a = Decode(st.s, cut, uint32_t(data.size()));
  Bytes b = Decode(st.s, padded, uint32_t(data.size()));
  EXPECT_TRUE(a == b);
  // The part the cut stream still holds decodes as before.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, a.begin()));
  // No input at all still produces the output length.
  EXPECT_EQ(Decode(st.s, Bytes(), 5000).size(), 5000u);
}

TEST(Lzhuf, OutputIsCutInsideAMatch) {
  State st;
  Bytes data(600, 'x');  // one literal, then matches of 15
  Bytes packed = Encode(st.s, data);
  // Each output must equal the data prefix of its length: 1 to 7 stop inside matches, 16 ends
  // right after the first match, 17 is one byte into the next, and 599 is one short of the end.
  for (uint32_t n : {1u, 2u, 3u, 7u, 16u, 17u, 599u}) {
    Bytes out = Decode(st.s, packed, n);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << n;
  }
}

TEST(Lzhuf, DecodingTwiceWithOneStateGivesTheSameBytes) {
  State st;
  Bytes garbage = RandomBytes(3000, 9);
  uint16_t c1 = 0, c2 = 0;
  // Only repeatability is checked, which holds only if each decode starts from the same state
  // rather than the previous decode's.
  Bytes a = Decode(st.s, garbage, 20000, &c1);
  Bytes b = Decode(st.s, garbage, 20000, &c2);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(c1, c2);
  // And a state used by the encoder in between changes nothing.
  Encode(st.s, TextLike(5000));
  EXPECT_TRUE(Decode(st.s, garbage, 20000) == a);
}

TEST(Lzhuf, GarbageStreamsStayInBounds) {
  State st;
  // Sizes grow with the seed, up to 1444 input and 35530 output bytes at seed 39; nothing is
  // asserted, so faults show only as out-of-bounds accesses or crashes.
  for (uint32_t seed = 0; seed < 40; seed++) {
    Bytes garbage = RandomBytes(1 + seed * 37, seed + 100);
    Decode(st.s, garbage, 1 + seed * 911);
  }
  Decode(st.s, Bytes(64, 0xFF), 65536);
  Decode(st.s, Bytes(64, 0x00), 65536);
}

TEST(Lzhuf, EncoderNeverWritesPastItsCapacity) {
  State st;
  Bytes data = RandomBytes(5000, 3);
  Bytes full = Encode(st.s, data);
  for (uint32_t cap : {0u, 1u, 100u, uint32_t(full.size() - 1)}) {
    // Sixteen bytes of 0xCC follow each capacity; any change to them fails the assert.
    Bytes out(cap + 16, 0xCC);
    uint32_t consumed = 0, length = 0;
    uint16_t crc = 0;
    // Every capacity below the full encoded size must make the encoder report failure, with a
    // reported length still within the capacity.
    EXPECT_FALSE(LzhufEncode(st.s, data.data(), out.data(), uint32_t(data.size()), cap, &consumed, &length, &crc));
    EXPECT_LE(length, cap);
    for (size_t i = cap; i < out.size(); i++) ASSERT_EQ(out[i], 0xCC) << cap;
  }
  Bytes exact(full.size());
  uint32_t consumed = 0, length = 0;
  uint16_t crc = 0;
  EXPECT_TRUE(LzhufEncode(st.s, data.data(), exact.data(), uint32_t(data.size()), uint32_t(exact.size()), &consumed,
                          &length, &crc));
  // An exact-size buffer succeeds and gives the same bytes as the roomy one, so the output does
  // not depend on spare room.
  EXPECT_TRUE(exact == full);
}

TEST(Lzhuf, CreateFailsCleanlyWithoutMemory) {
  // A value of 1 makes the first allocation fail; it is reset straight after so later tests
  // allocate normally.
  g_memAllocFailAfter = 1;
  LzhufState* s = LzhufCreate();
  g_memAllocFailAfter = 0;
  EXPECT_EQ(s, nullptr);
}

TEST(Lzhuf, MemoryByteSourceAndSink) {
  State st;
  const uint8_t in[] = {0x00, 0xFF, 0x41};
  // Past the third byte, or with a length of zero, every read returns -1, a value no data byte can
  // take.
  LzhufSetInput(st.s, in, sizeof in);
  EXPECT_EQ(LzhufReadByte(st.s), 0x00);
  EXPECT_EQ(LzhufReadByte(st.s), 0xFF);  // a byte of all ones is not the end
  EXPECT_EQ(LzhufReadByte(st.s), 0x41);
  EXPECT_EQ(LzhufReadByte(st.s), -1);
  EXPECT_EQ(LzhufReadByte(st.s), -1);
  LzhufSetInput(st.s, in, 0);
  EXPECT_EQ(LzhufReadByte(st.s), -1);

  uint8_t out[3] = {0, 0, 0xEE};
  // The sink fields are set directly; out[2] lies past the two-byte length and must keep 0xEE.
  st.s->output = out;
  st.s->outputLength = 2;
  st.s->outputPosition = 0;
  st.s->overflow = false;
  EXPECT_TRUE(LzhufWriteByte(st.s, 7));
  EXPECT_TRUE(LzhufWriteByte(st.s, 8));
  EXPECT_FALSE(LzhufWriteByte(st.s, 9));  // the sink stops at its length
  EXPECT_TRUE(st.s->overflow);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
  EXPECT_EQ(out[2], 0xEE);

  uint32_t count = 1;
  // The count starts at 1 so the test can see that 4242 was stored.
  LzhufStoreCount(&count, 4242);
  EXPECT_EQ(count, 4242u);
}
