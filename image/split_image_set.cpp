// The list file, the piece headers and the uncompressed reader of split image sets.
#include "image/split_image_set.h"

#include <cstdio>
#include <cstring>

#include "image/parent_chain.h"
#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "support/memory.h"

namespace {

// Piece header (little-endian), the piece's data following at offset 104:
//     0  2  0xAA55
//     2  2  2
//     4  1  1 in the last piece, 0 in every other
//     5  4  identifier of this piece
//     9  4  CRC-32 of the 104 header bytes with this field taken as 0
//    13  2  kind: 0 uncompressed, 1 one zlib stream
//    15  1  0
//    16  1  1
//    17  4  identifier of the previous piece; 0 in the first
//    21  8  offset of this piece's data within the whole
//    29  4  length of this piece's data
//    33  1  (read only by SplitSetHeaderInfo)
//    34  4  heads
//    42  4  (read only by SplitSetHeaderInfo)
//    50  4  sectors per track
//    58  4  total sectors
//    66  4  bytes per sector
//    72 30  zero
//   102  2  0xAA55
// Bytes 38, 46, 54, 62 and 70 to 71 are not read.
enum {
  PIECE_MAGIC = 0,
  PIECE_VERSION = 2,
  PIECE_LAST = 4,
  PIECE_ID = 5,
  PIECE_CRC = 9,
  PIECE_KIND = 13,
  PIECE_ZERO_BYTE = 15,
  PIECE_ONE_BYTE = 16,
  PIECE_PREVIOUS_ID = 17,
  PIECE_DATA_OFFSET = 21,
  PIECE_DATA_LENGTH = 29,
  PIECE_BYTE_33 = 33,
  PIECE_HEADS = 34,
  PIECE_WORD_42 = 42,
  PIECE_SECTORS_PER_TRACK = 50,
  PIECE_TOTAL_SECTORS = 58,
  PIECE_BYTES_PER_SECTOR = 66,
  PIECE_ZERO_START = 72,
  PIECE_ZERO_END = 102,
  PIECE_TRAILER = 102,
  MAGIC = 0xAA55,
  LIST_READ_BUFFER = 4096,
};

uint32_t PieceLength(const uint8_t* h) { return ReadLe32(h + PIECE_DATA_LENGTH); }

int CheckPieceHeader(const uint8_t* h, bool last, uint32_t kind, uint32_t previousId, uint64_t offset) {
  if (ReadLe16(h + PIECE_MAGIC) != MAGIC || ReadLe16(h + PIECE_VERSION) != 2 || h[PIECE_LAST] != (last ? 1 : 0) ||
      ReadLe16(h + PIECE_KIND) != kind || h[PIECE_ZERO_BYTE] != 0 || h[PIECE_ONE_BYTE] != 1 ||
      ReadLe32(h + PIECE_PREVIOUS_ID) != previousId || ReadLe64(h + PIECE_DATA_OFFSET) != offset ||
      !IsAllZero(h + PIECE_ZERO_START, PIECE_ZERO_END - PIECE_ZERO_START) || ReadLe16(h + PIECE_TRAILER) != MAGIC)
    return ERR_BAD_FORMAT;
  uint8_t copy[SPLIT_PIECE_HEADER_SIZE];
  memcpy(copy, h, sizeof copy);
  memset(copy + PIECE_CRC, 0, 4);
  if (uint32_t(crc32(0, copy, sizeof copy)) != ReadLe32(h + PIECE_CRC)) return ERR_BAD_FORMAT;
  return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

TextView Trim(TextView v) {
  while (v.length && IsBlank(v.data[0])) v = MakeTextView(v.data + 1, v.length - 1);
  while (v.length && IsBlank(v.data[v.length - 1])) v.length--;
  return v;
}

// Piece names stay inside the list file's directory: no absolute name, no
// ".." component, no zero byte.
bool PieceNameIsPlain(TextView name) {
  if (name.length == 0 || name.data[0] == '/' || memchr(name.data, 0, name.length)) return false;
  uint32_t start = 0;
  for (uint32_t i = 0; i <= name.length; i++) {
    if (i == name.length || name.data[i] == '/') {
      if (i - start == 2 && name.data[start] == '.' && name.data[start + 1] == '.') return false;
      start = i + 1;
    }
  }
  return true;
}

// Prints a piece path, control characters shown as '?'.
void PrintPiecePath(const char* path) {
  putchar('[');
  for (const char* p = path; *p; p++) putchar(static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F ? '?' : *p);
  fputs("]\n", stdout);
}

// The piece names of the list, each a text of its own in `names`.
struct PieceList {
  uint32_t count;
  char (*names)[IMAGE_PATH_CAPACITY];  // owned, SPLIT_MAX_PIECES entries
};

// Reads the list lines: comments (';'), blank lines and lines without '='
// are skipped; "file" names a piece; "max_size" and other keys are ignored.
int ReadPieceList(FileHandle list, uint64_t size, const char* listPath, PieceList* out) {
  LineReader reader;
  int rc = LineReaderOpen(&reader, list, 0, size, LIST_READ_BUFFER);
  if (rc != 0) return rc;
  TextView line;
  while ((rc = LineReaderReadLine(&reader, SPLIT_LINE_MAX, &line)) == 0) {
    line = Trim(line);
    if (line.length == 0 || line.data[0] == ';') continue;
    const char* eq = static_cast<const char*>(memchr(line.data, '=', line.length));
    if (!eq) continue;
    TextView key = Trim(MakeTextView(line.data, uint32_t(eq - line.data)));
    if (key.length != 4 || memcmp(key.data, "file", 4) != 0) continue;
    TextView value = Trim(MakeTextView(eq + 1, uint32_t(line.data + line.length - eq - 1)));
    if (value.length > SPLIT_PIECE_PATH_MAX || !PieceNameIsPlain(value) || out->count == SPLIT_MAX_PIECES) {
      rc = ERR_BAD_FORMAT;
      break;
    }
    rc = ParentChainResolve(listPath, value.data, value.length, out->names[out->count], IMAGE_PATH_CAPACITY);
    if (rc != 0) break;
    out->count++;
  }
  LineReaderClose(&reader);
  if (rc == 1) rc = out->count ? 0 : ERR_BAD_FORMAT;
  return rc;
}

// Opens and checks every piece; no file may appear twice in the set, and
// the list file is none of them.
int OpenPieces(SplitSet* s, const PieceList& list, ParentChain* self, uint32_t kind) {
  FileId* seen = static_cast<FileId*>(MemAlloc(sizeof(FileId) * list.count));
  if (!seen) return ERR_NO_MEMORY;
  int rc = 0;
  uint32_t previousId = 0;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < list.count && rc == 0; i++) {
    rc = ParentChainOpenPart(self, list.names[i], false, seen, i, &s->files[i]);
    if (rc != 0) {
      s->files[i] = nullptr;
      break;
    }
    s->pieceCount = i + 1;
    uint8_t* h = s->headers[i];
    uint64_t fileSize;
    if (!ReadAt(s->files[i], 0, SPLIT_PIECE_HEADER_SIZE, h))
      rc = ERR_READ_FAILED;
    else if ((rc = CheckPieceHeader(h, i + 1 == list.count, kind, previousId, offset)) != 0)
      break;
    else if (!GetFileSize64(s->files[i], &fileSize))
      rc = ERR_SIZE_UNKNOWN;
    else if (fileSize - SPLIT_PIECE_HEADER_SIZE < PieceLength(h))  // the header was read: no wrap
      rc = ERR_BAD_FORMAT;
    if (rc != 0) break;
    previousId = ReadLe32(h + PIECE_ID);
    offset += PieceLength(h);
  }
  MemFree(seen);
  if (rc == 0) s->totalLength = offset;
  return rc;
}

int OpenSet(SplitSet* s, FileHandle list, const char* listPath, ParentChain* self, uint32_t kind) {
  uint64_t size;
  if (!GetFileSize64(list, &size)) return ERR_SIZE_UNKNOWN;
  if (size > SPLIT_LIST_MAX_SIZE) return ERR_BAD_FORMAT;
  PieceList pieces{0, static_cast<char (*)[IMAGE_PATH_CAPACITY]>(MemAlloc(sizeof(*pieces.names) * SPLIT_MAX_PIECES))};
  if (!pieces.names) return ERR_NO_MEMORY;
  int rc = ReadPieceList(list, size, listPath, &pieces);
  if (rc == 0) {
    for (uint32_t i = 0; i < pieces.count; i++) PrintPiecePath(pieces.names[i]);
    fflush(stdout);
    s->files = static_cast<FileHandle*>(MemAlloc(sizeof(FileHandle) * pieces.count));
    s->headers = static_cast<uint8_t(*)[SPLIT_PIECE_HEADER_SIZE]>(MemAlloc(SPLIT_PIECE_HEADER_SIZE * pieces.count));
    if (!s->files || !s->headers)
      rc = ERR_NO_MEMORY;
    else
      rc = OpenPieces(s, pieces, self, kind);
  }
  MemFree(pieces.names);
  return rc;
}

}  // namespace

