// Helpers shared by the XFS driver tests: opening raw images, walking a
// mounted volume, patching copies of test images.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fs/xfs/xfs.h"
#include "image/image.h"
#include "tests/common/raw_test_image.h"

// Decompresses tests/data/fs/xfs/<name>.img.xz into the scratch folder once
// per process and returns the path.
std::string XfsTestImagePath(const std::string& name);
// A fresh writable copy of `src` in the scratch folder under `copyName`.
std::string CopyImage(const std::string& src, const std::string& copyName);
void PatchBytes(const std::string& path, uint64_t offset, const void* bytes, size_t count);
void PatchBe16(const std::string& path, uint64_t offset, uint16_t value);
void PatchBe32(const std::string& path, uint64_t offset, uint32_t value);
void PatchBe64(const std::string& path, uint64_t offset, uint64_t value);
std::vector<uint8_t> ReadImageBytes(const std::string& path, uint64_t offset, size_t count);

struct WalkedEntry {
  std::string kind;  // dir, file, link, other
  uint64_t size = 0;
  uint64_t inode = 0;
  std::string sha256;  // files and links: of the bytes the reader returns
  uint32_t mtime = 0;
};

// Lists one directory (count pass and fill pass) into records.
int ListDirectory(const XfsVolume* volume, uint64_t inode, std::vector<XfsDirectoryEntry>* records);
// Reads a whole file in pieces of `piece` bytes and hashes it.
int ReadWholeFile(const XfsVolume* volume, uint64_t inode, uint64_t size, uint32_t piece, std::string* bytesOut,
                  std::string* shaOut);
// Lists the volume recursively from the root ("." and ".." skipped) into
// paths relative to the root; files and links are read and hashed.
int WalkVolume(const XfsVolume* volume, std::map<std::string, WalkedEntry>* out);
// The inode of a path below the root, or 0.
uint64_t LookupPath(const XfsVolume* volume, const std::string& path);

// An image opened read-only and mounted at sector 0.
struct MountedXfs {
  ImageHandle* image = nullptr;
  XfsVolume volume{};
  int status = -1;
  explicit MountedXfs(const std::string& path);
  ~MountedXfs();
  MountedXfs(const MountedXfs&) = delete;
  MountedXfs& operator=(const MountedXfs&) = delete;
};

// Byte offset of an inode in an image whose volume starts at sector 0.
uint64_t InodeOffset(const XfsVolume* volume, uint64_t inode);
// A 16-byte packed extent record.
void PackExtent(uint64_t fileOffset, uint64_t startBlock, uint32_t blockCount, bool unwritten, uint8_t out[16]);
