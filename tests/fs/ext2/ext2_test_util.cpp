/*
 * Implements the test helpers: wrappers that open an image (as a raw disk or in its detected
 * format) and mount an ext2 volume on it, directory and tree listing through two Ext2ReadDirectory
 * calls (count, then fill), whole-file reads, scratch files (fixtures are decompressed by the xz
 * tool), and MiniVolume, which writes a superblock, group descriptor, block bitmap, inode table
 * and root directory into a byte vector. The volume and image wrappers free their handles in their
 * destructors. The tests declare the TestVolume after the TestImage it mounts, so it is unmounted
 * before the image closes.
 */
#include "tests/fs/ext2/ext2_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "fs/ext2/ext2_inode.h"
#include "support/byte_order.h"
#include "support/memory.h"

bool TestImage::Open(const std::string& path) {
  struct stat st;
  // If stat fails, handle stays null and the destructor does nothing.
  if (stat(path.c_str(), &st) != 0) return false;
  handle = ImageNew();
  if (!handle) return false;
  ImageInit(handle);
  // The sector count is the file size cut to whole 512-byte sectors: a 1,048,576-byte file gives
  // 2048. The remaining values are a nominal geometry.
  ImageGeometry g{uint32_t(uint64_t(st.st_size) / 512), 16, 63, 512};
  // On failure the handle stays set, so the destructor still closes and frees it.
  return ImageOpenRaw(handle, path.c_str(), true, 0, g) == 0;
}

int TestImage::OpenDetected(const std::string& path) {
  handle = ImageNew();
  if (!handle) return ERR_NO_MEMORY;
  ImageInit(handle);
  return ImageOpen(handle, path.c_str(), true);
}

TestImage::~TestImage() {
  if (handle) {
    ImageClose(handle);
    MemFree(handle);
  }
}

int TestVolume::Mount(ImageHandle* image, uint32_t startSector) {
  volume = Ext2VolumeNew();
  if (!volume) return ERR_NO_MEMORY;
  Ext2VolumeInit(volume);
  // The volume pointer is kept even if mounting fails, so the destructor always unmounts and frees
  // it.
  return Ext2Mount(volume, image, startSector, 0);
}

TestVolume::~TestVolume() {
  if (volume) {
    Ext2Unmount(volume);
    MemFree(volume);
  }
}

int ListDirectory(Ext2Volume* volume, uint32_t inode, std::vector<std::pair<std::string, ListedEntry>>* out) {
  uint64_t count = 99;
  int rc = Ext2ReadDirectory(volume, inode, nullptr, 0, &count);
  if (rc != 0) return rc;
  // Allocates count + 1 entries, so an empty directory still requests a non-zero block.
  Ext2DirectoryEntry* entries = static_cast<Ext2DirectoryEntry*>(MemAlloc(sizeof(Ext2DirectoryEntry) * (count + 1)));
  if (!entries) return ERR_NO_MEMORY;
  uint64_t filled = 99;
  rc = Ext2ReadDirectory(volume, inode, entries, count, &filled);
  // A fill pass that returns a different count than the counting pass is reported as
  // ERR_BAD_LAYOUT.
  if (rc == 0 && filled != count) rc = ERR_BAD_LAYOUT;
  for (uint64_t i = 0; rc == 0 && i < filled; ++i) {
    const Ext2DirectoryEntry& e = entries[i];
    // The name view must point into its own record.
    if (e.name.data != e.nameBytes) rc = ERR_DECODE_FAILED;
    // Built from pointer and length; the name need not end in a NUL.
    std::string name(e.name.data, e.name.length);
    // Dropping "." and ".." keeps ListTree from revisiting the directory itself or its parent.
    if (name == "." || name == "..") continue;
    out->push_back({name, ListedEntry{e.mode, e.size, e.mtime, e.inode}});
  }
  MemFree(entries);
  return rc;
}

