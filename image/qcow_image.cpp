// QCOW version 1 images.
//
// Header (big-endian, at offset 0):
//      0  4  magic 0x514649FB ("QFI" 0xFB)
//      4  4  version 1
//      8  8  backing file name offset (0: none)
//     16  4  backing file name length
//     20  4  modification time
//     24  8  disk size in bytes
//     32  1  cluster bits (cluster size 2^bits)
//     33  1  L2 bits (entries per L2 table 2^bits)
//     34  2  reserved
//     36  4  encryption method: 0 none, 1 AES-128-CBC
//     40  8  L1 table offset
// L1 entries (8 bytes, big-endian) give the position of an L2 table, 0 for
// none. L2 entries give a cluster: 0 not allocated; top bit set: raw-deflate
// data whose size is in the bits below the top bit (above 63 - cluster bits)
// and whose position is in the bits below those; otherwise the position of a
// plain cluster, whose 512-byte sectors are each encrypted (CBC, IV = the
// disk sector number as 64-bit little-endian, then zeros) when the header
// says so. Compressed clusters are never encrypted.
#include "image/qcow_image.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/parent_fill.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"
#include "support/text_search.h"
#include "support/text_view.h"
#include "support/zlib_alloc.h"

namespace {

enum : uint32_t {
  QCOW_MAGIC = 0x514649FB,
  QCOW_VERSION = 1,
  QCOW_CRYPT_NONE = 0,
  QCOW_CRYPT_AES = 1,
  // Cluster sizes from 512 bytes to 64 KiB and L2 tables of at most 2^16
  // entries keep every buffer small and every L1 coverage within 32 bits.
  QCOW_MIN_CLUSTER_BITS = 9,
  QCOW_MAX_CLUSTER_BITS = 16,
  QCOW_MAX_L2_BITS = 16,
  QCOW_MAX_COVERAGE_BITS = 31,  // the read splits the disk at L1 coverages with 32-bit chunk sizes
  QCOW_BUFFER_SLACK = 16,
  QCOW_MAX_BACKING_NAME = 1023,
  QCOW_HEADS = 16,
  QCOW_SECTORS_PER_TRACK = 63,
  QCOW_NO_L2 = 0xFFFFFFFF,
  QCOW_L2_CACHE_SLOTS = 64,
  QCOW_L2_CACHE_BYTES = 1 << 20,
};
const int QCOW_DEFLATE_WINDOW_BITS = -12;  // raw deflate, 4 KiB window
const uint64_t QCOW_COMPRESSED = uint64_t(1) << 63;

int Fail(QcowImage* r, int rc) {
  QcowImageClose(r);
  return rc;
}

int ParseHeader(QcowImage* r, uint64_t* diskSize) {
  const uint8_t* h = r->header;
  *diskSize = ReadBe64(h + 24);
  r->clusterBits = h[32];
  uint32_t l2Bits = h[33];
  if (ReadBe32(h) != QCOW_MAGIC || ReadBe32(h + 4) != QCOW_VERSION || *diskSize < 2 ||
      r->clusterBits < QCOW_MIN_CLUSTER_BITS || r->clusterBits > QCOW_MAX_CLUSTER_BITS || l2Bits > QCOW_MAX_L2_BITS ||
      r->clusterBits + l2Bits > QCOW_MAX_COVERAGE_BITS)
    return ERR_BAD_FORMAT;
  r->clusterSize = uint64_t(1) << r->clusterBits;
  r->l2Count = uint32_t(1) << l2Bits;
  r->l2Bytes = uint64_t(r->l2Count) * 8;
  r->l1Coverage = uint64_t(1) << (r->clusterBits + l2Bits);
  r->l1Offset = ReadBe64(h + 40);
  uint64_t l1Count = CeilDivU64(*diskSize, r->l1Coverage);
  if (l1Count > UINT32_MAX / 8) return ERR_BAD_FORMAT;
  r->l1Count = uint32_t(l1Count);
  r->l1Bytes = l1Count * 8;
  r->compressedOffsetMask = (uint64_t(1) << (63 - r->clusterBits)) - 1;
  return 0;
}

int SetKey(QcowImage* r, const uint8_t* key, uint32_t keyLength) {
  uint32_t method = ReadBe32(r->header + 36);
  if (method == QCOW_CRYPT_NONE) {
    r->encrypted = false;  // a key given for a plain image is ignored
    return 0;
  }
  if (method != QCOW_CRYPT_AES) return ERR_BAD_FORMAT;
  if (!key) return ERR_KEY_REQUIRED;
  if (keyLength != AES_KEY_SIZE_128) return ERR_BAD_KEY_LENGTH;
  r->encrypted = true;
  AesSetDecryptKey128(key, &r->decryptKey);
  return 0;
}

// The L1 table in host order; every L2 table it names must lie in the file.
int ReadL1Table(QcowImage* r) {
  if (r->l1Bytes > r->fileSize || r->l1Offset > r->fileSize - r->l1Bytes) return ERR_BAD_FORMAT;
  r->l1Table = static_cast<uint64_t*>(MemAlloc(size_t(r->l1Bytes)));
  if (!r->l1Table) return ERR_NO_MEMORY;
  if (r->l1Bytes && !ReadAt(r->file, r->l1Offset, uint32_t(r->l1Bytes), r->l1Table)) return ERR_READ_FAILED;
  for (uint32_t i = 0; i < r->l1Count; ++i) {
    uint64_t entry = Be64ToHost(r->l1Table[i]);
    r->l1Table[i] = entry;
    if (entry && (entry > r->fileSize || r->l2Bytes > r->fileSize - entry)) return ERR_BAD_FORMAT;
  }
  return 0;
}

// The backing file's name: at most 1023 bytes at the name offset, ended by
// its first NUL byte; only a bare file name, looked for beside the image.
int ResolveBackingName(QcowImage* r, const char* path, char* out, uint32_t capacity) {
  uint64_t nameOffset = ReadBe64(r->header + 8);
  uint32_t length = ReadBe32(r->header + 16);
  if (length > QCOW_MAX_BACKING_NAME) length = QCOW_MAX_BACKING_NAME;
  if (!RangeInside(nameOffset, length, r->fileSize)) return ERR_BAD_FORMAT;
  char name[QCOW_MAX_BACKING_NAME];
  if (length && !ReadAt(r->file, nameOffset, length, name)) return ERR_READ_FAILED;
  int32_t end;
  if (!Utf8FindCharChecked(name, length, TextEmpty(), &end)) return ERR_BAD_FORMAT;
  uint32_t nameLength = end == TEXT_NOT_FOUND ? length : uint32_t(end);
  if (!Utf8IsValidFileName(MakeTextView(name, nameLength))) return ERR_BAD_FORMAT;
  return ParentChainResolve(path, name, nameLength, out, capacity);
}

// The backing file opens as a QCOW image, or, when it is none, as a raw disk
// of this image's size. It must be exactly as large as this disk.
int OpenBacking(QcowImage* r, const char* path, ParentChain* self) {
  char resolved[IMAGE_PATH_CAPACITY];
  int rc = ResolveBackingName(r, path, resolved, sizeof resolved);
  if (rc != 0) return rc;
  r->backing = ImageNew();
  if (!r->backing) return ERR_NO_MEMORY;
  ImageInit(r->backing);
  rc = ParentChainOpenImageAs(self, resolved, IMG_QCOW, r->backing);
  // Only a file that is no QCOW image is read raw: a QCOW image that fails
  // (unreadable, out of memory, encrypted) would otherwise pass as raw data.
  if (rc == ERR_BAD_FORMAT) rc = ParentChainOpenRaw(self, resolved, 0, r->geometry, r->backing);
  if (rc == ERR_KEY_REQUIRED) rc = ERR_BAD_FORMAT;  // no key reaches a backing file
  if (rc != 0) {
    MemFree(r->backing);
    r->backing = nullptr;
    return rc;
  }
  ImageGeometry g{0, 0, 0, 0};
  ImageGetGeometry(r->backing, &g);
  if (g.bytesPerSector != r->geometry.bytesPerSector || g.totalSectors != r->geometry.totalSectors)
    return ERR_BAD_FORMAT;  // the close releases the backing image
  return 0;
}

int LoadL2Table(QcowImage* r, uint32_t l1Index) {
  uint32_t slot = l1Index % r->l2Slots;
  uint64_t* table = r->l2Cache + size_t(slot) * r->l2Count;
  r->l2Table = table;
  if (r->l2SlotIndex[slot] == l1Index) return 0;
  // Dropped first, so a failed read never leaves another table standing in.
  r->l2SlotIndex[slot] = QCOW_NO_L2;
  if (!ReadAt(r->file, r->l1Table[l1Index], uint32_t(r->l2Bytes), table)) return ERR_READ_FAILED;
  for (uint32_t j = 0; j < r->l2Count; ++j) table[j] = Be64ToHost(table[j]);
  r->l2SlotIndex[slot] = l1Index;
  return 0;
}

int InflateCluster(QcowImage* r, uint64_t entry) {
  uint32_t storedSize = uint32_t((entry >> (63 - r->clusterBits)) & (r->clusterSize - 1));
  uint64_t position = entry & r->compressedOffsetMask;
  if (!RangeInside(position, storedSize, r->fileSize)) return ERR_READ_FAILED;
  if (storedSize && !ReadAt(r->file, position, storedSize, r->rawBuffer)) return ERR_READ_FAILED;
  z_stream* zs = &r->inflater;
  zs->next_in = r->rawBuffer;
  zs->avail_in = storedSize;
  zs->next_out = r->clusterBuffer;
  zs->avail_out = uInt(r->clusterSize);
  if (inflateInit2(zs, QCOW_DEFLATE_WINDOW_BITS) != Z_OK) return ERR_READ_FAILED;
  int z = inflate(zs, Z_FINISH);
  uint64_t produced = r->clusterSize - zs->avail_out;
  inflateEnd(zs);
  if ((z != Z_STREAM_END && z != Z_BUF_ERROR) || produced != r->clusterSize) return ERR_READ_FAILED;
  return 0;
}

int DecryptCluster(QcowImage* r, uint64_t entry, uint64_t diskPosition) {
  if (!ReadAt(r->file, entry, uint32_t(r->clusterSize), r->rawBuffer)) return ERR_READ_FAILED;
  for (uint32_t s = 0; s < r->clusterSize; s += SECTOR_SIZE) {
    uint8_t iv[AES_BLOCK_SIZE];
    QcowSectorIv((diskPosition + s) / SECTOR_SIZE, iv);
    AesCbcDecrypt(r->rawBuffer + s, r->clusterBuffer + s, SECTOR_SIZE, iv, &r->decryptKey);
  }
  return 0;
}

// One piece of cluster j of the L2 table of L1 entry i; plain and unallocated
// pieces join `run`.
int ReadClusterPiece(QcowImage* r, uint32_t i, uint32_t j, uint32_t offsetInCluster, uint32_t length, uint8_t* dst,
                     PieceRun* run) {
  int rc = LoadL2Table(r, i);
  if (rc != 0) return rc;
  uint64_t entry = r->l2Table[j];
  uint64_t diskPosition = uint64_t(i) * r->l1Coverage + uint64_t(j) * r->clusterSize;
  if (entry == 0) return PieceRunAddParent(run, diskPosition + offsetInCluster, length, dst);
  bool compressed = (entry & QCOW_COMPRESSED) != 0;
  // A plain cluster must lie in the file (entries are below 2^63: no wrap).
  if (!compressed && (entry > r->fileSize || r->clusterSize > r->fileSize - entry)) return ERR_READ_FAILED;
  if (!compressed && !r->encrypted)
    return PieceRunAddFile(run, entry + offsetInCluster, length, dst);
  if (r->cachedCluster != entry || r->cachedClusterPosition != diskPosition) {
    // Dropped first: a failed decode must not leave a half-written cluster standing.
    r->cachedCluster = 0;
    rc = compressed ? InflateCluster(r, entry) : DecryptCluster(r, entry, diskPosition);
    if (rc != 0) return rc;
    r->cachedCluster = entry;
    r->cachedClusterPosition = diskPosition;
  }
  memcpy(dst, r->clusterBuffer + offsetInCluster, length);
  return 0;
}

}  // namespace

