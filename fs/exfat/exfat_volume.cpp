#include "fs/exfat/exfat_volume.h"

#include <cstring>

#include "image/image_geometry.h"
#include "support/byte_order.h"
#include "support/chunk_iterator.h"
#include "support/memory.h"

namespace {
const uint32_t EXFAT_END_OF_CHAIN = 0xFFFFFFFFu;
// The FAT is read in pieces of at most this many bytes: the FAT of a volume
// with 2^30 clusters or more is longer than one 32-bit read can ask for.
const uint32_t FAT_READ_PIECE = 1u << 24;

int ReadFat(ImageHandle* image, uint64_t fatOffset, uint64_t fatBytes, uint32_t* fat) {
  uint8_t* out = reinterpret_cast<uint8_t*>(fat);
  ChunkIterator it;
  for (ChunkIteratorInit(&it, FAT_READ_PIECE, 0, fatBytes); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    uint64_t at = ChunkIteratorPosition(&it);
    int rc = ImageRead(image, fatOffset + at, it.pieceLength, out + at);
    if (rc != 0) return rc;
  }
  return 0;
}

// The bytes a volume at `volumeOffset` may use: the rest of the image, and at
// most `sectorCount` sectors when the caller names them (0: not known). A
// partition counts 512-byte sectors, a volume that fills its image the
// image's own sectors, which may be larger; the larger unit never cuts a
// legal volume short, and the image's size bounds both.
uint64_t VolumeRoom(ImageHandle* image, uint64_t volumeOffset, uint32_t sectorCount) {
  ImageGeometry g = ImageGeometryOf(image);
  uint64_t imageBytes = GeometryByteSize(&g);
  uint64_t room = imageBytes > volumeOffset ? imageBytes - volumeOffset : 0;
  uint64_t unit = g.bytesPerSector > SECTOR_SIZE ? g.bytesPerSector : SECTOR_SIZE;
  if (sectorCount != 0 && uint64_t(sectorCount) * unit < room) room = uint64_t(sectorCount) * unit;
  return room;
}
}  // namespace

void ExfatBootPartInit(ExfatBootPart* part) { std::memset(part, 0, sizeof(*part)); }

void ExfatFreeFat(ExfatBootPart* part) {
  MemFree(part->fat);
  ExfatBootPartInit(part);
}

int ExfatReadBootSector(ExfatBootPart* part, ImageHandle* image, uint32_t startSector, uint32_t sectorCount,
                        uint8_t* raw) {
  uint64_t volumeOffset = uint64_t(startSector) * 512;
  int rc = ImageRead(image, volumeOffset, EXFAT_BOOT_SECTOR_BYTES, raw);
  if (rc != 0) return rc;
  ExfatBootSector bs;
  ExfatBootSectorToHost(raw, &bs);
  rc = ExfatCheckBootSector(raw, &bs);
  // The FAT and the heap must lie in the volume and in its partition before
  // memory is taken for a FAT sized by the cluster count.
  if (rc == 0) rc = ExfatCheckLayout(&bs, VolumeRoom(image, volumeOffset, sectorCount));
  if (rc != 0) return rc;
  part->partitionStart = startSector;
  part->bytesPerSector = 1u << bs.bytesPerSectorShift;
  part->clusterSize = part->bytesPerSector << bs.sectorsPerClusterShift;
  part->clusterHeapOffset = bs.clusterHeapOffset;
  part->clusterCount = bs.clusterCount;
  // Only the entries of the volume's clusters are kept.
  uint64_t fatBytes = uint64_t(bs.fatLength) * part->bytesPerSector;
  uint64_t needed = (uint64_t(bs.clusterCount) + 2) * 4;
  if (fatBytes > needed) fatBytes = needed;
  fatBytes &= ~uint64_t(3);
  uint64_t fatOffset = volumeOffset + uint64_t(part->bytesPerSector) * bs.fatOffset;
  if (fatBytes == 0) rc = ERR_BAD_LAYOUT;
  if (rc == 0) {
    part->fat = static_cast<uint32_t*>(MemAlloc(size_t(fatBytes)));
    if (!part->fat) rc = ERR_NO_MEMORY;
  }
  if (rc == 0) rc = ReadFat(image, fatOffset, fatBytes, part->fat);
  if (rc != 0) {
    ExfatFreeFat(part);
    return rc;
  }
  part->fatEntries = uint32_t(fatBytes / 4);  // at most 0xFFFFFFF5 + 2
  for (uint32_t i = 0; i < part->fatEntries; ++i) part->fat[i] = Le32ToHost(part->fat[i]);
  return 0;
}

uint32_t ExfatNextCluster(const ExfatBootPart* part, uint32_t cluster) {
  return cluster < part->fatEntries ? part->fat[cluster] : EXFAT_END_OF_CHAIN;
}

