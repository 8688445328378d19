// The LZHUF encoder: the decoder's inverse with the same parameters, tables
// and ring-buffer start. Nothing that opens or reads an image calls it.
#include <cstring>

#include "support/lzhuf.h"

namespace {

// Appends the low `count` bits of value (count <= 8), most significant first.
void PutBits(LzhufState* s, uint32_t value, uint32_t count) {
  // New bits enter at the low end. With 5 bits held, adding 6 makes 11: bits 10..3 are written and
  // 3 remain, so the buffer stays under 16 bits.
  s->outBitBuffer = (s->outBitBuffer << count) | (value & ((1u << count) - 1));
  s->outBitCount += count;
  if (s->outBitCount >= 8) {
    s->outBitCount -= 8;
    // The write result is not checked here; a write at capacity sets overflow, which LzhufEncode
    // returns at the end.
    LzhufWriteByte(s, uint8_t(s->outBitBuffer >> s->outBitCount));
    s->outBitBuffer &= (1u << s->outBitCount) - 1;
  }
}

void FlushBits(LzhufState* s) {
  // The last partial byte is padded with zero bits at its low end.
  if (s->outBitCount) LzhufWriteByte(s, uint8_t(s->outBitBuffer << (8 - s->outBitCount)));
  s->outBitBuffer = s->outBitCount = 0;
}

void InitTree(LzhufState* s) {
  // rson[N + 1 + b] is the root of the tree of strings whose first byte is b; dad NIL marks a ring
  // position that is in no tree.
  for (int i = LZHUF_N + 1; i <= LZHUF_N + 256; i++) s->rson[i] = LZHUF_NIL;
  for (int i = 0; i < LZHUF_N; i++) s->dad[i] = LZHUF_NIL;
}

// Inserts the string at ring[r] into the tree and finds the longest match.
void InsertNode(LzhufState* s, int r) {
  const uint8_t* key = &s->ring[r];
  int cmp = 1;
  // key[0] picks the tree; cmp starts positive so the first step goes to the root's right child.
  int p = LZHUF_N + 1 + key[0];
  s->rson[r] = s->lson[r] = LZHUF_NIL;
  s->matchLength = 0;
  for (;;) {
    if (cmp >= 0) {
      if (s->rson[p] != LZHUF_NIL) {
        p = s->rson[p];
      } else {
        s->rson[p] = int16_t(r);
        s->dad[r] = int16_t(p);
        return;
      }
    } else {
      if (s->lson[p] != LZHUF_NIL) {
        p = s->lson[p];
      } else {
        s->lson[p] = int16_t(r);
        s->dad[r] = int16_t(p);
        return;
      }
    }
    int i;
    for (i = 1; i < LZHUF_F; i++)
      if ((cmp = key[i] - s->ring[p + i]) != 0) break;
    if (i > LZHUF_THRESHOLD) {
      // The same distance the decoder subtracts from r.
      int distance = ((r - p) & (LZHUF_N - 1)) - 1;
      if (i > s->matchLength) {
        s->matchPosition = distance;
        if ((s->matchLength = i) >= LZHUF_F) break;
      } else if (i == s->matchLength && distance < s->matchPosition) {
        s->matchPosition = distance;
      }
    }
  }
  // A full-length match: r takes p's place in the tree.
  s->dad[r] = s->dad[p];
  // p and r then hold identical strings. r takes p's links, and p's dad becomes NIL, so it counts
  // as out of the tree.
  s->lson[r] = s->lson[p];
  s->rson[r] = s->rson[p];
  // A child may be NIL, and dad has LZHUF_N + 1 entries, so dad[LZHUF_NIL] is a writable slot.
  s->dad[s->lson[p]] = int16_t(r);
  s->dad[s->rson[p]] = int16_t(r);
  if (s->rson[s->dad[p]] == p)
    s->rson[s->dad[p]] = int16_t(r);
  else
    s->lson[s->dad[p]] = int16_t(r);
  s->dad[p] = LZHUF_NIL;
}

void DeleteNode(LzhufState* s, int p) {
  if (s->dad[p] == LZHUF_NIL) return;
  int q;
  // With one child missing, the other child takes p's place. Otherwise q is p's predecessor, the
  // rightmost node of its left subtree.
  if (s->rson[p] == LZHUF_NIL) {
    q = s->lson[p];
  } else if (s->lson[p] == LZHUF_NIL) {
    q = s->rson[p];
  } else {
    q = s->lson[p];
    if (s->rson[q] != LZHUF_NIL) {
      do q = s->rson[q]; while (s->rson[q] != LZHUF_NIL);
      s->rson[s->dad[q]] = s->lson[q];
      s->dad[s->lson[q]] = s->dad[q];
      s->lson[q] = s->lson[p];
      s->dad[s->lson[p]] = int16_t(q);
    }
    s->rson[q] = s->rson[p];
    s->dad[s->rson[p]] = int16_t(q);
  }
  s->dad[q] = s->dad[p];
  if (s->rson[s->dad[p]] == p)
    s->rson[s->dad[p]] = int16_t(q);
  else
    s->lson[s->dad[p]] = int16_t(q);
  s->dad[p] = LZHUF_NIL;
}

// Sends the path from the root to the symbol's leaf, root end first. Paths
// may be longer than 16 bits after many updates, so they are sent bit by bit.
void EncodeChar(LzhufState* s, int symbol) {
  uint8_t path[LZHUF_T];
  uint32_t depth = 0;
  int k = s->prnt[symbol + LZHUF_T];
  do {
    // Sibling pairs start at even indices, so a node's low bit is the bit the decoder adds to
    // son[parent].
    path[depth++] = uint8_t(k & 1);
    k = s->prnt[k];
  } while (k != LZHUF_R);
  while (depth) PutBits(s, path[--depth], 1);
  // Updating after the code is sent keeps the encoder's tree in step with the decoder's.
  LzhufUpdateFreq(s, symbol);
}

void EncodePosition(LzhufState* s, uint32_t position) {
  uint32_t upper = position >> 6;
  uint32_t length = s->pLen[upper];
  // pCode holds the code left-aligned in 8 bits. Position 5 has upper 0, pLen 3 and pCode 0, so it
  // sends 000 and then 000101.
  PutBits(s, uint32_t(s->pCode[upper]) >> (8 - length), length);
  PutBits(s, position & 0x3F, 6);
}

bool NextInput(LzhufState* s, uint8_t* b) {
  int next = LzhufReadByte(s);
  if (next < 0) return false;
  *b = uint8_t(next);
  s->crc = LzhufCrcUpdate(s, s->crc, *b);
  s->consumed++;
  return true;
}

}  // namespace