QcowImage* QcowImageNew() { return static_cast<QcowImage*>(MemAlloc(sizeof(QcowImage))); }

void QcowImageInit(QcowImage* r) {
  memset(r, 0, sizeof *r);
  r->file = nullptr;
  r->backing = nullptr;
  r->l1Table = nullptr;
  r->l2Cache = nullptr;
  r->l2SlotIndex = nullptr;
  r->l2Table = nullptr;
  r->clusterBuffer = nullptr;
  r->rawBuffer = nullptr;
}

int QcowImageOpen(QcowImage* r, const char* path, bool, const uint8_t* key, uint32_t keyLength,
                  ParentChain* namedBy) {
  ParentChain self;
  int rc = ParentChainOpenFile(namedBy, path, &r->file, &self);
  if (rc != 0) {
    r->file = nullptr;
    return rc;
  }
  if (!ReadAt(r->file, 0, QCOW_HEADER_SIZE, r->header)) return Fail(r, ERR_READ_FAILED);
  uint64_t diskSize;
  if ((rc = ParseHeader(r, &diskSize)) != 0) return Fail(r, rc);
  if ((rc = SetKey(r, key, keyLength)) != 0) return Fail(r, rc);

  if (!GetFileSize64(r->file, &r->fileSize)) return Fail(r, ERR_SIZE_UNKNOWN);
  if ((rc = ReadL1Table(r)) != 0) return Fail(r, rc);
  // Up to QCOW_L2_CACHE_SLOTS tables, within QCOW_L2_CACHE_BYTES, at most one per L1 entry.
  r->l2Slots = CacheSlotCount(r->l2Bytes, QCOW_L2_CACHE_BYTES, QCOW_L2_CACHE_SLOTS, r->l1Count);
  r->l2Cache = static_cast<uint64_t*>(MemAlloc(size_t(r->l2Bytes) * r->l2Slots));
  r->l2SlotIndex = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * r->l2Slots));
  if (!r->l2Cache || !r->l2SlotIndex) return Fail(r, ERR_NO_MEMORY);
  for (uint32_t k = 0; k < r->l2Slots; ++k) r->l2SlotIndex[k] = QCOW_NO_L2;

  uint64_t sectors = diskSize / SECTOR_SIZE;
  if (sectors > UINT32_MAX) return Fail(r, ERR_BAD_FORMAT);
  r->geometry.totalSectors = uint32_t(sectors);
  r->geometry.bytesPerSector = SECTOR_SIZE;
  GeometrySetHeadsSectors(&r->geometry, QCOW_HEADS, QCOW_SECTORS_PER_TRACK);

  r->rawBuffer = static_cast<uint8_t*>(MemAlloc(size_t(r->clusterSize) + QCOW_BUFFER_SLACK));
  r->clusterBuffer = static_cast<uint8_t*>(MemAlloc(size_t(r->clusterSize) + QCOW_BUFFER_SLACK));
  if (!r->rawBuffer || !r->clusterBuffer) return Fail(r, ERR_NO_MEMORY);
  r->cachedCluster = 0;
  ZlibStreamUseProgramAlloc(&r->inflater);

  if (ReadBe64(r->header + 8) == 0) return 0;
  if ((rc = OpenBacking(r, path, &self)) != 0) return Fail(r, rc);
  return 0;
}

