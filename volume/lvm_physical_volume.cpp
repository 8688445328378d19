// Reading an LVM2 physical volume: label, PV header, metadata area header, the current
// metadata text (which may wrap around the end of the metadata area's ring buffer),
// then the model of that text.
#include "volume/lvm_physical_volume.h"

#include <cstring>

#include "image/image_geometry.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "volume/lvm_label.h"

uint64_t g_lvmMetadataParses = 0;

namespace {

// Length of a PV id in the metadata text: 32 characters and 6 dashes.
constexpr uint32_t LVM_TEXT_UUID_LENGTH = 38;

bool SameView(TextView a, TextView b) { return a.length == b.length && std::memcmp(a.data, b.data, a.length) == 0; }

// base + offset as a byte position, or false when it does not fit 64 bits.
bool AddOffset(uint64_t base, uint64_t offset, uint64_t* out) {
  if (offset > UINT64_MAX - base) return false;
  *out = base + offset;
  return true;
}

// The PV's id in the text ("xxxxxx-xxxx-xxxx-xxxx-...") against the label's UUID: the
// first three groups and the first two characters of the fourth.
bool PvIdMatchesLabel(TextView id, const char* uuid) {
  if (id.length != LVM_TEXT_UUID_LENGTH) return false;
  return std::memcmp(id.data, uuid, 6) == 0 && std::memcmp(id.data + 7, uuid + 6, 4) == 0 &&
         std::memcmp(id.data + 12, uuid + 10, 4) == 0 && std::memcmp(id.data + 17, uuid + 14, 2) == 0;
}

// Reads the current metadata text into a new buffer (*text, *size bytes). The text
// lies in the area's ring buffer, which runs from the end of the area header to the
// end of the area; text that reaches the end continues just after the header.
// The text's size is taken from *textBudget unless that is null; a text larger than
// what is left is refused unread.
int ReadMetadataText(ImageHandle* image, uint64_t areaStart, const LvmDiskLocation* area, const LvmRawLocation* raw,
                     uint64_t* textBudget, char** text, uint32_t* size) {
  if (area->size <= LVM_MDA_HEADER_SIZE) return ERR_BAD_LAYOUT;
  if (raw->offset < LVM_MDA_HEADER_SIZE || raw->offset >= area->size) return ERR_BAD_LAYOUT;
  if (raw->size == 0 || raw->size > area->size - LVM_MDA_HEADER_SIZE || raw->size > LVM_MAX_METADATA_TEXT)
    return ERR_BAD_LAYOUT;
  if (textBudget) {
    if (raw->size > *textBudget) return ERR_BAD_LAYOUT;
    *textBudget -= raw->size;
  }
  uint32_t total = uint32_t(raw->size);
  uint64_t untilEnd = area->size - raw->offset;
  uint32_t first = untilEnd < total ? uint32_t(untilEnd) : total;
  uint64_t firstAt, wrapAt;
  if (!AddOffset(areaStart, raw->offset, &firstAt) || !AddOffset(areaStart, LVM_MDA_HEADER_SIZE, &wrapAt))
    return ERR_OUT_OF_RANGE;

  char* buffer = static_cast<char*>(MemAlloc(total));
  if (!buffer) return ERR_NO_MEMORY;
  int rc = ImageRead(image, firstAt, first, buffer);
  if (rc == 0 && first < total) rc = ImageRead(image, wrapAt, total - first, buffer + first);
  if (rc != 0) {
    MemFree(buffer);
    return rc;
  }
  *text = buffer;
  *size = total;
  return 0;
}

// The text ends at its first NUL (or its size); every character before must be UTF-8.
bool MetadataTextView(const char* text, uint32_t size, TextView* view) {
  int32_t nul;
  if (!Utf8FindCharChecked(text, size, "", &nul)) return false;
  *view = MakeTextView(text, nul == TEXT_NOT_FOUND ? size : uint32_t(nul));
  return true;
}

// Rows of the parsed metadata; ERR_BAD_LAYOUT, before any row, when it is not one VG
// on this one PV.
int AppendRows(const LvmMetadataModel* model, const LvmPvHeader* header, uint32_t partitionStart, uint32_t maxRows,
               uint32_t* rowCount, PartitionEntry* rows) {
  if (model->vgCount != 1) return ERR_BAD_LAYOUT;
  const LvmVolumeGroup* vg = &model->vgs[0];
  if (vg->pvCount != 1) return ERR_BAD_LAYOUT;
  const LvmPhysicalVolume* pv = &vg->pvs[0];
  if (!PvIdMatchesLabel(pv->id, header->uuid)) return ERR_BAD_LAYOUT;
  for (uint32_t i = 0; i < vg->lvCount; ++i) {
    PartitionEntry row;
    if (!LvmLogicalVolumeRow(vg, pv, &vg->lvs[i], partitionStart, &row)) continue;
    if (PartitionRowAppend(&row, maxRows, rowCount, rows)) return 0;
  }
  return 0;
}

}  // namespace

