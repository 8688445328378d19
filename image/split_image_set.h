// Split image sets: a disk image cut into piece files, each behind a 104-byte
// header, listed in a text list file. The pieces hold the disk's bytes in
// order (kind 0, the uncompressed reader) or one zlib stream of them (kind 1,
// the compressed reader, which reads forward only). These readers have no
// ImageType: format detection never tries them.
#pragma once
#include <zlib.h>

#include <cstdint>

#include "image/image.h"
#include "support/host_file.h"
#include "support/text_view.h"

enum : uint32_t {
  SPLIT_PIECE_HEADER_SIZE = 104,
  SPLIT_MAX_PIECES = 512,
  SPLIT_LIST_MAX_SIZE = 65536,
  SPLIT_LINE_MAX = 2047,            // characters of a list line, CR LF not counted
  SPLIT_PIECE_PATH_MAX = 4095,      // characters of a piece name
  SPLIT_KIND_RAW = 0,
  SPLIT_KIND_ZLIB = 1,
  SPLIT_INFLATE_BUFFER = 2u << 20,  // compressed bytes read at a time
};

struct SplitSet {
  uint32_t pieceCount;
  FileHandle* files;                            // owned, one per piece
  uint8_t (*headers)[SPLIT_PIECE_HEADER_SIZE];  // owned, one per piece
  uint64_t totalLength;                         // data bytes of all pieces
};

SplitSet* SplitSetNew();
void SplitSetInit(SplitSet* s);
// Reads the list file, opens every piece (regular files, named relative to
// the list's directory) and checks its header against its place in the set
// and the expected kind. Prints each piece path as "[path]" on a line of the
// standard output.
int SplitSetOpen(SplitSet* s, const char* listPath, bool readOnly, uint32_t kind);
// Bytes [offset, offset + count) of the pieces' data taken together.
int SplitSetRead(SplitSet* s, uint64_t offset, uint32_t count, void* buffer);
void SplitSetClose(SplitSet* s);
// Geometry from the first piece's header.
void SplitSetGeometry(const SplitSet* s, ImageGeometry* out);
// Four fields of the first piece's header: the byte at 33 and the words at
// 42, 34 (heads) and 50 (sectors per track).
void SplitSetHeaderInfo(const SplitSet* s, uint8_t* byte33, uint32_t* word42, uint32_t* heads,
                        uint32_t* sectorsPerTrack);

// A pair of 32-bit values and its setter.
struct SplitU32Pair {
  uint32_t first;
  uint32_t second;
};
void SplitSetU32Pair(SplitU32Pair* pair, uint32_t first, uint32_t second);

// The uncompressed reader.
struct SplitRawImage {
  SplitSet set;
  ImageGeometry geometry;
};
SplitRawImage* SplitRawImageNew();
void SplitRawImageInit(SplitRawImage* r);
int SplitRawImageOpen(SplitRawImage* r, const char* listPath, bool readOnly);
int SplitRawImageRead(SplitRawImage* r, uint64_t offset, uint32_t count, void* buffer);
void SplitRawImageGetGeometry(const SplitRawImage* r, ImageGeometry* out);
void SplitRawImageClose(SplitRawImage* r);
// Images are never written: always ERR_OUT_OF_RANGE.
int SplitRawImageWrite(SplitRawImage* r, uint64_t offset, uint32_t count, const void* data);

// zlib inflate over a byte range of a SplitSet.
struct InflateStream {
  SplitSet* set;
  uint64_t next;   // next compressed byte to read
  uint64_t end;    // end of the compressed range
  uint8_t* input;  // owned, SPLIT_INFLATE_BUFFER bytes
  z_stream zs;
  bool started;    // inflateInit succeeded
  bool ended;      // the stream's end was reached
  int failure;     // first failure; every later read gives it again
};
int InflateStreamOpen(InflateStream* s, SplitSet* set, uint64_t start, uint64_t length);
// Exactly count decompressed bytes: ERR_BAD_FORMAT for damaged data or a
// stream that ends too early.
int InflateStreamRead(InflateStream* s, uint8_t* out, uint32_t count);
void InflateStreamClose(InflateStream* s);

// The compressed reader: reads must move forward. It keeps the bytes of the
// last request; a request that starts before them, or after their end,
// gives ERR_OUT_OF_RANGE.
struct SplitZipImage {
  SplitSet set;
  ImageGeometry geometry;
  InflateStream inflate;
  uint64_t windowStart;
  uint32_t windowLength;
  uint8_t* window;  // owned
};
SplitZipImage* SplitZipImageNew();
void SplitZipImageInit(SplitZipImage* z);
int SplitZipImageOpen(SplitZipImage* z, const char* listPath, bool readOnly);
int SplitZipImageRead(SplitZipImage* z, uint64_t offset, uint32_t count, void* buffer);
void SplitZipImageGetGeometry(const SplitZipImage* z, ImageGeometry* out);
void SplitZipImageClose(SplitZipImage* z);
int SplitZipImageWrite(SplitZipImage* z, uint64_t offset, uint32_t count, const void* data);

// CR LF lines of a byte range of a host file, through a buffer of a chosen size.
struct LineReader {
  FileHandle file;  // not owned
  uint64_t next;    // next file byte to read
  uint64_t end;
  char* buffer;     // owned
  uint32_t capacity;
  uint32_t start;   // first unread byte in the buffer
  uint32_t length;  // bytes in the buffer
};
// capacity must leave room for a longest line and its CR LF.
int LineReaderOpen(LineReader* r, FileHandle file, uint64_t start, uint64_t length, uint32_t capacity);
// 0 and the next line (without CR LF, valid until the next call); 1 at the
// end; ERR_OUT_OF_RANGE for a line of more than maxLength characters;
// ERR_READ_FAILED. A last line without CR LF counts as a line.
int LineReaderReadLine(LineReader* r, uint32_t maxLength, TextView* line);
void LineReaderClose(LineReader* r);
