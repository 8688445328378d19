// Directory listing: every block of the directory, record by record. Hashed
// (dir_index) directories are read the same way: their index nodes are
// records with inode 0, as are the checksum tails of metadata_csum volumes.
#include <cstring>

#include "fs/ext2/ext2.h"
#include "fs/ext2/ext2_dir_entry.h"
#include "fs/ext2/ext2_internal.h"

namespace {
int Ext2ParseDirectoryBlock(Ext2Volume* volume, const uint8_t* block, Ext2DirectoryEntry* entries,
                            uint64_t capacity, uint64_t* count) {
  uint32_t offset = 0;
  while (offset < volume->blockSize) {
    Ext2DirEntryView view;
    int rc = Ext2ParseDirEntry(block, volume->blockSize, offset, &view);
    if (rc != 0) return rc;
    offset += view.recordLength;
    if (view.inode == 0) continue;
    Ext2Inode inode;
    rc = Ext2ReadInode(volume, view.inode, &inode);
    if (rc != 0) return rc;
    if (entries) {
      if (*count >= capacity) return ERR_BAD_LAYOUT;
      Ext2DirectoryEntry* e = &entries[*count];
      e->mode = inode.mode;
      std::memcpy(e->nameBytes, view.name, view.nameLength);
      e->name = MakeTextView(e->nameBytes, view.nameLength);
      e->size = inode.size;
      e->ctime = inode.ctime;
      e->mtime = inode.mtime;
      e->atime = inode.atime;
      e->inode = view.inode;
      e->blockMask = 0;
      for (uint32_t k = 0; k < EXT2_BLOCK_SLOTS; ++k)
        if (Ext2InodeSlot(&inode, k) != 0) e->blockMask = uint16_t(e->blockMask | (1u << k));
    }
    ++*count;
  }
  return 0;
}

// Parses the directory's blocks run by run. Holes and unwritten runs hold no
// records and are passed over.
int Ext2ParseDirectoryBlocks(Ext2Volume* volume, Ext2RunSource* source, Ext2DirectoryEntry* entries,
                             uint64_t capacity, uint64_t* count) {
  for (;;) {
    Ext2Run run;
    bool found = false;
    int rc = Ext2RunSourceNext(volume, source, &run, &found);
    if (rc != 0) return rc;
    if (!found) return 0;
    if (run.unwritten) continue;
    for (uint64_t i = 0; i < run.count; ++i) {
      rc = Ext2ReadBlock(volume, run.physical + i, volume->scratch);
      if (rc != 0) return rc;
      rc = Ext2ParseDirectoryBlock(volume, volume->scratch, entries, capacity, count);
      if (rc != 0) return rc;
    }
  }
}
}  // namespace

namespace {
// Reads directory `inode` and opens its runs, claiming every block of its map
// in `claims` (ERR_BAD_LAYOUT for a block named twice). The source is to be
// closed whatever the result.
int OpenDirectoryRuns(Ext2Volume* volume, uint32_t inode, Ext2RunSource* source, BlockClaims* claims) {
  std::memset(source, 0, sizeof(*source));
  Ext2Inode dir;
  int rc = Ext2ReadInode(volume, inode, &dir);
  if (rc != 0) return rc;
  if (Ext2InodeType(&dir) != EXT2_S_IFDIR) return ERR_BAD_LAYOUT;
  // The names of an encrypted directory are cipher text.
  if (dir.flags & EXT2_INODE_FLAG_ENCRYPT) return ERR_UNSUPPORTED;
  return Ext2RunSourceOpen(volume, source, &dir, Ext2BlocksFor(volume, dir.size), claims);
}
}  // namespace

int Ext2ReadDirectory(Ext2Volume* volume, uint32_t inode, Ext2DirectoryEntry* entries, uint64_t capacity,
                      uint64_t* count) {
  *count = 0;
  // The blocks of a directory are distinct on every sound volume; a map that
  // names one again would list its names over and over.
  BlockClaims claims = {};
  Ext2RunSource source;
  int rc = OpenDirectoryRuns(volume, inode, &source, &claims);
  BlockClaimsFree(&claims);
  if (rc == 0) rc = Ext2ParseDirectoryBlocks(volume, &source, entries, capacity, count);
  Ext2RunSourceClose(&source);
  return rc;
}

int Ext2ClaimDirectory(Ext2Volume* volume, uint32_t inode, BlockClaims* claims) {
  Ext2RunSource source;
  int rc = OpenDirectoryRuns(volume, inode, &source, claims);
  Ext2RunSourceClose(&source);
  return rc;
}