bool LvmLogicalVolumeRow(const LvmVolumeGroup* vg, const LvmPhysicalVolume* pv, const LvmLogicalVolume* lv,
                         uint32_t partitionStart, PartitionEntry* row) {
  if (!lv->readable || lv->segmentCount != 1 || lv->segmentsRead != 1) return false;
  const LvmSegment* segment = &lv->segments[0];
  if (segment->startExtent != 0 || segment->stripeCount != 1 || segment->stripesRead != 1) return false;
  if (!SameView(segment->type, MakeTextView("striped", 7))) return false;
  const LvmStripe* stripe = &segment->stripes[0];
  if (!SameView(stripe->pvName, pv->name)) return false;
  if (segment->extentCount == 0 || vg->extentSize == 0) return false;
  // The extents must exist on the physical volume.
  if (uint64_t(stripe->startExtent) + segment->extentCount > pv->peCount) return false;
  uint64_t start = uint64_t(partitionStart) + pv->peStart + uint64_t(vg->extentSize) * stripe->startExtent;
  uint64_t count = uint64_t(vg->extentSize) * segment->extentCount;
  if (start > UINT32_MAX || count > UINT32_MAX || start + count > uint64_t(UINT32_MAX) + 1) return false;
  std::memset(row, 0, sizeof *row);
  row->type = 0;
  row->start = uint32_t(start);
  row->count = uint32_t(count);
  return true;
}

namespace {

// LvmReadPhysicalVolume, its metadata text drawn from *textBudget (null: no bound but
// LVM_MAX_METADATA_TEXT).
int ReadPhysicalVolume(ImageHandle* image, uint32_t partitionStart, uint32_t maxRows, uint32_t* rowCount,
                       PartitionEntry* rows, uint64_t* textBudget) {
  uint64_t pvStart = uint64_t(partitionStart) * SECTOR_SIZE;
  uint8_t scan[LVM_LABEL_SCAN_SIZE];
  int rc = ImageRead(image, pvStart, sizeof scan, scan);
  if (rc != 0) return rc;
  LvmPvHeader header;
  if (!LvmFindPvHeader(scan, &header)) return ERR_BAD_LAYOUT;

  uint64_t areaStart;
  if (!AddOffset(pvStart, header.metadataArea.offset, &areaStart)) return ERR_OUT_OF_RANGE;
  uint8_t mda[LVM_MDA_HEADER_SIZE];
  rc = ImageRead(image, areaStart, sizeof mda, mda);
  if (rc != 0) return rc;
  LvmRawLocation raw;
  if (!LvmParseMdaHeader(mda, &header.metadataArea, &raw)) return ERR_BAD_LAYOUT;

  char* text = nullptr;
  uint32_t textSize = 0;
  rc = ReadMetadataText(image, areaStart, &header.metadataArea, &raw, textBudget, &text, &textSize);
  if (rc != 0) return rc;
  TextView view;
  if (!MetadataTextView(text, textSize, &view)) {
    MemFree(text);
    return ERR_BAD_LAYOUT;
  }
  LvmMetadataModel* model = static_cast<LvmMetadataModel*>(MemAlloc(sizeof(LvmMetadataModel)));
  if (!model) {
    MemFree(text);
    return ERR_NO_MEMORY;
  }
  LvmMetadataModelInit(model);
  ++g_lvmMetadataParses;
  if (!LvmParseMetadata(model, view)) {
    rc = ERR_BAD_LAYOUT;
  } else {
    rc = AppendRows(model, &header, partitionStart, maxRows, rowCount, rows);
  }
  MemFree(model);
  MemFree(text);
  return rc;
}

}  // namespace

