// LZHUF: LZSS over a 4096-byte ring buffer, with literals and match lengths
// coded by an adaptive Huffman code and the upper six bits of match
// positions by a fixed prefix code. Works on memory buffers only.
#pragma once
#include <cstdint>

enum {
  LZHUF_N = 4096,                                  // ring buffer size
  LZHUF_F = 15,                                    // longest match
  LZHUF_THRESHOLD = 2,                             // a match is longer than this
  LZHUF_N_CHAR = 256 - LZHUF_THRESHOLD + LZHUF_F,  // 269: literals and lengths 3..15
  LZHUF_T = 2 * LZHUF_N_CHAR - 1,                  // 537 tree nodes
  LZHUF_R = LZHUF_T - 1,                           // the root
  LZHUF_MAX_FREQ = 0x8000,                         // root frequency that rebuilds the tree
  LZHUF_NIL = LZHUF_N,                             // "no link" in the encoder's match tree
};

// One codec; holds every table, so decoding allocates nothing. Create it with
// LzhufCreate, set it up once with LzhufInitTables, free it with MemFree.
struct LzhufState {
  // Cursors of the current call.
  const uint8_t* input;
  uint32_t inputLength;
  uint32_t inputPosition;
  uint8_t* output;
  uint32_t outputLength;      // decoder: bytes to produce; encoder: capacity
  uint32_t outputPosition;    // bytes produced so far
  uint32_t consumed;          // encoder: input bytes consumed
  bool overflow;              // encoder: output did not fit
  uint16_t crc;               // CRC-16 of the bytes produced (decoder) or consumed (encoder)

  // Input bits, most significant first: the top bitCount bits of a 16-bit window.
  uint32_t bitBuffer;
  uint32_t bitCount;
  // Output bits of the encoder: the low outBitCount bits of outBitBuffer.
  uint32_t outBitBuffer;
  uint32_t outBitCount;

  // Adaptive Huffman tree.
  uint16_t freq[LZHUF_T + 1];           // freq[T] is a 0xFFFF sentinel
  int16_t prnt[LZHUF_T + LZHUF_N_CHAR]; // prnt[T + c] is the leaf of symbol c
  int16_t son[LZHUF_T];                 // >= T marks a leaf (symbol = son - T)

  // Encoder's binary search tree over the ring buffer.
  int16_t lson[LZHUF_N + 1];
  int16_t rson[LZHUF_N + 257];
  int16_t dad[LZHUF_N + 1];
  int32_t matchPosition;
  int32_t matchLength;

  uint8_t ring[LZHUF_N + LZHUF_F - 1];

  uint8_t pLen[64];    // code length of the upper six position bits
  uint8_t pCode[64];   // their code
  uint8_t dCode[256];  // upper six position bits by the next eight input bits
  uint8_t dLen[256];   // and the code length that took
  uint16_t crcTable[256];
};

// A new state, or null when out of memory; LzhufInitTables comes next.
LzhufState* LzhufCreate();
// Clears the bit buffers and builds the position tables and the CRC table.
void LzhufInitTables(LzhufState* s);

// Decodes input until outputLength bytes are produced (never more; a match
// that runs past the end is cut). Input that ends early reads as zero bytes.
// Returns the CRC-16 (polynomial 0xA001, initial 0) of the output.
uint16_t LzhufDecode(LzhufState* s, const uint8_t* input, uint8_t* output, uint32_t inputLength,
                     uint32_t outputLength);

// Compresses the whole input into output (outputCapacity bytes). False when
// the compressed stream does not fit; nothing beyond the capacity is
// written. *crc is the CRC-16 of the input.
bool LzhufEncode(LzhufState* s, const uint8_t* input, uint8_t* output, uint32_t inputLength,
                 uint32_t outputCapacity, uint32_t* consumed, uint32_t* compressedLength, uint16_t* crc);

// The codec's memory byte source and sink. LzhufSetInput points the source at
// a buffer; LzhufReadByte gives its next byte, or -1 at its end.
void LzhufSetInput(LzhufState* s, const uint8_t* input, uint32_t length);
int LzhufReadByte(LzhufState* s);
// Stores b at the output cursor and advances it; at outputLength nothing is
// stored, overflow is set and the result is false.
bool LzhufWriteByte(LzhufState* s, uint8_t b);
// Stores a count through a result pointer.
inline void LzhufStoreCount(uint32_t* target, uint32_t value) { *target = value; }

// The adaptive update after a symbol (shared by both directions).
void LzhufUpdateFreq(LzhufState* s, int symbol);
// Puts the Huffman code in its starting state.
void LzhufStartHuff(LzhufState* s);
// CRC-16 of a byte, continuing crc.
inline uint16_t LzhufCrcUpdate(const LzhufState* s, uint16_t crc, uint8_t b) {
  return uint16_t((crc >> 8) ^ s->crcTable[(crc ^ b) & 0xFF]);
}
