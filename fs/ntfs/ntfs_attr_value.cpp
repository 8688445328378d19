#include "fs/ntfs/ntfs_attr_value.h"

#include <cstring>

#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/memory.h"

const uint8_t NTFS_I30_NAME[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};

// Attribute list entry:
//   +0x00 u32 attribute type     +0x04 u16 entry length
//   +0x06 u8 name length         +0x07 u8 name offset
//   +0x08 u64 lowest VCN         +0x10 u64 MFT reference (low 48 bits: record)
//   +0x18 u16 attribute id       +0x1A name (UTF-16LE)
namespace {
const uint32_t AL_MIN_ENTRY = 0x1A;

struct Piece {
  uint64_t lowestVcn;
  NtfsRun* runs;
  uint32_t runCount;
};

struct PieceList {
  Piece* items;
  uint32_t count;
  uint32_t capacity;
};

void PieceListFree(PieceList* list) {
  for (uint32_t i = 0; i < list->count; ++i) MemFree(list->items[i].runs);
  MemFree(list->items);
  std::memset(list, 0, sizeof(*list));
}

bool PieceListPush(PieceList* list, const Piece& piece) {
  if (list->count == list->capacity) {
    uint32_t cap = list->capacity ? list->capacity * 2 : 8;
    Piece* items = static_cast<Piece*>(MemAlloc(sizeof(Piece) * cap));
    if (!items) return false;
    MemCopy(items, list->items, sizeof(Piece) * list->count);
    MemFree(list->items);
    list->items = items;
    list->capacity = cap;
  }
  list->items[list->count++] = piece;
  return true;
}

// Takes the sizes and flags from a piece that starts at VCN 0 (or is resident).
void TakeHeader(const NtfsAttr& attr, NtfsAttrValue* out) {
  out->found = 1;
  out->flags = attr.flags;
  if (attr.nonResident) {
    out->resident = 0;
    out->compressionUnit = attr.compressionUnit;
    out->allocatedSize = attr.allocatedSize;
    out->realSize = attr.realSize;
    out->initializedSize = attr.initializedSize;
  } else {
    out->resident = 1;
    out->allocatedSize = attr.valueLength;
    out->realSize = attr.valueLength;
    out->initializedSize = attr.valueLength;
  }
}

int CopyResident(const NtfsAttr& attr, NtfsAttrValue* out) {
  out->bytes = static_cast<uint8_t*>(MemAlloc(attr.valueLength));
  if (!out->bytes) return ERR_NO_MEMORY;
  MemCopy(out->bytes, attr.value, attr.valueLength);
  out->byteCount = attr.valueLength;
  return 0;
}

// Decodes one non-resident piece; its runs must cover exactly lowest..highest VCN.
int DecodePiece(const NtfsAttr& attr, Piece* piece) {
  bool noMemory = false;
  uint32_t count = 0;
  NtfsRun* runs = NtfsDecodeRunList(attr.mappingPairs, attr.mappingPairsLimit, &count, &noMemory);
  if (!runs) return noMemory ? ERR_NO_MEMORY : ERR_DECODE_FAILED;
  uint64_t clusters = NtfsRunClusters(runs, count);
  if (attr.highestVcn + 1 - attr.lowestVcn != clusters) {
    MemFree(runs);
    return ERR_DECODE_FAILED;
  }
  piece->lowestVcn = attr.lowestVcn;
  piece->runs = runs;
  piece->runCount = count;
  return 0;
}

// Finds the first attribute of the record with this type and name (and, for a
// non-resident one, this lowest VCN when vcn is given).
int FindInRecord(const uint8_t* record, uint32_t size, uint32_t type, const uint8_t* name, uint8_t nameLength,
                 const uint64_t* vcn, NtfsAttr* out) {
  NtfsAttrWalk walk;
  NtfsAttrWalkBegin(&walk, record, size);
  for (;;) {
    int rc = NtfsAttrWalkNext(&walk, out);
    if (rc <= 0) return rc;
    if (out->type != type || !NtfsAttrNameIs(out, name, nameLength)) continue;
    if (vcn && out->nonResident && out->lowestVcn != *vcn) continue;
    return 1;
  }
}

// Joins the runs of the pieces (gathered in VCN order) into out->runs, checking
// once more that they follow each other without gap or overlap from VCN 0.
int JoinPieces(const PieceList* pieces, NtfsAttrValue* out) {
  uint64_t vcn = 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < pieces->count; ++i) {
    if (pieces->items[i].lowestVcn != vcn) return ERR_DECODE_FAILED;
    vcn += NtfsRunClusters(pieces->items[i].runs, pieces->items[i].runCount);
    total += pieces->items[i].runCount;
  }
  if (total > 0x0FFFFFFF) return ERR_DECODE_FAILED;
  NtfsRun* runs = static_cast<NtfsRun*>(MemAlloc(sizeof(NtfsRun) * (total ? total : 1)));
  if (!runs) return ERR_NO_MEMORY;
  uint32_t n = 0;
  for (uint32_t i = 0; i < pieces->count; ++i) {
    MemCopy(runs + n, pieces->items[i].runs, sizeof(NtfsRun) * pieces->items[i].runCount);
    n += pieces->items[i].runCount;
  }
  out->runs = runs;
  out->runCount = n;
  return 0;
}

