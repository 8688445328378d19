/*
 * Parses the big-endian VHD footer, dynamic header and parent locators into host-order structures
 * by reading each field at its fixed byte offset, and computes the byte-sum checksum the readers
 * compare with the stored one. Byte arrays are copied as stored and only numeric fields are
 * converted. Callers must supply the full source: 512 bytes for a footer, 1024 for a header, 24
 * for a locator.
 */
#include "image/vhd_format.h"

#include <cstring>

#include "support/byte_order.h"

// Unsigned addition, so the sum wraps modulo 2^32; 512 bytes of 0xFF sum to 130,560.
uint32_t VhdByteSum(const uint8_t* bytes, uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += bytes[i];
  return sum;
}

uint32_t VhdExpectedChecksum(const uint8_t* bytes, uint32_t n, uint32_t checksumOffset) {
  uint32_t sum = VhdByteSum(bytes, n);
  // Subtracting the checksum bytes gives the sum as if they were zero, so their stored value does
  // not matter; when they lie past n they were never summed and nothing is taken off.
  if (checksumOffset + 4 <= n) sum -= VhdByteSum(bytes + checksumOffset, 4);
  return ~sum;
}

void VhdFooterToHost(const uint8_t* s, VhdFooter* t) {
  memcpy(t->cookie, s, 8);
  t->features = ReadBe32(s + 8);
  t->version = ReadBe32(s + 12);
  t->dataOffset = ReadBe64(s + 16);
  t->timeStamp = ReadBe32(s + 24);
  memcpy(t->creatorApp, s + 28, 4);
  t->creatorVersion = ReadBe32(s + 32);
  t->creatorHostOs = ReadBe32(s + 36);
  t->originalSize = ReadBe64(s + 40);
  t->currentSize = ReadBe64(s + 48);
  t->cylinders = ReadBe16(s + 56);
  t->heads = s[58];
  t->sectorsPerTrack = s[59];
  t->diskType = ReadBe32(s + 60);
  t->checksum = ReadBe32(s + 64);
  memcpy(t->uniqueId, s + 68, 16);
  t->savedState = s[84];
  memcpy(t->reserved, s + 85, VHD_FOOTER_RESERVED_SIZE);
}

void VhdParentLocatorToHost(const uint8_t* s, VhdParentLocator* t) {
  t->platformCode = ReadBe32(s);
  t->platformDataSpace = ReadBe32(s + 4);
  t->platformDataLength = ReadBe32(s + 8);
  t->reserved = ReadBe32(s + 12);
  t->platformDataOffset = ReadBe64(s + 16);
}

void VhdDynamicHeaderToHost(const uint8_t* s, VhdDynamicHeader* t) {
  memcpy(t->cookie, s, 8);
  t->dataOffset = ReadBe64(s + 8);
  t->tableOffset = ReadBe64(s + 16);
  t->headerVersion = ReadBe32(s + 24);
  t->maxTableEntries = ReadBe32(s + 28);
  t->blockSize = ReadBe32(s + 32);
  t->checksum = ReadBe32(s + 36);
  memcpy(t->parentUniqueId, s + 40, 16);
  t->parentTimeStamp = ReadBe32(s + 56);
  t->reserved1 = ReadBe32(s + 60);
  memcpy(t->parentName, s + 64, VHD_PARENT_NAME_SIZE);
  // Eight 24-byte entries starting at 576 end at 768, where reserved2 begins.
  for (uint32_t i = 0; i < VHD_LOCATOR_COUNT; ++i)
    VhdParentLocatorToHost(s + 576 + VHD_LOCATOR_SIZE * i, &t->locators[i]);
  memcpy(t->reserved2, s + 768, VHD_HEADER_RESERVED_SIZE);
}

bool VhdLocatorCodeIsKnown(uint32_t code) {
  static const char* const kCodes[] = {"Wi2r", "Wi2k", "W2ru", "W2ku", "Mac ", "MacX"};
  // A code of 0 passes as well; each text code is turned into a number by ReadBe32, the same
  // reading that produced platformCode.
  if (code == 0) return true;
  for (const char* c : kCodes)
    if (ReadBe32(c) == code) return true;
  return false;
}
