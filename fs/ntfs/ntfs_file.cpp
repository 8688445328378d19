// Sequential reader of a file's unnamed $DATA.
#include <cstring>

#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_attr_value.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_reparse.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "image/error_code.h"
#include "support/memory.h"

NtfsFile* NtfsFileNew() { return static_cast<NtfsFile*>(MemAlloc(sizeof(NtfsFile))); }

void NtfsFileInit(NtfsVolume*, NtfsFile* file) { std::memset(file, 0, sizeof(*file)); }

void NtfsFileClose(NtfsVolume*, NtfsFile* file) {
  MemFree(file->bytes);
  MemFree(file->runs);
  std::memset(file, 0, sizeof(*file));
}

// Gathers the unnamed $DATA of a record (count and fill in one pass: the
// attribute collector sizes its own buffers).
int NtfsCollectData(const NtfsVolume* volume, uint64_t number, NtfsAttrValue* data) {
  std::memset(data, 0, sizeof(*data));
  uint8_t* record = static_cast<uint8_t*>(MemAlloc(volume->mftRecordSize));
  if (!record) return ERR_NO_MEMORY;
  int rc = NtfsReadBaseRecord(volume, number, record);
  // Behind a reparse point that is not a name surrogate (WOF, deduplication,
  // cloud files) the unnamed $DATA is only a sparse stand-in of the content.
  uint8_t reparse = 0;
  uint32_t tag = 0;
  if (rc == 0) rc = NtfsReadReparseTag(volume, record, number, &reparse, &tag);
  if (rc == 0 && reparse && NtfsReparseTagHidesData(tag)) rc = ERR_UNSUPPORTED;
  if (rc == 0) rc = NtfsCollectAttribute(volume, record, number, NTFS_AT_DATA, nullptr, 0, data);
  MemFree(record);
  return rc;
}

namespace {
// Bytes of the clusters a run list maps, sparse runs included; saturates.
uint64_t MappedBytes(const NtfsVolume* volume, const NtfsAttrValue* data) {
  uint64_t clusters = NtfsRunClusters(data->runs, data->runCount);
  if (clusters > UINT64_MAX / volume->clusterSize) return UINT64_MAX;
  return clusters * volume->clusterSize;
}
}  // namespace

int NtfsFileOpen(NtfsVolume* volume, NtfsFile* file, uint32_t recordLow, uint32_t recordHigh) {
  NtfsFileInit(volume, file);
  if (!volume->mftRuns) return ERR_OUT_OF_RANGE;
  NtfsAttrValue data;
  int rc = NtfsCollectData(volume, NtfsRecordNumber(recordLow, recordHigh), &data);
  if (rc != 0) return rc;
  if (!data.found) {
    // No unnamed $DATA: an empty file.
    file->resident = 1;
    return 0;
  }
  // Compressed or encrypted clusters are not the file's bytes.
  if (data.flags & (NTFS_ATTR_COMPRESSED_MASK | NTFS_ATTR_ENCRYPTED)) {
    NtfsAttrValueFree(&data);
    return ERR_UNSUPPORTED;
  }
  // The real size of a resident value is its length. A non-resident one must
  // lie within the allocated size and the clusters its runs map (holes
  // included): bytes past them have no place on the volume.
  if (!data.resident && (data.realSize > data.allocatedSize || data.realSize > MappedBytes(volume, &data))) {
    NtfsAttrValueFree(&data);
    return ERR_BAD_FORMAT;
  }
  if (data.resident) {
    file->resident = 1;
    file->bytes = data.bytes;
    file->byteCount = data.byteCount;
  } else {
    file->runs = data.runs;
    file->runCount = data.runCount;
  }
  file->size = data.realSize;
  file->initializedSize = data.initializedSize;
  data.bytes = nullptr;
  data.runs = nullptr;
  NtfsAttrValueFree(&data);
  return 0;
}

uint64_t NtfsFileSize(const NtfsFile* file) { return file->size; }

int NtfsFileRead(NtfsVolume* volume, NtfsFile* file, uint32_t count, void* buffer) {
  if (count > file->size - file->position) return ERR_OUT_OF_RANGE;
  if (count == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (file->resident) {
    MemCopy(out, file->bytes + file->bytePosition, count);
    file->bytePosition += count;
    file->position += count;
    return 0;
  }
  // Bytes below the initialized size come from the runs, the rest are zeros.
  uint32_t stored = 0;
  if (file->position < file->initializedSize) {
    uint64_t left = file->initializedSize - file->position;
    stored = left < count ? uint32_t(left) : count;
    NtfsRunCursor cursor = {file->runIndex, file->offsetInRun};
    int rc = NtfsRunsRead(volume, file->runs, file->runCount, &cursor, stored, out);
    if (rc != 0) return rc;
    file->runIndex = cursor.runIndex;
    file->offsetInRun = cursor.offsetInRun;
  }
  std::memset(out + stored, 0, count - stored);
  file->position += count;
  return 0;
}

void NtfsFileSkipHole(NtfsVolume* volume, NtfsFile* file, uint64_t* skipped, uint64_t* stored) {
  *skipped = 0;
  *stored = 0;
  while (file->position < file->size) {
    uint64_t left = file->size - file->position;
    if (file->resident) {
      *stored = left;
      return;
    }
    if (file->position >= file->initializedSize) {
      // Never written: zeros to the end, with no clusters to pass.
      file->position = file->size;
      *skipped += left;
      return;
    }
    uint64_t initialized = file->initializedSize - file->position;
    uint64_t limit = initialized < left ? initialized : left;
    NtfsRunCursor cursor = {file->runIndex, file->offsetInRun};
    bool sparse = false;
    uint64_t length = 0;
    NtfsRunsStretch(volume, file->runs, file->runCount, &cursor, limit, &sparse, &length);
    if (!sparse) {
      // Runs that end early are the read's to report.
      *stored = length ? length : limit;
      return;
    }
    NtfsRunsAdvance(volume, file->runs, file->runCount, &cursor, length);
    file->runIndex = cursor.runIndex;
    file->offsetInRun = cursor.offsetInRun;
    file->position += length;
    *skipped += length;
  }
}

int NtfsTestRead(NtfsVolume* volume, uint32_t recordLow, uint32_t recordHigh) {
  NtfsFile file;
  int rc = NtfsFileOpen(volume, &file, recordLow, recordHigh);
  if (rc != 0) return rc;
  const uint32_t chunk = 65536;
  uint8_t* scratch = static_cast<uint8_t*>(MemAlloc(chunk));
  if (!scratch) rc = ERR_NO_MEMORY;
  while (rc == 0 && file.position < file.size) {
    uint64_t left = file.size - file.position;
    rc = NtfsFileRead(volume, &file, left < chunk ? uint32_t(left) : chunk, scratch);
  }
  MemFree(scratch);
  NtfsFileClose(volume, &file);
  return rc;
}

int64_t NtfsTimeToUnix(uint64_t filetime) {
  // 11,644,473,600 seconds lie between 1601-01-01 and 1970-01-01 (UTC).
  return int64_t(filetime / 10000000u) - int64_t(11644473600ll);
}