int CheckNonResident(const NtfsVolume* volume, NtfsAttrValue* out) {
  int rc = NtfsRunsCheckVolume(volume, out->runs, out->runCount);
  if (rc != 0) return rc;
  if (out->flags & (NTFS_ATTR_COMPRESSED_MASK | NTFS_ATTR_ENCRYPTED)) return 0;
  uint64_t cover = NtfsRunClusters(out->runs, out->runCount) * volume->clusterSize;
  if (out->initializedSize > out->realSize || out->initializedSize > cover) return ERR_DECODE_FAILED;
  return 0;
}

// The attribute without an attribute list: all of it is in the base record.
int CollectFromBase(const NtfsVolume* volume, const uint8_t* record, uint32_t type, const uint8_t* name,
                    uint8_t nameLength, NtfsAttrValue* out) {
  NtfsAttr attr;
  int rc = FindInRecord(record, volume->mftRecordSize, type, name, nameLength, nullptr, &attr);
  if (rc <= 0) return rc;
  TakeHeader(attr, out);
  if (!attr.nonResident) return CopyResident(attr, out);
  if (attr.lowestVcn != 0) return ERR_DECODE_FAILED;
  Piece piece;
  rc = DecodePiece(attr, &piece);
  if (rc != 0) return rc;
  out->runs = piece.runs;
  out->runCount = piece.runCount;
  return CheckNonResident(volume, out);
}

// Reads the $ATTRIBUTE_LIST of the base record (resident or not) into a new
// buffer; *list stays null when the record has none.
int LoadAttributeList(const NtfsVolume* volume, const uint8_t* record, uint8_t** list, uint32_t* size) {
  *list = nullptr;
  *size = 0;
  NtfsAttr attr;
  int rc = FindInRecord(record, volume->mftRecordSize, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0, nullptr, &attr);
  if (rc <= 0) return rc;
  rc = 0;  // found (1): a resident list is copied below, not read
  NtfsAttrValue value;
  std::memset(&value, 0, sizeof(value));
  TakeHeader(attr, &value);
  if (attr.nonResident) {
    if (attr.lowestVcn != 0 || (attr.flags & (NTFS_ATTR_COMPRESSED_MASK | NTFS_ATTR_ENCRYPTED)))
      return ERR_DECODE_FAILED;
    Piece piece;
    rc = DecodePiece(attr, &piece);
    if (rc != 0) return rc;
    value.runs = piece.runs;
    value.runCount = piece.runCount;
    rc = CheckNonResident(volume, &value);
  } else {
    value.bytes = const_cast<uint8_t*>(attr.value);  // borrowed, not freed below
    value.byteCount = attr.valueLength;
  }
  if (rc == 0) rc = NtfsReadAttrValueBytes(volume, &value, NTFS_MAX_METADATA_VALUE, list, size);
  if (attr.nonResident) NtfsAttrValueFree(&value);
  return rc;
}

