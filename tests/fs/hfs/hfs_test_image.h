// Builds small HFS+/HFSX volumes in memory for the driver's unit tests: a
// volume header, an allocation bitmap, an extents-overflow B-tree and a
// catalog B-tree packed with as few records per node as a test asks for, so
// that multi-level trees, fragmented forks and damaged nodes are cheap to make.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fs/hfs/hfs_format.h"
#include "fs/hfs/hfs_volume.h"
#include "image/image.h"

struct HfsTestEntry {
  uint32_t parent = 0;
  uint32_t id = 0;
  std::u16string name;
  bool folder = false;
  // Files:
  std::string data;
  uint32_t fragments = 1;          // extents the data is split into (gaps between them)
  uint64_t logicalSize = ~0ull;    // default: data.size()
  uint32_t fileType = 0;
  uint32_t fileCreator = 0;
  uint8_t ownerFlags = 0;
  uint32_t special = 0;
  uint16_t mode = 0100644;
  uint32_t modDate = HFS_EPOCH_OFFSET + 1000000000u;
  uint32_t resourceBlocks = 0;     // resource fork total blocks (not written)
  // Filled by Build():
  std::vector<HfsExtentDescriptor> extents;
};

// One built B-tree: where its nodes are.
struct HfsTestTree {
  uint32_t root = 0;
  uint32_t depth = 0;
  uint32_t totalNodes = 0;
  std::vector<std::vector<uint32_t>> levels;  // levels[0]: leaves in order, then index levels
  std::vector<std::pair<uint32_t, uint32_t>> where;  // per sorted record: node, slot
};

class HfsTestImage {
 public:
  bool hfsx = false;
  uint8_t keyCompareType = HFS_KEY_COMPARE_FOLDED;
  uint32_t blockSize = 512;
  uint16_t catalogNodeSize = 512;
  uint32_t totalBlocks = 2048;
  uint32_t dataStart = 768;   // first block of file data; the catalog (from block 64) ends before it
  uint32_t leafRecords = 0;   // records per catalog leaf; 0: as many as fit
  uint32_t firstLeafRecords = 0;  // records in the first catalog leaf; 0: as in the others
  uint32_t indexRecords = 0;  // records per catalog index node; 0: as many as fit
  uint32_t minDepth = 1;      // add index levels until the catalog has this depth
  bool fragmentCatalog = false;  // every catalog block an extent of its own
  uint32_t startSector = 0;
  std::u16string volumeName = u"Test";
  // The order the catalog's names are laid out in; null: the volume's own
  // (the driver's folded or unit-value comparison).
  int (*nameOrder)(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength) = nullptr;
  uint32_t extentsLeafRecords = 0;  // records per extents-overflow leaf; 0: as many as fit

  // An extents-overflow record of its own, beside those of the fragmented
  // data forks (the driver reads none of a resource fork's).
  struct OverflowRecord {
    uint8_t forkType;
    uint32_t fileId;
    uint32_t startBlock;
    std::vector<HfsExtentDescriptor> extents;  // at most 8
  };
  std::vector<OverflowRecord> extraOverflow;

  HfsTestImage();
  void AddFolder(uint32_t parent, uint32_t id, const std::u16string& name);
  HfsTestEntry& AddFile(uint32_t parent, uint32_t id, const std::u16string& name, const std::string& data);
  // Lays the volume out into `volume`.
  void Build();

  std::vector<uint8_t> volume;
  HfsTestTree catalog;
  HfsTestTree extents;
  std::vector<HfsExtentDescriptor> catalogExtents;

  // Catalog B-tree patching (big-endian, through the catalog's extents).
  uint32_t NodeU16(uint32_t node, uint32_t offset) const;
  uint32_t NodeU32(uint32_t node, uint32_t offset) const;
  void SetNodeU16(uint32_t node, uint32_t offset, uint32_t value);
  void SetNodeU32(uint32_t node, uint32_t offset, uint32_t value);
  uint32_t RecordOffset(uint32_t node, uint32_t index) const;
  void SetRecordOffset(uint32_t node, uint32_t index, uint32_t value);
  // Index record `index`'s child pointer.
  void SetChild(uint32_t node, uint32_t index, uint32_t child);
  // The node and slot of the catalog record with this key.
  std::pair<uint32_t, uint32_t> Locate(uint32_t parent, const std::u16string& name) const;
  // The byte of the volume that holds byte `offset` of the catalog file.
  uint64_t CatalogByte(uint64_t offset) const;

  // Writes startSector x 512 zero bytes and the volume to the test scratch
  // folder; returns the path.
  std::string Write(const std::string& fileName) const;

 private:
  std::vector<HfsTestEntry> entries_;
  std::vector<std::pair<uint32_t, std::u16string>> catalogKeys_;  // per sorted record
};

// An image file opened raw, with a volume mounted on it.
struct HfsTestMount {
  ImageHandle* image = nullptr;
  HfsVolume* volume = nullptr;
  int status = -1;
  explicit HfsTestMount(const std::string& path, uint32_t startSector = 0);
  ~HfsTestMount();
  bool Ok() const { return status == 0; }
};

std::u16string U16(const char* ascii);
