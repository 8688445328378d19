// ext2/ext3/ext4 browse object: mount, two-pass directory listing and the
// sequential file reader. Every status is 0 or a negative ErrorCode.
//
// Read: block maps and extent trees (holes and unwritten extents read as
// zeros), 32- and 64-byte group descriptors, hashed and checksummed
// directories (read as linear ones, so casefolded names show as stored), files
// of 4 GiB and more. On volumes with the encrypt feature, only directories and
// files whose inode is flagged encrypted are refused (ERR_UNSUPPORTED). Volumes
// with an incompatible feature that changes the layout (compression, journal
// device, meta_bg, dirdata, inline_data, bigalloc, unknown bits) are refused
// with ERR_BAD_LAYOUT. The journal is not replayed.
#pragma once
#include <cstdint>

#include "fs/ext2/ext2_runs.h"
#include "fs/ext2/ext2_superblock.h"
#include "image/image.h"
#include "support/text_view.h"

struct Ext2Volume {
  ImageHandle* image;         // not owned
  uint32_t startSector;       // 512-byte sectors
  uint32_t inodesPerGroup;
  uint32_t blockSize;         // bytes
  uint32_t firstDataBlock;
  uint32_t blocksPerGroup;
  uint32_t inodeSize;         // bytes per inode in the table
  uint32_t pointersPerBlock;  // block size / 4
  uint8_t* scratch;           // one block, owned; used by the listing
  Ext2Superblock superblock;  // decoded, with the group count and descriptor size
  // The inode table of the group read last: files of one folder mostly share a
  // group, so their inodes are read without reading its descriptor again.
  uint32_t cachedGroupPlusOne;  // 0: none
  uint64_t cachedInodeTable;
};

// One listed directory entry. `name` points at `nameBytes` of the same record,
// so records are used in place.
struct Ext2DirectoryEntry {
  uint16_t mode;           // i_mode: type in the top 4 bits (EXT2_S_IFDIR, EXT2_S_IFLNK ...)
  TextView name;           // the name as stored (UTF-8 on today's volumes), not terminated
  char nameBytes[256];
  uint64_t size;           // bytes (with i_size_high for regular files)
  int64_t ctime;           // Unix seconds (ext4: with the epoch bits of the inode's extra fields)
  int64_t mtime;
  int64_t atime;
  uint32_t inode;          // for Ext2ReadDirectory / Ext2FileOpen
  uint16_t blockMask;      // bit k set when i_block slot k (0-14) is not 0
};

enum : uint8_t {
  EXT2_FILE_EXTENTS = 0,    // data through the run reader, extent tree
  EXT2_FILE_BLOCK_MAP = 1,  // data through the run reader, block map
  EXT2_FILE_FAST_LINK = 2,  // a symbolic link whose text is i_block itself
};

// A sequential reader of one inode.
struct Ext2File {
  uint8_t mode;
  uint8_t linkText[EXT2_I_BLOCK_SIZE];  // fast links
  Ext2RunReader reader;                 // position and size for every mode
};

Ext2Volume* Ext2VolumeNew();
void Ext2VolumeInit(Ext2Volume* volume);
// Reads and checks the superblock (ERR_BAD_LAYOUT when this is no volume the
// driver reads, or its inodes are not 128 or 256 bytes). The sector count is not used.
int Ext2Mount(Ext2Volume* volume, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
// Frees the scratch block and zeroes the volume; the caller frees the record.
void Ext2Unmount(Ext2Volume* volume);

// Lists directory `inode` (EXT2_ROOT_INODE for the root). Call once with
// entries == null to count, then with an array of `capacity` records (the
// counted number). *count is set to 0 first and, after a failure, holds the
// records produced. A fill that finds more than `capacity` records (the
// directory changed since it was counted) stops there with ERR_BAD_LAYOUT and
// writes no record past the array. Every used entry is listed, "." and ".."
// included. An encrypted directory gives ERR_UNSUPPORTED; one whose block map
// or extent tree names a block twice (data or map block) gives ERR_BAD_LAYOUT
// before any record.
int Ext2ReadDirectory(Ext2Volume* volume, uint32_t inode, Ext2DirectoryEntry* entries, uint64_t capacity,
                      uint64_t* count);
// Claims in `claims` every block that the map of directory `inode` names
// (data and map blocks, by volume block number), without reading its records.
// A block named twice, in the map or by an earlier claim, is ERR_BAD_LAYOUT;
// otherwise the errors of Ext2ReadDirectory before its first record.
int Ext2ClaimDirectory(Ext2Volume* volume, uint32_t inode, BlockClaims* claims);

Ext2File* Ext2FileNew();
void Ext2FileInit(Ext2Volume* volume, Ext2File* file);
// Prepares a sequential read of `inode` from offset 0 (the extent tree is read
// and checked here). An encrypted inode gives ERR_UNSUPPORTED; a size beyond
// what its block map or extents can address (12 + n + n^2 + n^3 whole blocks
// with n = block size / 4; with extents 2^32 blocks less one byte, as the last
// logical block number is 2^32 - 1) gives ERR_BAD_FORMAT. A failed open
// leaves the file cleared.
int Ext2FileOpen(Ext2Volume* volume, Ext2File* file, uint32_t inode);
// Copies the next `count` bytes; asking beyond the file's size is ERR_OUT_OF_RANGE.
int Ext2FileRead(Ext2Volume* volume, Ext2File* file, uint32_t count, void* buffer);
// Steps the read position over the bytes ahead that map no data (holes of the
// block map or between extents, unwritten extents) without reading them:
// *skipped gets their count, *stored the bytes of data that follow before the
// next hole or the end of the file (0 at the end).
int Ext2FileSkipHole(Ext2Volume* volume, Ext2File* file, uint64_t* skipped, uint64_t* stored);
uint64_t Ext2FileSize(const Ext2File* file);
// Frees the file's buffers and clears it; the caller frees the record with MemFree.
void Ext2FileClose(Ext2Volume* volume, Ext2File* file);

// Debugging aid: writes the whole content of `inode` to `outputPath`.
// ERR_CREATE_FILE_FAILED when it cannot be created, ERR_WRITE_FAILED on a short write.
int Ext2TestDump(Ext2Volume* volume, uint32_t inode, const char* outputPath);
