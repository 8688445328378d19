/*
 * Supplies the grain-map writer with the legacy sparse VMDK layout through three callbacks. Append
 * puts new tables and grains at the current end of the extent file and advances m->fileSize.
 * AddTable appends one zero table for each of the two directories and links both. StoreEntry
 * writes one table entry into both tables. The in-memory m->directory follows the directory at
 * MainDirectorySector; the other copy is only read back from the file through TwinEntry.
 */
#include "image/write/legacy_vmdk_write.h"

#include "image/write/grain_disk_write.h"
#include "support/byte_order.h"

namespace {

// AddTable copies this into both new tables; a zero entry means the grain is not stored.
const uint8_t ZERO_TABLE[GRAIN_TABLE_BYTES] = {};

// The directory that reads use is at header field 48 (loaded into the map);
// its twin is at field 56.
uint64_t TwinDirectorySector(const LegacySparseExtent* e) { return uint32_t(e->header.directoryOffset); }
uint64_t MainDirectorySector(const LegacySparseExtent* e) { return uint32_t(e->header.redundantDirectoryOffset); }

// Entry t of the twin directory, read from the file.
int TwinEntry(const LegacySparseExtent* e, const GrainMap* m, uint32_t t, uint32_t* entry) {
  uint64_t directory = TwinDirectorySector(e);
  // Entries 0 to t, (t + 1) * 4 bytes from the directory's first sector, must lie inside the file;
  // for example, t = 3 needs 16 bytes.
  if (!GrainInFile(directory, (uint64_t(t) + 1) * 4, m->fileSize)) return ERR_BAD_FORMAT;
  uint8_t bytes[4];
  if (!ReadAt(e->file, directory * SECTOR_SIZE + uint64_t(t) * 4, 4, bytes)) return ERR_READ_FAILED;
  *entry = ReadLe32(bytes);
  return 0;
}

// New structures are appended at the end of the file.
int Append(void* context, GrainMap* m, const void* data, uint32_t bytes, uint32_t* sector) {
  LegacySparseExtent* e = static_cast<LegacySparseExtent*>(context);
  // Appending at fileSize lands on a sector boundary only when the file is a whole number of
  // sectors.
  if (m->fileSize % SECTOR_SIZE != 0) return ERR_BAD_FORMAT;
  uint64_t at = m->fileSize / SECTOR_SIZE;
  // Sector numbers are stored in 32-bit entries, so the last new sector must still fit; for
  // example, fileSize 1,048,576 gives at = 2048.
  if (at + bytes / SECTOR_SIZE > UINT32_MAX) return ERR_OUT_OF_RANGE;
  if (!WriteAt(e->file, m->fileSize, bytes, data)) return ERR_APPEND_FAILED;
  // Advancing fileSize makes the next Append and later GrainInFile checks see the new structure.
  m->fileSize += bytes;
  *sector = uint32_t(at);
  return 0;
}

int AddTable(void* context, GrainMap* m, uint32_t t) {
  LegacySparseExtent* e = static_cast<LegacySparseExtent*>(context);
  uint32_t twin;
  int rc = TwinEntry(e, m, t, &twin);
  if (rc != 0) return rc;
  if (twin != 0) return ERR_BAD_FORMAT;  // the open found both entries 0
  uint32_t mainTable, twinTable;
  // Both tables are appended before either directory is written, so a failed append leaves both
  // directories as they were.
  if ((rc = Append(e, m, ZERO_TABLE, sizeof ZERO_TABLE, &mainTable)) != 0) return rc;
  if ((rc = Append(e, m, ZERO_TABLE, sizeof ZERO_TABLE, &twinTable)) != 0) return rc;
  if (!WriteLe32At(e->file, TwinDirectorySector(e) * SECTOR_SIZE + uint64_t(t) * 4, twinTable) ||
      !WriteLe32At(e->file, MainDirectorySector(e) * SECTOR_SIZE + uint64_t(t) * 4, mainTable))
    return ERR_APPEND_FAILED;
  // Set only after both directory entries are on disk, so the map never points at a table whose
  // link failed.
  m->directory[t] = mainTable;
  return 0;
}

int StoreEntry(void* context, GrainMap* m, uint32_t t, uint32_t g, uint32_t sector) {
  LegacySparseExtent* e = static_cast<LegacySparseExtent*>(context);
  uint32_t twin;
  int rc = TwinEntry(e, m, t, &twin);
  if (rc != 0) return rc;
  // The twin table must exist and lie inside the file before either table is written.
  if (twin == 0 || !GrainInFile(twin, GRAIN_TABLE_BYTES, m->fileSize)) return ERR_BAD_FORMAT;
  uint64_t entry = uint64_t(g) * 4;
  // The main table's place comes from the in-memory directory; StoreNewGrain then updates the
  // map's cached copy of the table.
  if (!WriteLe32At(e->file, uint64_t(m->directory[t]) * SECTOR_SIZE + entry, sector) ||
      !WriteLe32At(e->file, uint64_t(twin) * SECTOR_SIZE + entry, sector))
    return ERR_APPEND_FAILED;
  return 0;
}

int WriteDisk(LegacyVmdkImage* r, uint64_t offset, uint32_t count, const void* data) {
  ImageHandle* parent = r->parent;
  // parent is captured by value; each extent's missing grains are filled from it at that extent's
  // own virtualBase plus the offset.
  return GrainDiskWrite(r, offset, count, data,
                        [parent](LegacySparseExtent* e, uint64_t o, uint32_t n, const uint8_t* d) {
                          return LegacySparseExtentWriteWithParent(e, parent, e->map.virtualBase, o, n, d);
                        });
}

}  // namespace

int LegacyVmdkImageWriteEnable(LegacyVmdkImage* r) { return GrainDiskWriteEnable(r); }

int LegacySparseExtentWrite(LegacySparseExtent* e, uint64_t offset, uint32_t count, const void* data) {
  // A null parent with base 0 makes missing grains start from zeros.
  return LegacySparseExtentWriteWithParent(e, nullptr, 0, offset, count, data);
}

int LegacySparseExtentWriteWithParent(LegacySparseExtent* e, ImageHandle* parent, uint64_t base, uint64_t offset,
                                      uint32_t count, const void* data) {
  // The extent itself is the context that each callback casts back.
  GrainWriteFormat format = {Append, AddTable, StoreEntry, e};
  return GrainMapWrite(&e->map, &format, parent, base, offset, count, data);
}

// All four legacy types share WriteDisk; only their entry names differ.
GRAIN_DISK_TYPE_WRITE(LegacyVmdkMonolithicImageWrite, LegacyVmdkImage, WriteDisk)
GRAIN_DISK_TYPE_WRITE(LegacyVmdkSplitImageWrite, LegacyVmdkImage, WriteDisk)
GRAIN_DISK_TYPE_WRITE(LegacyVmdkMonolithicChildImageWrite, LegacyVmdkImage, WriteDisk)
GRAIN_DISK_TYPE_WRITE(LegacyVmdkSplitChildImageWrite, LegacyVmdkImage, WriteDisk)