int QcowImageOpenNoKey(QcowImage* r, const char* path, bool readOnly, ParentChain* namedBy) {
  return QcowImageOpen(r, path, readOnly, nullptr, 0, namedBy);
}

void QcowSectorIv(uint64_t sector, uint8_t iv[AES_BLOCK_SIZE]) {
  memset(iv, 0, AES_BLOCK_SIZE);
  for (int b = 0; b < 8; ++b) iv[b] = uint8_t(sector >> (8 * b));
}

int QcowImageRead(QcowImage* r, uint64_t offset, uint32_t count, void* buffer) {
  if (!RangeInside(offset, count, GeometryByteSize(&r->geometry))) return ERR_OUT_OF_RANGE;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  PieceRun run;
  PieceRunInit(&run, r->file, r->backing);
  ChunkIterator it;
  // Disk size <= l1Count x coverage keeps every L1 index inside the table.
  for (ChunkIteratorInit(&it, uint32_t(r->l1Coverage), offset, count); ChunkIteratorHasMore(&it);
       ChunkIteratorNext(&it)) {
    uint32_t i = it.chunkIndex;
    if (r->l1Table[i] == 0) {
      int rc = PieceRunAddParent(&run, ChunkIteratorPosition(&it), it.pieceLength, dst);
      if (rc != 0) return rc;
    } else {
      ChunkIterator32 c;
      uint8_t* piece = dst;
      for (ChunkIterator32Init(&c, uint32_t(r->clusterSize), it.offsetInChunk, it.pieceLength);
           ChunkIterator32HasMore(&c); ChunkIterator32Next(&c)) {
        int rc = ReadClusterPiece(r, i, c.chunkIndex, c.offsetInChunk, c.pieceLength, piece, &run);
        if (rc != 0) return rc;
        piece += c.pieceLength;
      }
    }
    dst += it.pieceLength;
  }
  return PieceRunFlush(&run);
}

