/*
 * Reads the 32-byte record at the start of an HDI or FDI file and checks it against the file's
 * size. The file then goes to the RawImage, with the disk's data starting after the 4096-byte
 * header.
 */
#include "image/hdi_header.h"

#include "image/image_geometry.h"
#include "support/byte_order.h"

void HdiHeaderParse(const uint8_t* bytes, HdiHeader* out) {
  out->headerSize = ReadLe32(bytes + 8);
  out->dataSize = ReadLe32(bytes + 12);
  out->bytesPerSector = ReadLe32(bytes + 16);
  out->sectorsPerTrack = ReadLe32(bytes + 20);
  out->heads = ReadLe32(bytes + 24);
  out->cylinders = ReadLe32(bytes + 28);
}

bool HdiHeaderCheck(const HdiHeader* h, uint64_t fileSize, ImageGeometry* out) {
  if (h->headerSize != HDI_HEADER_SIZE) return false;
  if (fileSize != uint64_t(h->dataSize) + HDI_HEADER_SIZE) return false;
  ImageGeometry g{0, h->heads, h->sectorsPerTrack, h->bytesPerSector};
  if (!GeometryIsSane(&g)) return false;
  uint64_t total, bytes;
  // Example: 8 heads x 17 sectors x 615 cylinders = 83640 sectors; x 512 = 42823680 bytes, so the
  // file must be 42827776 bytes.
  if (!MulChecked64(uint64_t(h->heads) * h->sectorsPerTrack, h->cylinders, &total)) return false;
  if (!MulChecked64(total, h->bytesPerSector, &bytes) || bytes != h->dataSize) return false;
  g.totalSectors = uint32_t(total);  // at most the data size, so it fits
  *out = g;
  return true;
}

int HdiFamilyOpen(RawImage* r, const char* path, ParentChain* namedBy, bool floppy) {
  uint8_t bytes[HDI_HEADER_RECORD_SIZE];
  FileHandle f;
  int rc = RawImageOpenHeader(path, namedBy, bytes, sizeof bytes, &f);
  if (rc != 0) return rc;
  HdiHeader h;
  HdiHeaderParse(bytes, &h);
  ImageGeometry g{};
  uint64_t fileSize;
  if (h.headerSize != HDI_HEADER_SIZE)
    rc = ERR_BAD_FORMAT;
  else if (!GetFileSize64(f, &fileSize))
    rc = ERR_SIZE_UNKNOWN;
  else if (!HdiHeaderCheck(&h, fileSize, &g) || (h.dataSize <= HDI_FLOPPY_DATA_LIMIT) != floppy)
    rc = ERR_BAD_FORMAT;
  return RawImageFinishOpen(r, f, rc, HDI_HEADER_SIZE, g);
}