SplitSet* SplitSetNew() { return static_cast<SplitSet*>(MemAlloc(sizeof(SplitSet))); }

void SplitSetInit(SplitSet* s) {
  s->pieceCount = 0;
  s->files = nullptr;
  s->headers = nullptr;
  s->totalLength = 0;
}

int SplitSetOpen(SplitSet* s, const char* listPath, bool, uint32_t kind) {
  FileHandle list;
  ParentChain self;
  int rc = ParentChainOpenFile(nullptr, listPath, &list, &self);
  if (rc != 0) return rc;
  rc = OpenSet(s, list, listPath, &self, kind);
  FileClose(list);
  if (rc != 0) SplitSetClose(s);
  return rc;
}

int SplitSetRead(SplitSet* s, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, s->totalLength)) return ERR_OUT_OF_RANGE;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; count && i < s->pieceCount; i++) {
    uint32_t length = PieceLength(s->headers[i]);
    if (offset >= length) {
      offset -= length;
      continue;
    }
    uint32_t n = length - uint32_t(offset) < count ? length - uint32_t(offset) : count;
    if (!ReadAt(s->files[i], SPLIT_PIECE_HEADER_SIZE + offset, n, out)) return ERR_READ_FAILED;
    out += n;
    count -= n;
    offset = 0;
  }
  return 0;
}

