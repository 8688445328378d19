// Debugging aid: copies one inode's content to a host file.
#include "fs/ext2/ext2.h"
#include "support/chunk_iterator.h"
#include "support/host_file.h"
#include "support/memory.h"

// Every path after the allocation succeeds frees `file`, and once the open has succeeded it is
// also closed, so the only early exit that skips Ext2FileClose is a failed open.
int Ext2TestDump(Ext2Volume* volume, uint32_t inode, const char* outputPath) {
  Ext2File* file = Ext2FileNew();
  if (!file) return ERR_NO_MEMORY;
  Ext2FileInit(volume, file);
  int rc = Ext2FileOpen(volume, file, inode);
  if (rc != 0) {
    MemFree(file);
    return rc;
  }
  FileHandle out;
  if (!FileCreate(outputPath, &out)) {
    Ext2FileClose(volume, file);
    MemFree(file);
    return ERR_CREATE_FILE_FAILED;
  }
  uint8_t buffer[4096];
  ChunkIterator it;
  // Splits [0, size) into pieces of at most 4096 bytes. Each read continues from the file's own
  // position while each write goes to the iterator's offset, so the two stay in step only because
  // no piece is skipped.
  ChunkIteratorInit(&it, sizeof(buffer), 0, Ext2FileSize(file));
  for (; rc == 0 && ChunkIteratorHasMore(&it); ChunkIteratorNext(&it)) {
    rc = Ext2FileRead(volume, file, it.pieceLength, buffer);
    if (rc == 0 && !WriteAt(out, ChunkIteratorPosition(&it), it.pieceLength, buffer)) rc = ERR_WRITE_FAILED;
  }
  FileClose(out);
  Ext2FileClose(volume, file);
  MemFree(file);
  return rc;
}
