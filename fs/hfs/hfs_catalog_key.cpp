// Catalog keys and their two orders.
//
// Catalog key:
//   0 u16 key length (bytes after this field) = 2 x name length + 6
//   2 u32 parent ID
//   6 u16 name length in UTF-16 units (at most 255)
//   8     name, UTF-16BE
#include "fs/hfs/hfs_internal.h"
#include "support/byte_order.h"

bool HfsCatalogKeyIsValid(uint32_t keyLength, uint32_t nameLength) {
  return keyLength < 517 && nameLength < 256 && keyLength == 2 * nameLength + 6;
}

// HFSUniStr255: u16 length, then that many UTF-16BE units.
bool HfsUniStr255ToHost(const uint8_t* src, uint32_t available, HfsUniStr255* dst) {
  if (available < 2) return false;
  uint32_t length = ReadBe16(src);
  if (length > HFS_MAX_NAME_UNITS || 2 + 2 * length > available) return false;
  dst->length = uint16_t(length);
  for (uint32_t i = 0; i < length; ++i) dst->units[i] = ReadBe16(src + 2 + 2 * i);
  return true;
}

void HfsCatalogKeyHeaderToHost(const uint8_t* src, HfsCatalogKey* dst) {
  dst->keyLength = ReadBe16(src + 0);
  dst->parentId = ReadBe32(src + 2);
}

bool HfsCatalogKeyToHost(const uint8_t* src, uint32_t available, HfsCatalogKey* dst) {
  if (available < 2 + HFS_CATALOG_KEY_MIN_LENGTH) return false;
  uint32_t keyLength = ReadBe16(src);
  if (keyLength < HFS_CATALOG_KEY_MIN_LENGTH || 2 + keyLength > available) return false;
  if (!HfsCatalogKeyIsValid(keyLength, ReadBe16(src + 6))) return false;
  HfsCatalogKeyHeaderToHost(src, dst);
  return HfsUniStr255ToHost(src + 6, keyLength - 4, &dst->name);
}

void HfsCatalogKeyMake(HfsCatalogKey* key, uint32_t parentId, const uint16_t* units, uint32_t unitCount) {
  if (unitCount > HFS_MAX_NAME_UNITS) unitCount = HFS_MAX_NAME_UNITS;
  key->keyLength = uint16_t(2 * unitCount + HFS_CATALOG_KEY_MIN_LENGTH);
  key->parentId = parentId;
  key->name.length = uint16_t(unitCount);
  for (uint32_t i = 0; i < unitCount; ++i) key->name.units[i] = units[i];
}

namespace {
// The node key's buffer holds 2 + key length bytes (the node reader checked
// that); the key is valid when its lengths agree.
bool NodeKeyToHost(const uint8_t* nodeKey, HfsCatalogKey* key) {
  uint32_t keyLength = ReadBe16(nodeKey);
  return HfsCatalogKeyToHost(nodeKey, 2 + keyLength, key);
}

int CompareParents(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
}  // namespace

bool HfsCompareCatalogKeysFolded(const void* searchKey, uint8_t* nodeKey, int32_t* result) {
  const HfsCatalogKey* s = static_cast<const HfsCatalogKey*>(searchKey);
  HfsCatalogKey k;
  if (!NodeKeyToHost(nodeKey, &k)) return false;
  int cmp = CompareParents(s->parentId, k.parentId);
  if (cmp == 0) cmp = HfsCompareNamesFolded(s->name.units, s->name.length, k.name.units, k.name.length);
  *result = cmp;
  return true;
}

bool HfsCompareCatalogKeysBinary(const void* searchKey, uint8_t* nodeKey, int32_t* result) {
  const HfsCatalogKey* s = static_cast<const HfsCatalogKey*>(searchKey);
  HfsCatalogKey k;
  if (!NodeKeyToHost(nodeKey, &k)) return false;
  int cmp = CompareParents(s->parentId, k.parentId);
  if (cmp == 0) cmp = HfsCompareNamesBinary(s->name.units, s->name.length, k.name.units, k.name.length);
  *result = cmp;
  return true;
}
