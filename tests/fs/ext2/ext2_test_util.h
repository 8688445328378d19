// Helpers of the ext2 driver tests: opening images, walking a volume, reading
// whole files, and a builder of small hand-made volumes for damaged cases.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fs/ext2/ext2.h"
#include "image/image.h"

// An image opened as a raw disk (or, with OpenDetected, as the format its
// name and contents say); closes and frees on destruction.
struct TestImage {
  ImageHandle* handle = nullptr;
  bool Open(const std::string& path);
  int OpenDetected(const std::string& path);
  ~TestImage();
};

// A mounted volume; unmounts and frees on destruction.
struct TestVolume {
  Ext2Volume* volume = nullptr;
  int Mount(ImageHandle* image, uint32_t startSector);
  ~TestVolume();
};

struct ListedEntry {
  uint16_t mode;
  uint64_t size;
  int64_t mtime;
  uint32_t inode;
};

// Lists one directory in the two passes (count, then fill); "." and ".." dropped.
int ListDirectory(Ext2Volume* volume, uint32_t inode, std::vector<std::pair<std::string, ListedEntry>>* out);
// Lists the whole tree below `inode`; paths are '/'-joined, relative to it.
int ListTree(Ext2Volume* volume, uint32_t inode, std::map<std::string, ListedEntry>* out);
// Reads a whole file through Ext2File in pieces of `piece` bytes.
int ReadWholeFile(Ext2Volume* volume, uint32_t inode, uint32_t piece, std::string* out);

// Decompresses tests/data/fs/ext2/<name><extension>.xz into the scratch folder once.
std::string DataImagePath(const std::string& name, const std::string& extension = ".img");
// Writes bytes to a scratch file and returns its path.
std::string WriteScratchImage(const std::string& name, const std::vector<uint8_t>& bytes);

// Byte i of a pattern file made with `seed` (see tests/data/fs/ext2/make_images.sh).
inline uint8_t PatternByte(uint64_t i, uint32_t seed) { return uint8_t(i * 13 + (i >> 9) + seed); }

// Extent tree pieces as mke2fs writes them: a node header, a leaf entry and
// an index entry.
void PutExtentHeader(uint8_t* p, uint16_t entries, uint16_t max, uint16_t depth);
void PutExtentLeaf(uint8_t* p, uint32_t logical, uint16_t length, uint64_t physical);
void PutExtentIndex(uint8_t* p, uint32_t logical, uint64_t child);

// A minimal ext2 volume built in memory: 1 KiB blocks, one group, 128-byte
// inodes, root directory in block 20 holding "." and "..". Blocks 21 onwards
// are free for the test to fill; the free count matches the bitmap.
struct MiniVolume {
  static const uint32_t kBlockSize = 1024;
  static const uint32_t kBlocks = 64;
  static const uint32_t kInodeTable = 5;   // 16 inodes of 128 bytes: blocks 5 and 6
  static const uint32_t kRootBlock = 20;
  std::vector<uint8_t> bytes;

  MiniVolume();
  uint8_t* Block(uint32_t b) { return bytes.data() + size_t(b) * kBlockSize; }
  uint8_t* Superblock() { return bytes.data() + 1024; }
  uint8_t* Inode(uint32_t number) { return Block(kInodeTable) + (number - 1) * 128; }
  // Sets an inode: mode, size, flags; i_block left zero.
  void SetInode(uint32_t number, uint16_t mode, uint64_t size, uint32_t flags = 0);
  void SetSlot(uint32_t number, uint32_t slot, uint32_t block);
  // Appends a record to the root directory (the last record is stretched to the block end).
  void AddRootEntry(uint32_t inode, const std::string& name, uint8_t type);
  // Marks blocks used in the bitmap and keeps the descriptor's free count in step.
  void MarkUsed(uint32_t first, uint32_t count);
  std::string Write(const std::string& name) { return WriteScratchImage(name, bytes); }

 private:
  uint32_t rootUsed_ = 0;  // bytes of the root block taken by records
  uint32_t lastRecord_ = 0;
};