// Depth-first walk with an explicit stack; a directory entry "a" queues "a" and later yields
// "a/b". The first failing directory ends the walk, leaving out partly filled.
int ListTree(Ext2Volume* volume, uint32_t inode, std::map<std::string, ListedEntry>* out) {
  std::vector<std::pair<std::string, uint32_t>> pending{{"", inode}};
  while (!pending.empty()) {
    auto [prefix, dir] = pending.back();
    pending.pop_back();
    std::vector<std::pair<std::string, ListedEntry>> entries;
    int rc = ListDirectory(volume, dir, &entries);
    if (rc != 0) return rc;
    for (auto& [name, e] : entries) {
      std::string path = prefix.empty() ? name : prefix + "/" + name;
      (*out)[path] = e;
      if ((e.mode & EXT2_S_IFMT) == EXT2_S_IFDIR) pending.push_back({path, e.inode});
    }
  }
  return 0;
}

// out is sized to the whole file first and each piece is read into place: size 10000 with piece
// 4096 reads at offsets 0, 4096 and 8192. piece must be non-zero, or the offset never advances.
int ReadWholeFile(Ext2Volume* volume, uint32_t inode, uint32_t piece, std::string* out) {
  Ext2File* file = Ext2FileNew();
  if (!file) return ERR_NO_MEMORY;
  Ext2FileInit(volume, file);
  int rc = Ext2FileOpen(volume, file, inode);
  if (rc == 0) {
    uint64_t size = Ext2FileSize(file);
    // After a failed read, out keeps its full size and the unread part stays zero.
    out->assign(size_t(size), '\0');
    for (uint64_t at = 0; rc == 0 && at < size; at += piece) {
      uint32_t n = size - at < piece ? uint32_t(size - at) : piece;
      rc = Ext2FileRead(volume, file, n, &(*out)[size_t(at)]);
    }
    Ext2FileClose(volume, file);
  }
  MemFree(file);
  return rc;
}

std::string DataImagePath(const std::string& name, const std::string& extension) {
  std::string dst = std::string(MOX_TEST_TMP_DIR) + "/ext2_" + name + extension;
  struct stat st;
  // An existing decompressed file is reused without checking its contents.
  if (stat(dst.c_str(), &st) == 0) return dst;
  std::string src = std::string(MOX_TEST_DATA_DIR) + "/fs/ext2/" + name + extension + ".xz";
  std::string tmp = dst + ".part";
  std::string cmd = "xz -dc '" + src + "' > '" + tmp + "'";
  // Decompressing into ".part" and then renaming keeps an interrupted run from leaving a partial
  // file under the final name. An empty string signals failure.
  if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), dst.c_str()) != 0) return "";
  return dst;
}

std::string WriteScratchImage(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = std::string(MOX_TEST_TMP_DIR) + "/ext2_" + name + ".img";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close result counts too, since buffered data may only be written at close.
  ok = std::fclose(f) == 0 && ok;
  return ok ? path : "";
}

void PutExtentHeader(uint8_t* p, uint16_t entries, uint16_t max, uint16_t depth) {
  WriteLe16(0xF30A, p + 0);
  WriteLe16(entries, p + 2);
  WriteLe16(max, p + 4);
  WriteLe16(depth, p + 6);
}

// The 48-bit physical block is split, high 16 bits at offset 6 and low 32 bits at offset 8:
// 0x100000010 stores 1 and 0x10.
void PutExtentLeaf(uint8_t* p, uint32_t logical, uint16_t length, uint64_t physical) {
  WriteLe32(logical, p + 0);
  WriteLe16(length, p + 4);
  WriteLe16(uint16_t(physical >> 32), p + 6);
  WriteLe32(uint32_t(physical), p + 8);
}

// Unlike the leaf, the child's low 32 bits come first (offset 4) and its high 16 bits follow
// (offset 8).
void PutExtentIndex(uint8_t* p, uint32_t logical, uint64_t child) {
  WriteLe32(logical, p + 0);
  WriteLe32(uint32_t(child), p + 4);
  WriteLe16(uint16_t(child >> 32), p + 8);
}