int LvmReadPhysicalVolume(ImageHandle* image, uint32_t partitionStart, uint32_t maxRows, uint32_t* rowCount,
                          PartitionEntry* rows) {
  return ReadPhysicalVolume(image, partitionStart, maxRows, rowCount, rows, nullptr);
}

void LvmPvCacheInit(LvmPvCache* cache) {
  cache->count = 0;
  cache->textBytesLeft = LVM_MAX_METADATA_TEXT_PER_MAP;
}

void LvmPvCacheClear(LvmPvCache* cache) {
  for (uint32_t i = 0; i < cache->count; ++i) MemFree(cache->pvs[i].rows);
  LvmPvCacheInit(cache);
}

namespace {

const LvmPvMemo* FindMemo(const LvmPvCache* cache, uint32_t start) {
  for (uint32_t i = 0; i < cache->count; ++i)
    if (cache->pvs[i].start == start) return &cache->pvs[i];
  return nullptr;
}

// Replays a kept result under the caller's maximum.
int ReplayMemo(const LvmPvMemo* memo, uint32_t maxRows, uint32_t* rowCount, PartitionEntry* rows) {
  if (memo->result != 0) return memo->result;
  for (uint32_t i = 0; i < memo->rowCount; ++i)
    if (PartitionRowAppend(&memo->rows[i], maxRows, rowCount, rows)) break;
  return 0;
}

}  // namespace

int LvmReadPhysicalVolumeCached(LvmPvCache* cache, ImageHandle* image, uint32_t partitionStart, uint32_t maxRows,
                                uint32_t* rowCount, PartitionEntry* rows) {
  const LvmPvMemo* kept = FindMemo(cache, partitionStart);
  if (kept) return ReplayMemo(kept, maxRows, rowCount, rows);
  if (cache->count >= LVM_PV_CACHE_CAPACITY)
    return ReadPhysicalVolume(image, partitionStart, maxRows, rowCount, rows, &cache->textBytesLeft);

  // Every row the volume gives, whatever the caller's maximum.
  PartitionEntry found[LVM_MAX_LOGICAL_VOLUMES];
  LvmPvMemo memo = {partitionStart, 0, 0, nullptr};
  memo.result =
      ReadPhysicalVolume(image, partitionStart, LVM_MAX_LOGICAL_VOLUMES, &memo.rowCount, found, &cache->textBytesLeft);
  if (memo.result == ERR_READ_FAILED || memo.result == ERR_NO_MEMORY) return memo.result;
  if (memo.result != 0) memo.rowCount = 0;
  if (memo.rowCount != 0) {
    memo.rows = static_cast<PartitionEntry*>(MemAlloc(sizeof(PartitionEntry) * memo.rowCount));
    if (!memo.rows) return ERR_NO_MEMORY;
    std::memcpy(memo.rows, found, sizeof(PartitionEntry) * memo.rowCount);
  }
  cache->pvs[cache->count++] = memo;
  return ReplayMemo(&memo, maxRows, rowCount, rows);
}
