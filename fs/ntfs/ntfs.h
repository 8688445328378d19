// NTFS browse object: mount, two-pass directory listing and the sequential
// file reader. MFT record numbers are passed as their low 32 bits and bits 32
// to 47; the root directory is record 5.
#pragma once
#include <cstdint>

#include "fs/block_claims.h"
#include "fs/ntfs/ntfs_runlist.h"
#include "image/image.h"
#include "support/text_view.h"

const uint32_t NTFS_ROOT_RECORD = 5;

struct NtfsVolume {
  ImageHandle* image;
  uint32_t startSector;        // partition start, 512-byte sectors
  uint32_t sectorsPerCluster;
  uint32_t mftRecordSize;      // bytes
  uint32_t totalClusters;
  NtfsRun* mftRuns;            // runs of $MFT's unnamed $DATA (owned)
  uint32_t mftRunCount;
  uint32_t clusterSize;        // bytes
  uint32_t indexRecordSize;    // bytes, from the boot sector
  uint32_t indexVcnSize;       // bytes per VCN of an index sub-node pointer
  uint64_t mftSize;            // bytes of $MFT's data
};

// Listing record; the caller allocates an array of them.
struct NtfsDirectoryEntry {
  uint32_t attributes;       // $FILE_NAME file attribute flags (0x10000000: directory)
  uint8_t nameSpace;         // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  TextView name;             // UTF-16LE, points at nameBuffer of this record
  uint8_t nameBuffer[512];   // not terminated
  uint64_t size;             // real size from the index's $FILE_NAME copy (may be stale)
  uint64_t creationTime;     // FILETIME: 100 ns units since 1601-01-01 UTC
  uint64_t modificationTime; // FILETIME
  uint64_t accessTime;       // FILETIME
  uint32_t recordLow;        // MFT record number, bits 0-31
  uint32_t recordHigh;       // MFT record number, bits 32-47 (sequence number not kept)
};

const uint32_t NTFS_FILE_ATTRIBUTE_DIRECTORY = 0x10000000u;

// Sequential reader of a file's unnamed $DATA.
struct NtfsFile {
  uint8_t resident;
  uint8_t* bytes;            // resident data (owned)
  uint32_t byteCount;
  uint32_t bytePosition;
  NtfsRun* runs;             // non-resident data (owned)
  uint32_t runCount;
  uint32_t runIndex;         // run holding the next byte
  uint64_t offsetInRun;      // byte offset of the next byte in that run
  uint64_t size;             // real size of the data
  uint64_t initializedSize;  // bytes past this read as zeros
  uint64_t position;         // bytes already read
};

NtfsVolume* NtfsVolumeNew();
void NtfsVolumeInit(NtfsVolume* volume);
// Checks the boot sector and MFT record 0 and keeps the $MFT runs. On failure
// the volume is left zeroed. The sector count is not used.
int NtfsMount(NtfsVolume* volume, ImageHandle* image, uint32_t startSector, uint32_t sectorCount);
void NtfsUnmount(NtfsVolume* volume);

// Lists the directory of MFT record (low, high). With a null array it only
// counts; then it fills an array of `capacity` records (the counted number).
// *count is set to 0 first and counts the records produced. A fill that finds
// more than `capacity` entries (the index changed since it was counted) stops
// there with ERR_BAD_LAYOUT and writes no record past the array.
int NtfsReadDirectory(NtfsVolume* volume, uint32_t recordLow, uint32_t recordHigh, NtfsDirectoryEntry* entries,
                      uint64_t capacity, uint64_t* count);
// Claims in `claims` the clusters of the directory's $INDEX_ALLOCATION (none
// when its index lives in the record alone), without reading its index
// records. A cluster claimed before is ERR_DECODE_FAILED; otherwise the errors
// of NtfsReadDirectory before its first entry.
int NtfsClaimDirectory(NtfsVolume* volume, uint32_t recordLow, uint32_t recordHigh, BlockClaims* claims);

NtfsFile* NtfsFileNew();
void NtfsFileInit(NtfsVolume* volume, NtfsFile* file);
// Gathers the record's unnamed $DATA (resident bytes, or runs joined in VCN
// order across an attribute list). Compressed or encrypted data, and data kept
// behind a reparse point that is not a name surrogate, give ERR_UNSUPPORTED. A
// non-resident real size above the allocated size, or above the clusters the
// runs map, gives ERR_BAD_FORMAT. After success NtfsFileSize tells the real size.
int NtfsFileOpen(NtfsVolume* volume, NtfsFile* file, uint32_t recordLow, uint32_t recordHigh);
uint64_t NtfsFileSize(const NtfsFile* file);
// Copies the next `count` bytes; a request past the real size gives
// ERR_OUT_OF_RANGE and reads nothing.
int NtfsFileRead(NtfsVolume* volume, NtfsFile* file, uint32_t count, void* buffer);
// Steps the read position over the bytes ahead that hold no data (sparse runs,
// the part past the initialized size) without reading them: *skipped gets
// their count, *stored the bytes of data that follow before the next hole or
// the end of the file (0 at the end).
void NtfsFileSkipHole(NtfsVolume* volume, NtfsFile* file, uint64_t* skipped, uint64_t* stored);
void NtfsFileClose(NtfsVolume* volume, NtfsFile* file);

// Reads the record's data from start to end and discards it.
int NtfsTestRead(NtfsVolume* volume, uint32_t recordLow, uint32_t recordHigh);

// FILETIME (100 ns units since 1601-01-01 UTC) to Unix seconds, rounded down.
int64_t NtfsTimeToUnix(uint64_t filetime);
