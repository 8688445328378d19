/*
 * Serialises the VHD footer, dynamic header and parent locators field by field into big-endian
 * bytes at fixed offsets. Multi-byte integers are byte-swapped; byte arrays and single-byte fields
 * are copied unchanged. No checksum is computed here.
 */
#include "image/write/vhd_format_write.h"

#include <cstring>

#include "support/byte_order.h"


// The checksum field is copied from the struct, so it must already match the other fields when
// this is called.
void VhdFooterToDisk(const VhdFooter* s, uint8_t* t) {
  memcpy(t, s->cookie, 8);
  WriteBe32(s->features, t + 8);
  WriteBe32(s->version, t + 12);
  WriteBe64(s->dataOffset, t + 16);
  WriteBe32(s->timeStamp, t + 24);
  memcpy(t + 28, s->creatorApp, 4);
  WriteBe32(s->creatorVersion, t + 32);
  WriteBe32(s->creatorHostOs, t + 36);
  WriteBe64(s->originalSize, t + 40);
  WriteBe64(s->currentSize, t + 48);
  WriteBe16(s->cylinders, t + 56);
  // heads, sectorsPerTrack and savedState are single bytes and need no byte swap.
  t[58] = s->heads;
  t[59] = s->sectorsPerTrack;
  WriteBe32(s->diskType, t + 60);
  WriteBe32(s->checksum, t + 64);
  memcpy(t + 68, s->uniqueId, 16);
  t[84] = s->savedState;
  memcpy(t + 85, s->reserved, VHD_FOOTER_RESERVED_SIZE);
}

// Converts one locator into 24 bytes: four 32-bit fields and a 64-bit data offset at byte 16.
void VhdParentLocatorToDisk(const VhdParentLocator* s, uint8_t* t) {
  WriteBe32(s->platformCode, t);
  WriteBe32(s->platformDataSpace, t + 4);
  WriteBe32(s->platformDataLength, t + 8);
  WriteBe32(s->reserved, t + 12);
  WriteBe64(s->platformDataOffset, t + 16);
}

void VhdDynamicHeaderToDisk(const VhdDynamicHeader* s, uint8_t* t) {
  memcpy(t, s->cookie, 8);
  WriteBe64(s->dataOffset, t + 8);
  WriteBe64(s->tableOffset, t + 16);
  WriteBe32(s->headerVersion, t + 24);
  WriteBe32(s->maxTableEntries, t + 28);
  WriteBe32(s->blockSize, t + 32);
  WriteBe32(s->checksum, t + 36);
  memcpy(t + 40, s->parentUniqueId, 16);
  WriteBe32(s->parentTimeStamp, t + 56);
  WriteBe32(s->reserved1, t + 60);
  memcpy(t + 64, s->parentName, VHD_PARENT_NAME_SIZE);
  // Locator i starts at 576 + i * VHD_LOCATOR_SIZE; for example, with 24-byte locators, locator 2
  // starts at byte 624.
  for (uint32_t i = 0; i < VHD_LOCATOR_COUNT; ++i)
    VhdParentLocatorToDisk(&s->locators[i], t + 576 + VHD_LOCATOR_SIZE * i);
  // The reserved tail starts at byte 768, after the locator area.
  memcpy(t + 768, s->reserved2, VHD_HEADER_RESERVED_SIZE);
}
