// The inode core of version 1 and 2 inodes (96 bytes) and the literal area
// that follows it, where the data fork lives.
#pragma once
#include <cstdint>

struct XfsVolume;

const uint16_t XFS_INODE_MAGIC = 0x494E;  // "IN"
const uint32_t XFS_INODE_CORE_SIZE = 96;
// The literal area begins after the core and the 4-byte unlinked-list pointer.
const uint32_t XFS_INODE_LITERAL_OFFSET = 100;

const uint16_t XFS_MODE_TYPE_MASK = 0xF000;
const uint16_t XFS_MODE_DIRECTORY = 0x4000;
const uint16_t XFS_MODE_REGULAR = 0x8000;
const uint16_t XFS_MODE_SYMLINK = 0xA000;

// Data fork formats.
const uint8_t XFS_FORK_LOCAL = 1;    // data inline in the literal area
const uint8_t XFS_FORK_EXTENTS = 2;  // packed extent records inline
const uint8_t XFS_FORK_BTREE = 3;    // root of a "BMAP" B+tree inline

struct XfsTimestamp {
  uint32_t seconds;
  uint32_t nanoseconds;
};

struct XfsInodeCore {
  uint16_t magic;          // 0x00 "IN"
  uint16_t mode;           // 0x02 file type and permissions
  uint8_t version;         // 0x04 1 or 2 (3 is the checksummed core, not read)
  uint8_t format;          // 0x05 data fork format
  uint16_t oldLinkCount;   // 0x06
  uint32_t uid;            // 0x08
  uint32_t gid;            // 0x0C
  uint32_t linkCount;      // 0x10
  uint16_t projectLow;     // 0x14
  uint16_t projectHigh;    // 0x16
  uint16_t flushCounter;   // 0x1E
  XfsTimestamp accessTime; // 0x20
  XfsTimestamp modifyTime; // 0x28
  XfsTimestamp changeTime; // 0x30
  uint64_t size;           // 0x38 bytes
  uint64_t blockCount;     // 0x40 blocks in use, both forks
  uint32_t extentSizeHint; // 0x48
  uint32_t extentCount;    // 0x4C data fork extents
  uint16_t attrExtentCount;  // 0x50
  uint8_t attrForkOffset;  // 0x52 attribute fork offset in 8-byte units, 0 without one
  uint8_t attrFormat;      // 0x53
  uint32_t eventMask;      // 0x54
  uint16_t state;          // 0x58
  uint16_t flags;          // 0x5A
  uint32_t generation;     // 0x5C
};

// A pair of big-endian u32 (an inode timestamp) in host order.
void XfsDirLeafEntryToHost(const uint8_t* raw, XfsTimestamp* out);
void XfsInodeCoreToHost(const uint8_t* raw, XfsInodeCore* out);

// Reads and converts the core of `inode`. ERR_BAD_LAYOUT when the number
// points outside the volume, the magic is not "IN" or the version is not 1 or 2.
int XfsReadInodeCore(const XfsVolume* volume, uint64_t inode, XfsInodeCore* core);

// Bytes of the data fork: the whole literal area, or up to the attribute
// fork. 0 when the attribute fork offset lies beyond the literal area.
uint32_t XfsDataForkSize(const XfsVolume* volume, const XfsInodeCore* core);

// Reads `inode`'s core and its data fork into a MemAlloc'ed buffer of
// *forkSize bytes (the caller frees it). Fails as XfsReadInodeCore, with
// ERR_BAD_LAYOUT for an impossible fork size and ERR_NO_MEMORY.
int XfsReadDataFork(const XfsVolume* volume, uint64_t inode, XfsInodeCore* core, uint8_t** fork, uint32_t* forkSize);
