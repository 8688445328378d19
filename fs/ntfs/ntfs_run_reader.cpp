/*
 * Maps byte positions in an attribute's data onto its run list and reads them from the image.
 * NtfsRunsSeek turns an offset into a cursor, and NtfsRunsRead copies bytes from that cursor and
 * moves it with NtfsRunsAdvance. NtfsRunsStretch measures how far the current sparse or allocated
 * stretch reaches without reading, and NtfsRunsReadAt chains seek and read. Run lengths are in
 * clusters and are converted with the volume's cluster size throughout.
 */
#include "fs/ntfs/ntfs_run_reader.h"

#include <cstring>

#include "image/error_code.h"
#include "image/image_geometry.h"

int NtfsRunsSeek(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, uint64_t offset,
                 NtfsRunCursor* cursor) {
  // With 4096-byte clusters and runs of 2 and 3 clusters, offset 10000 passes the first run's 8192
  // bytes and lands 1808 bytes into run 1. Offset 20480 lands exactly at the end.
  uint64_t left = offset;
  for (uint32_t i = 0; i < runCount; ++i) {
    uint64_t runBytes = uint64_t(runs[i].clusterCount) * volume->clusterSize;
    if (left < runBytes) {
      cursor->runIndex = i;
      cursor->offsetInRun = left;
      return 0;
    }
    left -= runBytes;
  }
  // Exactly at the end is a valid position for a read of 0 bytes.
  if (left == 0) {
    cursor->runIndex = runCount;
    cursor->offsetInRun = 0;
    return 0;
  }
  return ERR_OUT_OF_RANGE;
}

int NtfsRunsRead(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, NtfsRunCursor* cursor,
                 uint32_t length, void* buffer) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    if (cursor->runIndex >= runCount) return ERR_OUT_OF_RANGE;
    const NtfsRun& run = runs[cursor->runIndex];
    uint64_t runBytes = uint64_t(run.clusterCount) * volume->clusterSize;
    if (runBytes == 0) {  // an empty run holds nothing
      ++cursor->runIndex;
      cursor->offsetInRun = 0;
      continue;
    }
    uint64_t avail = runBytes - cursor->offsetInRun;
    uint32_t piece = avail < length ? uint32_t(avail) : length;
    if (run.lcn == NTFS_SPARSE_LCN) {
      std::memset(out, 0, piece);
    } else {
      // Runs that continue each other on disk join this read.
      uint32_t k = cursor->runIndex;
      // If run k starts at LCN 100 with 2 clusters and run k+1 starts at LCN 102, they are
      // adjacent on disk, so one image read covers both.
      while (piece < length && k + 1 < runCount && runs[k + 1].lcn != NTFS_SPARSE_LCN &&
             runs[k + 1].lcn == uint64_t(runs[k].lcn) + runs[k].clusterCount) {
        uint64_t more = uint64_t(runs[++k].clusterCount) * volume->clusterSize;
        piece = more < length - piece ? uint32_t(piece + more) : length;
      }
      uint64_t sector = uint64_t(volume->startSector) + uint64_t(run.lcn) * volume->sectorsPerCluster;
      // The sector counts 512-byte units from the volume start to the run's LCN, and offsetInRun
      // adds the position inside the run.
      int rc = ImageRead(volume->image, sector * 512 + cursor->offsetInRun, piece, out);
      if (rc != 0) return rc;
    }
    out += piece;
    length -= piece;
    NtfsRunsAdvance(volume, runs, runCount, cursor, piece);
  }
  return 0;
}

void NtfsRunsAdvance(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, NtfsRunCursor* cursor,
                     uint64_t bytes) {
  while (bytes > 0 && cursor->runIndex < runCount) {
    uint64_t inRun = uint64_t(runs[cursor->runIndex].clusterCount) * volume->clusterSize - cursor->offsetInRun;
    uint64_t step = bytes < inRun ? bytes : inRun;
    cursor->offsetInRun += step;
    bytes -= step;
    // An empty run gives inRun 0 and a step of 0, and this branch still moves the cursor past it.
    if (step == inRun) {
      ++cursor->runIndex;
      cursor->offsetInRun = 0;
    }
  }
}

void NtfsRunsStretch(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, const NtfsRunCursor* cursor,
                     uint64_t limit, bool* sparse, uint64_t* length) {
  *sparse = false;
  *length = 0;
  uint32_t i = cursor->runIndex;
  uint64_t offset = cursor->offsetInRun;
  while (i < runCount && runs[i].clusterCount == 0) {  // empty runs hold nothing
    ++i;
    offset = 0;
  }
  if (i >= runCount) return;
  *sparse = runs[i].lcn == NTFS_SPARSE_LCN;
  for (; i < runCount; ++i, offset = 0) {
    // Empty runs in the middle neither end the stretch nor add bytes.
    if (runs[i].clusterCount != 0 && (runs[i].lcn == NTFS_SPARSE_LCN) != *sparse) break;
    uint64_t bytes = uint64_t(runs[i].clusterCount) * volume->clusterSize - offset;
    // *length stays below `limit`, so the subtraction cannot wrap. A limit of 0 yields a length of
    // 0 at once.
    if (bytes >= limit - *length) {
      *length = limit;
      return;
    }
    *length += bytes;
  }
}

int NtfsRunsReadAt(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, uint64_t offset,
                   uint32_t length, void* buffer) {
  NtfsRunCursor cursor;
  int rc = NtfsRunsSeek(volume, runs, runCount, offset, &cursor);
  if (rc != 0) return rc;
  return NtfsRunsRead(volume, runs, runCount, &cursor, length, buffer);
}

int NtfsRunsCheckVolume(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount) {
  for (uint32_t i = 0; i < runCount; ++i) {
    if (runs[i].lcn == NTFS_SPARSE_LCN) continue;
    // The sum is formed in 64 bits, so a large LCN plus its count cannot wrap before the
    // comparison.
    if (uint64_t(runs[i].lcn) + runs[i].clusterCount > volume->totalClusters) return ERR_DECODE_FAILED;
  }
  return 0;
}

bool NtfsSizeFitsImage(const NtfsVolume* volume, uint64_t bytes) {
  return bytes <= ImageByteSize(volume->image);
}