void QcowImageGetGeometry(const QcowImage* r, ImageGeometry* out) { *out = r->geometry; }

void QcowImageClose(QcowImage* r) {
  if (r->file) FileClose(r->file);
  ImageCloseOwned(&r->backing);
  MemFree(r->l1Table);
  MemFree(r->l2Cache);
  MemFree(r->l2SlotIndex);
  MemFree(r->clusterBuffer);
  MemFree(r->rawBuffer);
  AesContextWipe(&r->decryptKey);
  QcowImageInit(r);
}

int OpenAsQcow(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  QcowImage* r = QcowImageNew();
  if (!r) return ERR_NO_MEMORY;
  QcowImageInit(r);
  return ImageAdoptRecord(h, IMG_QCOW, r, QcowImageOpenNoKey(r, path, readOnly, namedBy));
}

int ImageOpenQcowWithKey(ImageHandle* h, const char* path, bool readOnly, const uint8_t* key, uint32_t keyLength) {
  QcowImage* r = QcowImageNew();
  if (!r) return ERR_NO_MEMORY;
  QcowImageInit(r);
  return ImageAdoptRecord(h, IMG_QCOW, r, QcowImageOpen(r, path, readOnly, key, keyLength, nullptr));
}

int QcowImageReadEntry(void* record, uint64_t offset, uint32_t count, void* buffer) {
  return QcowImageRead(static_cast<QcowImage*>(record), offset, count, buffer);
}

void QcowImageGeometryEntry(void* record, ImageGeometry* out) {
  QcowImageGetGeometry(static_cast<const QcowImage*>(record), out);
}

void QcowImageCloseEntry(void* record) { QcowImageClose(static_cast<QcowImage*>(record)); }