bool LzhufEncode(LzhufState* s, const uint8_t* input, uint8_t* output, uint32_t inputLength,
                 uint32_t outputCapacity, uint32_t* consumed, uint32_t* compressedLength, uint16_t* crc) {
  LzhufSetInput(s, input, inputLength);
  s->output = output;
  s->outputLength = outputCapacity;
  s->outputPosition = 0;
  s->consumed = 0;
  s->overflow = false;
  s->crc = 0;
  s->outBitBuffer = s->outBitCount = 0;
  *consumed = *compressedLength = 0;
  *crc = 0;
  // Empty input succeeds with zero counts, CRC 0 and no output bytes.
  if (inputLength == 0) return true;

  LzhufStartHuff(s);
  InitTree(s);
  memset(s->ring, 0, sizeof s->ring);
  // The zeroed tail, then spaces in front, give the same ring start as LzhufDecode.
  memset(s->ring, ' ', LZHUF_N - LZHUF_F);
  int start = 0;
  int r = LZHUF_N - LZHUF_F;
  int len = 0;
  uint8_t c;
  while (len < LZHUF_F && NextInput(s, &c)) s->ring[r + len++] = c;
  // The spaces before r go into the tree, so a run of spaces at the start can match them. The last
  // insert sets the first match.
  for (int i = 1; i <= LZHUF_F; i++) InsertNode(s, r - i);
  InsertNode(s, r);
  do {
    // Near the end of the input, fewer look-ahead bytes remain than the match found.
    if (s->matchLength > len) s->matchLength = len;
    // Matches of 2 or fewer bytes are sent as one literal, and the window moves one byte.
    if (s->matchLength <= LZHUF_THRESHOLD) {
      s->matchLength = 1;
      EncodeChar(s, s->ring[r]);
    } else {
      // 253 + length, which the decoder turns back with symbol - 253.
      EncodeChar(s, 255 - LZHUF_THRESHOLD + s->matchLength);
      EncodePosition(s, uint32_t(s->matchPosition));
    }
    int lastMatchLength = s->matchLength;
    int i = 0;
    // For each byte consumed, the oldest string leaves the tree and the window and look-ahead move
    // one byte.
    for (; i < lastMatchLength && NextInput(s, &c); i++) {
      DeleteNode(s, start);
      s->ring[start] = c;
      // The bytes past the ring's end mirror its start for matches that wrap.
      if (start < LZHUF_F - 1) s->ring[start + LZHUF_N] = c;
      start = (start + 1) & (LZHUF_N - 1);
      r = (r + 1) & (LZHUF_N - 1);
      InsertNode(s, r);
    }
    // Once input runs out, the window still moves but len shrinks; at 0 nothing more is inserted
    // and the outer loop ends.
    while (i++ < lastMatchLength) {
      DeleteNode(s, start);
      start = (start + 1) & (LZHUF_N - 1);
      r = (r + 1) & (LZHUF_N - 1);
      if (--len) InsertNode(s, r);
    }
  } while (len > 0);
  FlushBits(s);

  LzhufStoreCount(consumed, s->consumed);
  LzhufStoreCount(compressedLength, s->outputPosition);
  *crc = s->crc;
  // consumed, compressedLength and crc are set even when the output overflowed.
  return !s->overflow;
}
