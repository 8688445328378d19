// The on-disk structures shared by the VHD readers: the 512-byte footer (at
// the end of every VHD file, and copied to offset 0 of a dynamic one), the
// 1024-byte dynamic disk header and its parent locator entries. All numeric
// fields are big-endian on disk; the ...ToHost functions parse them into host
// order.
#pragma once
#include <cstdint>

#include "image/image_geometry.h"
enum {
  VHD_FOOTER_SIZE = 512,
  VHD_FOOTER_SHORT_SIZE = 511,  // some writers leave the last byte off
  VHD_DYNAMIC_HEADER_SIZE = 1024,
  VHD_LOCATOR_SIZE = 24,
  VHD_LOCATOR_COUNT = 8,
  VHD_PARENT_NAME_SIZE = 512,
  VHD_FOOTER_RESERVED_SIZE = 427,
  VHD_HEADER_RESERVED_SIZE = 256,
  VHD_CHECKSUM_OFFSET = 64,      // in the footer
  VHD_HEADER_CHECKSUM_OFFSET = 36,
  VHD_MATCHING_PREFIX = 64,      // footer bytes that must equal the copy at offset 0
};

enum : uint32_t {
  VHD_VERSION = 0x00010000,
  VHD_DISK_FIXED = 2,
  VHD_DISK_DYNAMIC = 3,
  VHD_DISK_DIFFERENCING = 4,
  VHD_UNUSED_ENTRY = 0xFFFFFFFF,  // block allocation table: block not allocated
};
const uint64_t VHD_NO_OFFSET = ~uint64_t(0);
// The largest disk the CHS fields can describe: 65535 x 16 x 255 sectors.
const uint64_t VHD_CHS_LIMIT_BYTES = uint64_t(65535) * 16 * 255 * SECTOR_SIZE;

struct VhdFooter {
  uint8_t cookie[8];           //   0 "conectix"
  uint32_t features;           //   8
  uint32_t version;            //  12 0x00010000
  uint64_t dataOffset;         //  16 dynamic header position; all ones for a fixed disk
  uint32_t timeStamp;          //  24
  uint8_t creatorApp[4];       //  28
  uint32_t creatorVersion;     //  32
  uint32_t creatorHostOs;      //  36
  uint64_t originalSize;       //  40
  uint64_t currentSize;        //  48 bytes
  uint16_t cylinders;          //  56
  uint8_t heads;               //  58
  uint8_t sectorsPerTrack;     //  59
  uint32_t diskType;           //  60 2 fixed, 3 dynamic, 4 differencing
  uint32_t checksum;           //  64 one's complement of the byte sum without these 4 bytes
  uint8_t uniqueId[16];        //  68
  uint8_t savedState;          //  84
  uint8_t reserved[VHD_FOOTER_RESERVED_SIZE];  // 85, zero
};

struct VhdParentLocator {
  uint32_t platformCode;       //  0 one of the codes VhdLocatorCodeIsKnown accepts
  uint32_t platformDataSpace;  //  4
  uint32_t platformDataLength; //  8
  uint32_t reserved;           // 12 zero
  uint64_t platformDataOffset; // 16
};

struct VhdDynamicHeader {
  uint8_t cookie[8];           //   0 "cxsparse"
  uint64_t dataOffset;         //   8 all ones
  uint64_t tableOffset;        //  16 block allocation table position
  uint32_t headerVersion;      //  24 0x00010000
  uint32_t maxTableEntries;    //  28
  uint32_t blockSize;          //  32 bytes, a power of two
  uint32_t checksum;           //  36
  uint8_t parentUniqueId[16];  //  40
  uint32_t parentTimeStamp;    //  56
  uint32_t reserved1;          //  60 zero
  uint8_t parentName[VHD_PARENT_NAME_SIZE];  // 64 UTF-16BE, NUL-terminated or filling the field
  VhdParentLocator locators[VHD_LOCATOR_COUNT];  // 576
  uint8_t reserved2[VHD_HEADER_RESERVED_SIZE];   // 768, zero
};

// Sum of n bytes taken unsigned, modulo 2^32.
uint32_t VhdByteSum(const uint8_t* bytes, uint32_t n);
// The checksum a structure of n bytes should carry: the one's complement of
// its byte sum without the four checksum bytes at checksumOffset.
uint32_t VhdExpectedChecksum(const uint8_t* bytes, uint32_t n, uint32_t checksumOffset);

// Parse raw bytes into host order. The footer source holds 512 bytes (a
// 511-byte footer is read into a zeroed 512-byte area).
void VhdFooterToHost(const uint8_t* source, VhdFooter* target);
void VhdDynamicHeaderToHost(const uint8_t* source, VhdDynamicHeader* target);
void VhdParentLocatorToHost(const uint8_t* source, VhdParentLocator* target);

// 0, "Wi2r", "Wi2k", "W2ru", "W2ku", "Mac " or "MacX".
bool VhdLocatorCodeIsKnown(uint32_t code);