int CollectThroughList(const NtfsVolume* volume, const uint8_t* baseRecord, uint64_t baseNumber, const uint8_t* list,
                       uint32_t listSize, uint32_t type, const uint8_t* name, uint8_t nameLength, NtfsAttrValue* out) {
  PieceList pieces;
  std::memset(&pieces, 0, sizeof(pieces));
  uint8_t* scratch = nullptr;
  uint64_t scratchNumber = 0;
  bool scratchValid = false;
  bool residentTaken = false;
  uint64_t nextVcn = 0;  // where the next piece must start
  int rc = 0;
  uint32_t pos = 0;
  while (pos < listSize) {
    if (listSize - pos < AL_MIN_ENTRY) { rc = ERR_DECODE_FAILED; break; }
    const uint8_t* e = list + pos;
    uint32_t entryLength = ReadLe16(e + 4);
    if (entryLength < AL_MIN_ENTRY || entryLength > listSize - pos) { rc = ERR_DECODE_FAILED; break; }
    pos += entryLength;
    uint8_t entryNameLength = e[6];
    uint32_t entryNameOffset = e[7];
    if (entryNameLength && entryNameOffset + 2u * entryNameLength > entryLength) { rc = ERR_DECODE_FAILED; break; }
    if (ReadLe32(e) != type || entryNameLength != nameLength) continue;
    if (nameLength && std::memcmp(e + entryNameOffset, name, 2u * nameLength) != 0) continue;
    if (residentTaken) { rc = ERR_DECODE_FAILED; break; }
    uint64_t vcn = ReadLe64(e + 8);
    // Writers keep the list sorted by type, name and lowest VCN and name each
    // piece once: the pieces come in VCN order, the first at VCN 0, each one
    // where the one before ended. A list that names pieces again or out of
    // order is refused here, before any record is read or piece decoded (a
    // list of up to 16 MiB could otherwise repeat the same few pieces half a
    // million times). The lowest VCN must also grow, so a piece of no clusters
    // cannot come back at the same VCN.
    if (vcn != nextVcn || (pieces.count != 0 && vcn <= pieces.items[pieces.count - 1].lowestVcn)) {
      rc = ERR_DECODE_FAILED;
      break;
    }
    uint64_t number = NtfsReferenceNumber(ReadLe64(e + 0x10));
    const uint8_t* record = baseRecord;
    if (number != baseNumber) {
      if (!scratchValid || scratchNumber != number) {
        if (!scratch) {
          scratch = static_cast<uint8_t*>(MemAlloc(volume->mftRecordSize));
          if (!scratch) { rc = ERR_NO_MEMORY; break; }
        }
        scratchValid = false;
        rc = NtfsReadMftRecordInUse(volume, number, scratch);
        if (rc != 0) break;
        // An extension record names its base record.
        if (NtfsReferenceNumber(ReadLe64(scratch + NTFS_REC_BASE_RECORD)) != baseNumber) {
          rc = ERR_DECODE_FAILED;
          break;
        }
        scratchValid = true;
        scratchNumber = number;
      }
      record = scratch;
    }
    NtfsAttr attr;
    rc = FindInRecord(record, volume->mftRecordSize, type, name, nameLength, &vcn, &attr);
    if (rc <= 0) { rc = ERR_DECODE_FAILED; break; }
    rc = 0;
    if (!attr.nonResident) {
      // A resident attribute is whole in one place.
      if (pieces.count != 0 || vcn != 0) { rc = ERR_DECODE_FAILED; break; }
      TakeHeader(attr, out);
      rc = CopyResident(attr, out);
      if (rc != 0) break;
      residentTaken = true;
      continue;
    }
    if (attr.lowestVcn == 0) TakeHeader(attr, out);
    Piece piece;
    rc = DecodePiece(attr, &piece);
    if (rc != 0) break;
    if (!PieceListPush(&pieces, piece)) {
      MemFree(piece.runs);
      rc = ERR_NO_MEMORY;
      break;
    }
    nextVcn = piece.lowestVcn + NtfsRunClusters(piece.runs, piece.runCount);
  }
  if (rc == 0 && pieces.count != 0) {
    if (!out->found || out->resident) {
      rc = ERR_DECODE_FAILED;  // no piece at VCN 0
    } else {
      rc = JoinPieces(&pieces, out);
      if (rc == 0) rc = CheckNonResident(volume, out);
    }
  }
  PieceListFree(&pieces);
  MemFree(scratch);
  return rc;
}
}  // namespace

void NtfsAttrValueFree(NtfsAttrValue* value) {
  MemFree(value->bytes);
  MemFree(value->runs);
  std::memset(value, 0, sizeof(*value));
}

int NtfsCollectAttribute(const NtfsVolume* volume, const uint8_t* baseRecord, uint64_t baseNumber, uint32_t type,
                         const uint8_t* name, uint8_t nameLength, NtfsAttrValue* out) {
  std::memset(out, 0, sizeof(*out));
  uint8_t* list = nullptr;
  uint32_t listSize = 0;
  int rc = LoadAttributeList(volume, baseRecord, &list, &listSize);
  if (rc == 0) {
    if (list)
      rc = CollectThroughList(volume, baseRecord, baseNumber, list, listSize, type, name, nameLength, out);
    else
      rc = CollectFromBase(volume, baseRecord, type, name, nameLength, out);
  }
  MemFree(list);
  if (rc != 0) NtfsAttrValueFree(out);
  return rc;
}

int NtfsReadAttrValueBytes(const NtfsVolume* volume, const NtfsAttrValue* value, uint32_t maxBytes, uint8_t** bytes,
                           uint32_t* size) {
  *bytes = nullptr;
  *size = 0;
  if (value->resident) {
    uint8_t* copy = static_cast<uint8_t*>(MemAlloc(value->byteCount));
    if (!copy) return ERR_NO_MEMORY;
    MemCopy(copy, value->bytes, value->byteCount);
    *bytes = copy;
    *size = value->byteCount;
    return 0;
  }
  if (value->realSize > maxBytes || !NtfsSizeFitsImage(volume, value->realSize)) return ERR_DECODE_FAILED;
  uint32_t total = uint32_t(value->realSize);
  uint32_t stored = value->initializedSize < total ? uint32_t(value->initializedSize) : total;
  uint8_t* buf = static_cast<uint8_t*>(MemAlloc(total));
  if (!buf) return ERR_NO_MEMORY;
  int rc = NtfsRunsReadAt(volume, value->runs, value->runCount, 0, stored, buf);
  if (rc != 0) {
    MemFree(buf);
    return rc;
  }
  std::memset(buf + stored, 0, total - stored);
  *bytes = buf;
  *size = total;
  return 0;
}
