// LZHUF tables, the adaptive Huffman code and the decoder.
#include "support/lzhuf.h"

#include <cstring>

#include "support/memory.h"

namespace {

// Run-length forms of the four position tables of the published algorithm.
struct Run {
  uint8_t value;
  uint8_t count;
};
// A code length repeated count times into pLen: 1 + 3 + 8 + 12 + 24 + 16 = 64 entries, one per
// value of the upper six position bits.
const Run P_LEN_RUNS[] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};
// Each value is added count times to a running code, and every sum lands in pCode, so pCode[0] =
// 0, pCode[1] = 32, pCode[2] = 48; counts total 64.
const Run P_CODE_STEPS[] = {{0, 1}, {32, 1}, {16, 3}, {8, 8}, {4, 12}, {2, 24}, {1, 15}};
// Code lengths by the first eight position bits: 32 + 48 + 64 + 48 + 48 + 16 = 256 dLen entries.
const Run D_LEN_RUNS[] = {{3, 32}, {4, 48}, {5, 64}, {6, 48}, {7, 48}, {8, 16}};

uint32_t NextInputByte(LzhufState* s) {
  // Past the end of the input the stream reads as zero bytes.
  int b = LzhufReadByte(s);
  return b < 0 ? 0 : uint32_t(b);
}

void FillBits(LzhufState* s) {
  // Each new byte goes just below the valid bits: with bitCount 3 it fills bits 12..5. Afterwards
  // 9 to 16 bits are valid, enough for GetByte.
  while (s->bitCount <= 8) {
    s->bitBuffer |= NextInputByte(s) << (8 - s->bitCount);
    s->bitCount += 8;
  }
}

uint32_t GetBit(LzhufState* s) {
  FillBits(s);
  uint32_t bit = (s->bitBuffer >> 15) & 1;
  // The mask keeps the window at 16 bits, so the bit shifted out cannot meet the bytes FillBits
  // ORs in.
  s->bitBuffer = (s->bitBuffer << 1) & 0xFFFF;
  s->bitCount--;
  return bit;
}

uint32_t GetByte(LzhufState* s) {
  FillBits(s);
  uint32_t byte = s->bitBuffer >> 8;
  s->bitBuffer = (s->bitBuffer << 8) & 0xFFFF;
  s->bitCount -= 8;
  return byte;
}

// Halves every leaf's frequency and builds the tree again from the leaves.
void Rebuild(LzhufState* s) {
  int j = 0;
  for (int i = 0; i < LZHUF_T; i++) {
    if (s->son[i] >= LZHUF_T) {
      // Leaves are packed into the front; halving rounds up, so a frequency of 1 stays 1 and never
      // drops to zero.
      s->freq[j] = uint16_t((s->freq[i] + 1) / 2);
      s->son[j] = s->son[i];
      j++;
    }
  }
  // Pairs (i, i + 1) become internal nodes 269..536, each inserted at its sorted place. The
  // memmove shifts entries k..node-1 up one.
  for (int i = 0, node = LZHUF_N_CHAR; node < LZHUF_T; i += 2, node++) {
    uint16_t f = uint16_t(s->freq[i] + s->freq[i + 1]);
    // Insert after the last entry not larger than f; freq[0..node-1] is sorted.
    int k = node - 1;
    while (f < s->freq[k]) k--;
    k++;
    memmove(&s->freq[k + 1], &s->freq[k], size_t(node - k) * sizeof s->freq[0]);
    memmove(&s->son[k + 1], &s->son[k], size_t(node - k) * sizeof s->son[0]);
    s->freq[k] = f;
    s->son[k] = int16_t(i);
  }
  // A leaf child (son >= T) has a single prnt entry at T + symbol; an internal child k names the
  // pair k and k + 1.
  for (int i = 0; i < LZHUF_T; i++) {
    int k = s->son[i];
    if (k >= LZHUF_T) {
      s->prnt[k] = int16_t(i);
    } else {
      s->prnt[k] = int16_t(i);
      s->prnt[k + 1] = int16_t(i);
    }
  }
}

}  // namespace

void LzhufSetInput(LzhufState* s, const uint8_t* input, uint32_t length) {
  s->input = input;
  s->inputLength = length;
  s->inputPosition = 0;
}

int LzhufReadByte(LzhufState* s) {
  if (s->inputPosition >= s->inputLength) return -1;
  return s->input[s->inputPosition++];
}

bool LzhufWriteByte(LzhufState* s, uint8_t b) {
  if (s->outputPosition >= s->outputLength) {
    s->overflow = true;
    return false;
  }
  s->output[s->outputPosition++] = b;
  return true;
}

LzhufState* LzhufCreate() { return static_cast<LzhufState*>(MemAlloc(sizeof(LzhufState))); }

void LzhufInitTables(LzhufState* s) {
  s->bitBuffer = s->bitCount = 0;
  s->outBitBuffer = s->outBitCount = 0;

  int n = 0;
  for (const Run& run : P_LEN_RUNS)
    for (int k = 0; k < run.count; k++) s->pLen[n++] = run.value;
  n = 0;
  uint32_t code = 0;
  for (const Run& step : P_CODE_STEPS)
    for (int k = 0; k < step.count; k++) {
      code += step.value;
      s->pCode[n++] = uint8_t(code);
    }
  n = 0;
  for (int j = 0; j < 64; j++) {
    // The repeat counts sum to 256: dCode[0..31] = 0, dCode[32..47] = 1, and so on up to 63.
    int repeat = j == 0 ? 32 : j < 4 ? 16 : j < 12 ? 8 : j < 24 ? 4 : j < 48 ? 2 : 1;
    for (int k = 0; k < repeat; k++) s->dCode[n++] = uint8_t(j);
  }
  n = 0;
  for (const Run& run : D_LEN_RUNS)
    for (int k = 0; k < run.count; k++) s->dLen[n++] = run.value;

  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    // Bitwise reflected CRC-16 with polynomial 0xA001, matching LzhufCrcUpdate's table lookup.
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    s->crcTable[i] = uint16_t(c);
  }
}

