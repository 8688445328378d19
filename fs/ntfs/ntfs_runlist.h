// Run lists (mapping pairs) of non-resident attributes.
#pragma once
#include <cstdint>

// One run of clusters. A sparse run (a run without an offset field) has the
// LCN NTFS_SPARSE_LCN and reads as zeros.
struct NtfsRun {
  uint32_t lcn;
  uint32_t clusterCount;
};
const uint32_t NTFS_SPARSE_LCN = 0xFFFFFFFFu;

// Decodes mapping pairs. Each run starts with a header byte: low nibble = size
// of the length field, high nibble = size of the offset field (both at most 8
// bytes; a length field is required, a missing offset field marks a sparse
// run). The length is unsigned, not 0 and at most 0xFFFFFFFF clusters; the
// offset is signed and relative to the LCN of the previous non-sparse run of
// the list. A 0 header byte ends the list and must come before `limit` bytes.
// Runs are appended after the *count already there (written only when `runs`
// is not null). Every LCN must lie in 0 .. 0xFFFFFFFE (whether it lies in the
// volume is NtfsRunsCheckVolume's to say). False on a decoding error.
bool NtfsParseRunList(const uint8_t* bytes, uint32_t limit, NtfsRun* runs, uint32_t* count);

// Count pass, allocation (MemAlloc) and fill pass. Null on a decoding error or
// when the allocation fails (*noMemory tells which; may be null). An empty list
// gives a non-null array with count 0.
NtfsRun* NtfsDecodeRunList(const uint8_t* bytes, uint32_t limit, uint32_t* count, bool* noMemory);

// Sum of the runs' cluster counts.
uint64_t NtfsRunClusters(const NtfsRun* runs, uint32_t count);