int ExfatChainLength(const ExfatBootPart* part, uint32_t first, uint32_t* length) {
  uint32_t n = first;
  uint32_t count = 0;
  while (ExfatIsDataCluster(part, n)) {
    // A chain without a loop visits each kept FAT entry at most once, so a
    // heap larger than the FAT kept in memory cannot stretch a cycle's walk.
    if (++count > part->clusterCount || count > part->fatEntries) {
      *length = 0;
      return ERR_BAD_LAYOUT;
    }
    n = ExfatNextCluster(part, n);  // end marks (0xFFFFFFF7 and up) are no data clusters
  }
  *length = count;
  return 0;
}

uint32_t ExfatRunRoom(const ExfatBootPart* part, uint32_t first) {
  if (!ExfatIsDataCluster(part, first)) return 0;
  return uint32_t(uint64_t(part->clusterCount) + 2 - first);
}

int ExfatLoadBitmap(const ExfatBootPart* part, ImageHandle* image, uint32_t rootCluster, uint8_t* clusterBuffer,
                    uint8_t** bitmap, uint32_t* bitmapBytes) {
  *bitmap = nullptr;
  *bitmapBytes = 0;
  if (!ExfatIsDataCluster(part, rootCluster)) return ERR_BAD_LAYOUT;
  int rc = ImageRead(image, ExfatClusterOffset(part, rootCluster), part->clusterSize, clusterBuffer);
  if (rc != 0) return rc;
  uint8_t entry[EXFAT_DIR_ENTRY_BYTES];
  bool found = false;
  for (uint32_t i = 0; i + EXFAT_DIR_ENTRY_BYTES <= part->clusterSize && !found; i += EXFAT_DIR_ENTRY_BYTES) {
    if (clusterBuffer[i] == EXFAT_ENTRY_END) break;
    if (clusterBuffer[i] == EXFAT_ENTRY_BITMAP) {
      ExfatStreamEntryToHost(clusterBuffer + i, entry);
      found = true;
    }
  }
  if (!found) return ERR_BAD_LAYOUT;
  uint32_t cluster;
  uint64_t length;
  std::memcpy(&cluster, entry + 0x14, 4);
  std::memcpy(&length, entry + 0x18, 8);
  // One bit per cluster: a longer bitmap is damage, and must not size the buffer.
  if (length == 0 || length > uint64_t(part->clusterCount) / 8 + part->clusterSize) return ERR_BAD_LAYOUT;
  uint8_t* bytes = static_cast<uint8_t*>(MemAlloc(size_t(length)));
  if (!bytes) return ERR_NO_MEMORY;
  ChunkIterator it;
  for (ChunkIteratorInit(&it, part->clusterSize, 0, length); ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    if (!ExfatIsDataCluster(part, cluster)) {
      rc = ERR_BAD_LAYOUT;
      break;
    }
    rc = ImageRead(image, ExfatClusterOffset(part, cluster), it.pieceLength, bytes + ChunkIteratorPosition(&it));
    if (rc != 0) break;
    cluster = ExfatNextCluster(part, cluster);
  }
  if (rc != 0) {
    MemFree(bytes);
    return rc;
  }
  *bitmap = bytes;
  *bitmapBytes = uint32_t(length);
  return 0;
}

ExfatVolume* ExfatVolumeNew() { return static_cast<ExfatVolume*>(MemAlloc(sizeof(ExfatVolume))); }

void ExfatVolumeInit(ExfatVolume* volume) { std::memset(volume, 0, sizeof(*volume)); }

int ExfatMount(ExfatVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t sectorCount) {
  uint8_t raw[EXFAT_BOOT_SECTOR_BYTES];
  int rc = ExfatReadBootSector(&volume->boot, image, startSector, sectorCount, raw);
  if (rc != 0) return rc;
  volume->rootCluster = ReadLe32(raw + 0x60);
  volume->image = image;
  volume->clusterBuffer = static_cast<uint8_t*>(MemAlloc(volume->boot.clusterSize));
  if (!volume->clusterBuffer) rc = ERR_NO_MEMORY;
  if (rc == 0)
    rc = ExfatLoadBitmap(&volume->boot, image, volume->rootCluster, volume->clusterBuffer, &volume->bitmap,
                         &volume->bitmapBytes);
  if (rc != 0) ExfatUnmount(volume);
  return rc;
}

void ExfatUnmount(ExfatVolume* volume) {
  MemFree(volume->bitmap);
  MemFree(volume->clusterBuffer);
  ExfatFreeFat(&volume->boot);
  ExfatVolumeInit(volume);
}

uint32_t ExfatRootCluster(const ExfatVolume* volume) { return volume->rootCluster; }
