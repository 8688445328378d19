#include "image/write/vhd_format_write.h"

#include <cstring>

#include "support/byte_order.h"

namespace {
void PutBe32(uint8_t* p, uint32_t v) {
  v = HostToBe32(v);
  memcpy(p, &v, 4);
}
void PutBe64(uint8_t* p, uint64_t v) {
  v = HostToBe64(v);
  memcpy(p, &v, 8);
}
}  // namespace

void VhdFooterToDisk(const VhdFooter* s, uint8_t* t) {
  memcpy(t, s->cookie, 8);
  PutBe32(t + 8, s->features);
  PutBe32(t + 12, s->version);
  PutBe64(t + 16, s->dataOffset);
  PutBe32(t + 24, s->timeStamp);
  memcpy(t + 28, s->creatorApp, 4);
  PutBe32(t + 32, s->creatorVersion);
  PutBe32(t + 36, s->creatorHostOs);
  PutBe64(t + 40, s->originalSize);
  PutBe64(t + 48, s->currentSize);
  WriteBe16(s->cylinders, t + 56);
  t[58] = s->heads;
  t[59] = s->sectorsPerTrack;
  PutBe32(t + 60, s->diskType);
  PutBe32(t + 64, s->checksum);
  memcpy(t + 68, s->uniqueId, 16);
  t[84] = s->savedState;
  memcpy(t + 85, s->reserved, VHD_FOOTER_RESERVED_SIZE);
}

void VhdParentLocatorToDisk(const VhdParentLocator* s, uint8_t* t) {
  PutBe32(t, s->platformCode);
  PutBe32(t + 4, s->platformDataSpace);
  PutBe32(t + 8, s->platformDataLength);
  PutBe32(t + 12, s->reserved);
  PutBe64(t + 16, s->platformDataOffset);
}

void VhdDynamicHeaderToDisk(const VhdDynamicHeader* s, uint8_t* t) {
  memcpy(t, s->cookie, 8);
  PutBe64(t + 8, s->dataOffset);
  PutBe64(t + 16, s->tableOffset);
  PutBe32(t + 24, s->headerVersion);
  PutBe32(t + 28, s->maxTableEntries);
  PutBe32(t + 32, s->blockSize);
  PutBe32(t + 36, s->checksum);
  memcpy(t + 40, s->parentUniqueId, 16);
  PutBe32(t + 56, s->parentTimeStamp);
  PutBe32(t + 60, s->reserved1);
  memcpy(t + 64, s->parentName, VHD_PARENT_NAME_SIZE);
  for (uint32_t i = 0; i < VHD_LOCATOR_COUNT; ++i)
    VhdParentLocatorToDisk(&s->locators[i], t + 576 + VHD_LOCATOR_SIZE * i);
  memcpy(t + 768, s->reserved2, VHD_HEADER_RESERVED_SIZE);
}
