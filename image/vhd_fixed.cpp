// Fixed VHD images and the older VHD variants.
#include "image/vhd_fixed.h"

#include <cstring>

#include "image/parent_chain.h"
#include "image/image_dispatch.h"
#include "image/image_geometry.h"
#include "image/vhd_format.h"
#include "image/vhd_legacy.h"
#include "support/byte_order.h"
#include "support/memory.h"

namespace {

// The minimum file size is the short footer's length, so a smaller file cannot hold a footer; the
// older variant keeps its data from 4096.
enum {
  VHD_FIXED_MIN_FILE_SIZE = 511,
  VHD_VARIANT_DATA_OFFSET = 4096,
};
const uint64_t MIB = uint64_t(1) << 20;

// The sector count is the product of the CHS fields, and even the largest, 65535 x 255 x 255 =
// 4,261,413,375, fits in 32 bits, so the product cannot wrap.
ImageGeometry ChsGeometry(const VhdFooter& f) {
  ImageGeometry g;
  g.heads = f.heads;
  g.sectorsPerTrack = f.sectorsPerTrack;
  g.bytesPerSector = SECTOR_SIZE;
  g.totalSectors = uint32_t(f.cylinders) * f.heads * f.sectorsPerTrack;
  return g;
}

// Footer length from the file size: 512 for a multiple of 512, 511 for a
// remainder of 511; 0 for anything else.
uint32_t FooterLength(uint64_t fileSize) {
  // A file of 1,049,087 bytes leaves 511 and gets a 511-byte footer; 1,049,088 leaves 0 and gets
  // 512; 1,049,000 leaves 424 and is rejected.
  uint32_t rest = uint32_t(fileSize % SECTOR_SIZE);
  if (rest == 0) return VHD_FOOTER_SIZE;
  if (rest == VHD_FOOTER_SHORT_SIZE) return VHD_FOOTER_SHORT_SIZE;
  return 0;
}

// Validates a fixed disk's footer at the end of the file and fills g from its CHS fields; returns
// 0, ERR_BAD_FORMAT, or ERR_READ_FAILED when the footer cannot be read.
int CheckFixedFooter(FileHandle file, uint64_t fileSize, ImageGeometry* g) {
  if (fileSize < VHD_FIXED_MIN_FILE_SIZE) return ERR_BAD_FORMAT;
  uint32_t length = FooterLength(fileSize);
  if (length == 0) return ERR_BAD_FORMAT;
  // Zeroed so that a 511-byte footer leaves the last byte 0 for VhdFooterToHost, which parses all
  // 512 bytes; the checksum covers only the bytes read.
  uint8_t raw[VHD_FOOTER_SIZE] = {0};
  if (!ReadAt(file, fileSize - length, length, raw)) return ERR_READ_FAILED;
  uint32_t expected = VhdExpectedChecksum(raw, length, VHD_CHECKSUM_OFFSET);
  VhdFooter f;
  VhdFooterToHost(raw, &f);
  // No exception for a stored 0 here: a fixed disk has nothing else to check.
  if (f.checksum != expected || f.version != VHD_VERSION || f.diskType != VHD_DISK_FIXED ||
      f.dataOffset != VHD_NO_OFFSET || !IsAllZero(f.reserved, VHD_FOOTER_RESERVED_SIZE))
    return ERR_BAD_FORMAT;
  *g = ChsGeometry(f);
  // The sector count always comes from the CHS fields; the data must hold it
  // and the footer must follow the data directly.
  if (f.currentSize < GeometryByteSize(g) || f.currentSize > fileSize || fileSize - f.currentSize != length)
    return ERR_BAD_FORMAT;
  return 0;
}

// Always reads a 511-byte footer at the end; the original size must be the CHS byte size rounded
// up to whole MiB, with the footer right after it. Example: 1000 x 16 x 63 sectors are 516,096,000
// bytes, rounded to 493 MiB = 516,947,968, so the file must be 516,948,479 bytes.
int CheckVariantFooter(FileHandle file, uint64_t fileSize, ImageGeometry* g) {
  if (fileSize < VHD_FIXED_MIN_FILE_SIZE) return ERR_BAD_FORMAT;
  uint8_t raw[VHD_FOOTER_SIZE] = {0};
  if (!ReadAt(file, fileSize - VHD_FOOTER_SHORT_SIZE, VHD_FOOTER_SHORT_SIZE, raw)) return ERR_READ_FAILED;
  if (!LegacyVhdCheckFooter(raw, VHD_DISK_FIXED)) return ERR_BAD_FORMAT;
  VhdFooter f;
  VhdFooterToHost(raw, &f);
  *g = ChsGeometry(f);
  uint64_t rounded = CeilDivU64(GeometryByteSize(g), MIB) * MIB;
  if (f.originalSize != rounded || f.originalSize > fileSize || fileSize - f.originalSize != VHD_FOOTER_SHORT_SIZE)
    return ERR_BAD_FORMAT;
  // The data starts at 4096: the file must hold all of it.
  if (GeometryByteSize(g) > fileSize - VHD_VARIANT_DATA_OFFSET) return ERR_BAD_FORMAT;
  return 0;
}

// Checks the footer for the given file size and fills the geometry; 0 on success, else an error
// code.
typedef int (*FooterCheck)(FileHandle file, uint64_t fileSize, ImageGeometry* g);

int OpenFixed(RawImage* r, const char* path, ParentChain* namedBy, FooterCheck check, uint32_t dataOffset) {
  FileHandle file;
  ParentChain self;
  // After the file opens through the naming chain, it goes to RawImageFinishOpen with rc whether
  // or not the checks passed; g stays all zero when the size is unknown.
  int rc = ParentChainOpenFile(namedBy, path, &file, &self);
  if (rc != 0) return rc;
  uint64_t fileSize = 0;
  ImageGeometry g{0, 0, 0, 0};
  if (!GetFileSize64(file, &fileSize))
    rc = ERR_SIZE_UNKNOWN;
  else
    rc = check(file, fileSize, &g);
  return RawImageFinishOpen(r, file, rc, dataOffset, g);
}

}  // namespace

bool LegacyVhdCheckFooter(const uint8_t* footer, uint32_t expectedDiskType) {
  if (ReadBe32(footer) != 0x636F6E65 || ReadBe32(footer + 4) != 0x63746978) return false;  // "conectix"
  if (ReadBe32(footer + 12) != VHD_VERSION || ReadBe32(footer + 60) != expectedDiskType) return false;
  uint64_t dataOffset = ReadBe64(footer + 16);
  // Fixed disks (type 2) must carry the all-ones data offset; every other type must point at the
  // header at 512.
  if (expectedDiskType == VHD_DISK_FIXED ? dataOffset != VHD_NO_OFFSET : dataOffset != LEGACY_VHD_HEADER_OFFSET)
    return false;
  return memcmp(footer + 40, footer + 48, 8) == 0;  // original size == current size
}

// readOnly is unused here; the data starts at offset 0.
int VhdFixedImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenFixed(r, path, namedBy, CheckFixedFooter, 0);
}

int VhdFixedVariantOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  return OpenFixed(r, path, namedBy, CheckVariantFooter, VHD_VARIANT_DATA_OFFSET);
}

// Both wrappers give RawImageOpenAs the type tag and the matching open function.
int OpenAsVhdFixed(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_VHD_FIXED, VhdFixedImageOpen);
}

int OpenAsVhdFixedVariant(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_VHD_FIXED_VARIANT, VhdFixedVariantOpen);
}