void SplitSetClose(SplitSet* s) {
  for (uint32_t i = 0; s->files && i < s->pieceCount; i++)
    if (s->files[i]) FileClose(s->files[i]);
  MemFree(s->files);
  MemFree(s->headers);
  SplitSetInit(s);
}

void SplitSetGeometry(const SplitSet* s, ImageGeometry* out) {
  const uint8_t* h = s->headers[0];
  *out = ImageGeometry{ReadLe32(h + PIECE_TOTAL_SECTORS), ReadLe32(h + PIECE_HEADS),
                       ReadLe32(h + PIECE_SECTORS_PER_TRACK), ReadLe32(h + PIECE_BYTES_PER_SECTOR)};
}

void SplitSetHeaderInfo(const SplitSet* s, uint8_t* byte33, uint32_t* word42, uint32_t* heads,
                        uint32_t* sectorsPerTrack) {
  const uint8_t* h = s->headers[0];
  *byte33 = h[PIECE_BYTE_33];
  *word42 = ReadLe32(h + PIECE_WORD_42);
  *heads = ReadLe32(h + PIECE_HEADS);
  *sectorsPerTrack = ReadLe32(h + PIECE_SECTORS_PER_TRACK);
}

void SplitSetU32Pair(SplitU32Pair* pair, uint32_t first, uint32_t second) {
  pair->first = first;
  pair->second = second;
}

SplitRawImage* SplitRawImageNew() { return static_cast<SplitRawImage*>(MemAlloc(sizeof(SplitRawImage))); }

void SplitRawImageInit(SplitRawImage* r) {
  SplitSetInit(&r->set);
  r->geometry = ImageGeometry{0, 0, 0, 0};
}

int SplitRawImageOpen(SplitRawImage* r, const char* listPath, bool readOnly) {
  int rc = SplitSetOpen(&r->set, listPath, readOnly, SPLIT_KIND_RAW);
  if (rc != 0) return rc;
  ImageGeometry g;
  SplitSetGeometry(&r->set, &g);
  // The pieces must hold the whole disk the header describes.
  if (!GeometryIsSane(&g) || GeometryByteSize(&g) > r->set.totalLength) {
    SplitSetClose(&r->set);
    return ERR_BAD_FORMAT;
  }
  r->geometry = g;
  return 0;
}

int SplitRawImageRead(SplitRawImage* r, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  return SplitSetRead(&r->set, offset, count, buffer);
}

void SplitRawImageGetGeometry(const SplitRawImage* r, ImageGeometry* out) { *out = r->geometry; }

void SplitRawImageClose(SplitRawImage* r) {
  SplitSetClose(&r->set);
  SplitRawImageInit(r);
}

int SplitRawImageWrite(SplitRawImage*, uint64_t, uint32_t, const void*) { return ERR_OUT_OF_RANGE; }

int LineReaderOpen(LineReader* r, FileHandle file, uint64_t start, uint64_t length, uint32_t capacity) {
  r->file = file;
  r->next = start;
  r->end = start + length;
  r->capacity = capacity;
  r->start = r->length = 0;
  r->buffer = static_cast<char*>(MemAlloc(capacity));
  return r->buffer ? 0 : ERR_NO_MEMORY;
}

int LineReaderReadLine(LineReader* r, uint32_t maxLength, TextView* line) {
  for (;;) {
    const char* begin = r->buffer + r->start;
    uint32_t available = r->length - r->start;
    for (uint32_t i = 0; i + 1 < available; i++) {
      if (begin[i] == '\r' && begin[i + 1] == '\n') {
        if (i > maxLength) return ERR_OUT_OF_RANGE;
        *line = MakeTextView(begin, i);
        r->start += i + 2;
        return 0;
      }
    }
    if (available > maxLength + 1) return ERR_OUT_OF_RANGE;  // no CR LF in time
    if (r->next == r->end) {
      if (available == 0) return 1;
      if (available > maxLength) return ERR_OUT_OF_RANGE;
      *line = MakeTextView(begin, available);
      r->start = r->length;
      return 0;
    }
    // Keep the unread bytes and fill the rest of the buffer.
    memmove(r->buffer, begin, available);
    r->start = 0;
    r->length = available;
    uint64_t room = r->capacity - available;
    if (room == 0) return ERR_OUT_OF_RANGE;
    uint32_t n = r->end - r->next < room ? uint32_t(r->end - r->next) : uint32_t(room);
    if (!ReadAt(r->file, r->next, n, r->buffer + available)) return ERR_READ_FAILED;
    r->next += n;
    r->length += n;
  }
}

void LineReaderClose(LineReader* r) {
  MemFree(r->buffer);
  r->buffer = nullptr;
}
