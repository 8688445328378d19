// Turns a run list into bytes: every non-resident attribute (file data, $MFT,
// index allocations, bitmaps, attribute lists) is read through here. Sparse
// runs read as zeros.
#pragma once
#include <cstdint>

#include "fs/ntfs/ntfs.h"

// Position inside a run list.
struct NtfsRunCursor {
  uint32_t runIndex;
  uint64_t offsetInRun;
};

// Moves the cursor to byte `offset` of the data; ERR_OUT_OF_RANGE when the runs
// end before it.
int NtfsRunsSeek(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, uint64_t offset,
                 NtfsRunCursor* cursor);
// Reads `length` consecutive bytes at the cursor and advances it. Running out
// of runs gives ERR_OUT_OF_RANGE; image read errors pass unchanged.
int NtfsRunsRead(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, NtfsRunCursor* cursor,
                 uint32_t length, void* buffer);
// Moves the cursor `bytes` forward without reading (stopping at the end of the runs).
void NtfsRunsAdvance(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, NtfsRunCursor* cursor,
                     uint64_t bytes);
// The runs of one kind from the cursor on: *sparse tells which kind, *length
// their bytes, at most `limit` (0 when the runs are used up).
void NtfsRunsStretch(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, const NtfsRunCursor* cursor,
                     uint64_t limit, bool* sparse, uint64_t* length);
// Seek and read in one call.
int NtfsRunsReadAt(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount, uint64_t offset,
                   uint32_t length, void* buffer);
// ERR_DECODE_FAILED when a non-sparse run lies outside the volume's clusters.
int NtfsRunsCheckVolume(const NtfsVolume* volume, const NtfsRun* runs, uint32_t runCount);
// True when `bytes` could be stored in the image at all; bounds allocations
// made from sizes read on disk.
bool NtfsSizeFitsImage(const NtfsVolume* volume, uint64_t bytes);