void LzhufStartHuff(LzhufState* s) {
  for (int c = 0; c < LZHUF_N_CHAR; c++) {
    s->freq[c] = 1;
    s->son[c] = int16_t(c + LZHUF_T);
    s->prnt[c + LZHUF_T] = int16_t(c);
  }
  // Internal nodes 269..536 each sum one pair of lower nodes; the last pair is 534 and 535, and
  // the root's frequency is 269.
  for (int i = 0, j = LZHUF_N_CHAR; j <= LZHUF_R; i += 2, j++) {
    s->freq[j] = uint16_t(s->freq[i] + s->freq[i + 1]);
    s->son[j] = int16_t(i);
    s->prnt[i] = s->prnt[i + 1] = int16_t(j);
  }
  // The sentinel is larger than any real frequency, so the scan in LzhufUpdateFreq stops at index
  // T.
  s->freq[LZHUF_T] = 0xFFFF;
  // LzhufUpdateFreq climbs until it reads 0, which ends the climb after the root.
  s->prnt[LZHUF_R] = 0;
}

void LzhufUpdateFreq(LzhufState* s, int symbol) {
  // Halving before the root reaches 0x8000 keeps the 16-bit frequencies from wrapping.
  if (s->freq[LZHUF_R] == LZHUF_MAX_FREQ) Rebuild(s);
  int c = s->prnt[symbol + LZHUF_T];
  do {
    uint32_t k = ++s->freq[c];
    // Keep freq non-decreasing: swap c with the last node of smaller frequency.
    if (k > s->freq[c + 1]) {
      int l = c + 1;
      while (k > s->freq[l + 1]) l++;  // the sentinel freq[T] stops the scan
      s->freq[c] = s->freq[l];
      s->freq[l] = uint16_t(k);

      // The child pairs of c and l trade places; a leaf has one prnt entry to redirect, and an
      // internal node has two.
      int i = s->son[c];
      s->prnt[i] = int16_t(l);
      if (i < LZHUF_T) s->prnt[i + 1] = int16_t(l);

      int j = s->son[l];
      s->son[l] = int16_t(i);
      s->prnt[j] = int16_t(c);
      if (j < LZHUF_T) s->prnt[j + 1] = int16_t(c);
      s->son[c] = int16_t(j);

      c = l;
    }
    c = s->prnt[c];
  } while (c != 0);
}

uint16_t LzhufDecode(LzhufState* s, const uint8_t* input, uint8_t* output, uint32_t inputLength,
                     uint32_t outputLength) {
  LzhufSetInput(s, input, inputLength);
  s->output = output;
  s->outputLength = outputLength;
  s->outputPosition = 0;
  s->crc = 0;
  // An empty output returns CRC 0 without touching the tree or reading input.
  if (outputLength == 0) return 0;

  // Each call restarts the adaptive code and the ring, as LzhufEncode does, so every stream
  // decodes on its own.
  LzhufStartHuff(s);
  s->bitBuffer = s->bitCount = 0;
  memset(s->ring, ' ', LZHUF_N - LZHUF_F);
  // The rest of the ring is not part of the stream's start; clear it so a
  // damaged stream that copies from it decodes the same every time.
  memset(s->ring + LZHUF_N - LZHUF_F, 0, sizeof s->ring - (LZHUF_N - LZHUF_F));
  uint32_t r = LZHUF_N - LZHUF_F;

  uint16_t crc = 0;
  uint32_t produced = 0;
  while (produced < outputLength) {
    int node = s->son[LZHUF_R];
    while (node < LZHUF_T) node = s->son[node + int(GetBit(s))];
    int symbol = node - LZHUF_T;
    LzhufUpdateFreq(s, symbol);

    if (symbol < 256) {
      uint8_t b = uint8_t(symbol);
      output[produced++] = b;
      crc = LzhufCrcUpdate(s, crc, b);
      s->ring[r] = b;
      r = (r + 1) & (LZHUF_N - 1);
      continue;
    }

    // Eight bits index dCode and dLen, then dLen - 2 further bits are shifted in. Position 5, sent
    // as 000 and 000101, reads byte 2; dLen[2] = 3 adds one bit, giving i = 5 and position 5.
    uint32_t i = GetByte(s);
    uint32_t upper = uint32_t(s->dCode[i]) << 6;
    for (uint32_t extra = s->dLen[i] - 2u; extra; extra--) i = (i << 1) + GetBit(s);
    uint32_t position = upper | (i & 0x3F);

    // Position 0 names the byte just before r, as the encoder's distance does.
    uint32_t from = (r - position - 1) & (LZHUF_N - 1);
    // Symbols 256..268 are match lengths 3..15.
    uint32_t length = uint32_t(symbol) - 253;
    // The copy goes byte by byte, so a source that overlaps r re-reads bytes just written;
    // position 0 repeats the last byte length times.
    for (uint32_t k = 0; k < length && produced < outputLength; k++) {
      uint8_t b = s->ring[(from + k) & (LZHUF_N - 1)];
      output[produced++] = b;
      crc = LzhufCrcUpdate(s, crc, b);
      s->ring[r] = b;
      r = (r + 1) & (LZHUF_N - 1);
    }
  }
  s->outputPosition = produced;
  s->crc = crc;
  return crc;
}