// Builds 64 blocks of 1 KiB. Block 1 is the superblock, block 2 the group descriptor, blocks 3 and
// 4 the bitmaps, and blocks 5 and 6 the inode table. The free count starts at 63 and drops to 56
// after blocks 1 to 6 and 20 are marked.
MiniVolume::MiniVolume() : bytes(size_t(kBlocks) * kBlockSize, 0) {
  uint8_t* sb = Superblock();
  WriteLe32(16, sb + 0x00);      // inodes
  WriteLe32(kBlocks, sb + 0x04); // blocks
  WriteLe32(1, sb + 0x14);       // first data block
  // A log block size of 0 means 1024 << 0 bytes per block.
  WriteLe32(0, sb + 0x18);       // 1 KiB blocks
  WriteLe32(8192, sb + 0x20);    // blocks per group
  WriteLe32(16, sb + 0x28);      // inodes per group
  WriteLe16(0xEF53, sb + 0x38);
  WriteLe32(1, sb + 0x4C);       // dynamic revision
  WriteLe16(128, sb + 0x58);     // inode size
  WriteLe32(0x0002, sb + 0x60);  // filetype
  uint8_t* gd = Block(2);
  WriteLe32(3, gd + 0x00);  // block bitmap
  WriteLe32(4, gd + 0x04);  // inode bitmap
  WriteLe32(kInodeTable, gd + 0x08);
  WriteLe16(uint16_t(kBlocks - 1), gd + 0x0C);  // free blocks: all, until marked
  MarkUsed(1, 6);
  MarkUsed(kRootBlock, 1);
  SetInode(EXT2_ROOT_INODE, 0x41ED, kBlockSize);
  SetSlot(EXT2_ROOT_INODE, 0, kRootBlock);
  // Both records point to inode 2, since the root is its own parent.
  AddRootEntry(EXT2_ROOT_INODE, ".", 2);
  AddRootEntry(EXT2_ROOT_INODE, "..", 2);
}

// The whole 128-byte inode is zeroed first, so block slots and other fields start at 0. The size
// is split between the low half at 0x04 and the high half at 0x6C.
void MiniVolume::SetInode(uint32_t number, uint16_t mode, uint64_t size, uint32_t flags) {
  uint8_t* in = Inode(number);
  std::memset(in, 0, 128);
  WriteLe16(mode, in + 0x00);
  WriteLe32(uint32_t(size), in + 0x04);
  WriteLe32(1500000000, in + 0x10);  // mtime
  WriteLe16(1, in + 0x1A);           // links
  WriteLe32(flags, in + 0x20);
  WriteLe32(uint32_t(size >> 32), in + 0x6C);
}

// Slot i is the 32-bit word at 0x28 + 4 * i, so slot 12 sits at 0x58.
void MiniVolume::SetSlot(uint32_t number, uint32_t slot, uint32_t block) { WriteLe32(block, Inode(number) + 0x28 + 4 * slot); }

void MiniVolume::AddRootEntry(uint32_t inode, const std::string& name, uint8_t type) {
  uint8_t* dir = Block(kRootBlock);
  // Length is the 8-byte header plus the name, rounded up to 4: "." gives 12 and "file.txt" gives
  // 16.
  uint16_t length = uint16_t((8 + name.size() + 3) & ~size_t(3));
  // rootUsed_ - lastRecord_ is the previous record's padded length. After "." and "..", "." has
  // length 12 and ".." has 1012.
  if (rootUsed_ > 0) WriteLe16(uint16_t(rootUsed_ - lastRecord_), dir + lastRecord_ + 4);  // shrink the previous
  uint8_t* e = dir + rootUsed_;
  WriteLe32(inode, e);
  WriteLe16(uint16_t(kBlockSize - rootUsed_), e + 4);  // stretched to the block end
  e[6] = uint8_t(name.size());
  e[7] = type;
  std::memcpy(e + 8, name.data(), name.size());
  lastRecord_ = rootUsed_;
  rootUsed_ += length;
}

void MiniVolume::MarkUsed(uint32_t first, uint32_t count) {
  uint8_t* bitmap = Block(3);
  uint8_t* gd = Block(2);
  for (uint32_t b = first; b < first + count; ++b) {
    // Block 1, the first data block, maps to bit 0, so block 20 is bit 19 (byte 2, bit 3).
    uint32_t bit = b - 1;
    // Bits already set are skipped, so the free count drops once per block however often it is
    // marked.
    if (bitmap[bit / 8] & (1u << (bit % 8))) continue;
    bitmap[bit / 8] = uint8_t(bitmap[bit / 8] | (1u << (bit % 8)));
    WriteLe16(uint16_t(ReadLe16(gd + 0x0C) - 1), gd + 0x0C);
  }
}
