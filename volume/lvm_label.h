// On-disk headers of an LVM2 physical volume: the label, the physical-volume header
// and the metadata area header. All integers are little-endian.
#pragma once
#include <cstdint>

// {offset, size} in bytes from the start of the physical volume.
struct LvmDiskLocation {
  uint64_t offset;
  uint64_t size;
};

// Reads a location from disk bytes into host order.
LvmDiskLocation LvmDiskLocationToHost(const uint8_t* bytes);

// The label lies in one of the first four sectors; the reader takes these bytes at once.
constexpr uint32_t LVM_LABEL_SCAN_SIZE = 2048;
constexpr uint32_t LVM_LABEL_SCAN_SECTORS = 4;
// Size of the metadata area header that begins every metadata area.
constexpr uint32_t LVM_MDA_HEADER_SIZE = 512;
// Characters of a PV UUID as the PV header stores it (no dashes).
constexpr uint32_t LVM_UUID_LENGTH = 32;

// What the label and the PV header say.
struct LvmPvHeader {
  char uuid[LVM_UUID_LENGTH];
  LvmDiskLocation dataArea;
  LvmDiskLocation metadataArea;
};

// Finds the first valid label in `scan` (LVM_LABEL_SCAN_SIZE bytes from the partition
// start) and reads its PV header, which must lie within `scan` and list exactly one data
// area and exactly one metadata area. False when there is none or it is malformed.
bool LvmFindPvHeader(const uint8_t* scan, LvmPvHeader* header);

// The current metadata text's place as the metadata area header gives it.
struct LvmRawLocation {
  uint64_t offset;  // from the metadata area's start
  uint64_t size;    // bytes
  uint32_t checksum;
  uint32_t flags;
};

// Checks a metadata area header (LVM_MDA_HEADER_SIZE bytes) against the PV header's
// metadata area and returns its first raw location. False on a bad checksum, magic,
// version, start or size.
bool LvmParseMdaHeader(const uint8_t* bytes, const LvmDiskLocation* area, LvmRawLocation* raw);
