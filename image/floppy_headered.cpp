#include "image/floppy_headered.h"

#include <cstring>

#include "image/hdi_header.h"
#include "support/byte_order.h"
#include "support/memory.h"

namespace {

// NFD (little-endian); no other header field is read:
//     0  15  "T98FDDIMAGE.R0" or "T98FDDIMAGE.R1", and a zero byte
//   272   4  header size = data offset
//   277   1  heads; 2
// The data size after the header must be one of the six floppy sizes.
enum {
  NFD_R0_HEADER_READ = 68112,
  NFD_R1_HEADER_READ = 960,
};
const char NFD_R0_SIGNATURE[15] = "T98FDDIMAGE.R0";
const char NFD_R1_SIGNATURE[15] = "T98FDDIMAGE.R1";

// Headerless: exactly 524,288 bytes, of which the first 512 sectors are the disk.
const uint64_t RAW_512K_FILE_SIZE = 524288;
const ImageGeometry RAW_512K_GEOMETRY = {512, 2, 8, 512};

int NfdCheck(const uint8_t* header, const char* signature, FileHandle f, uint32_t* dataOffset, ImageGeometry* g) {
  if (memcmp(header, signature, 15) != 0 || header[277] != 2) return ERR_BAD_FORMAT;
  uint64_t fileSize;
  if (!GetFileSize64(f, &fileSize)) return ERR_SIZE_UNKNOWN;
  uint32_t headerSize = ReadLe32(header + 272);
  if (headerSize > fileSize || !FindFloppyGeometry(fileSize - headerSize, g)) return ERR_BAD_FORMAT;
  *dataOffset = headerSize;
  return 0;
}

}  // namespace

int FdiImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  return HdiFamilyOpen(r, path, namedBy, true);
}

int NfdR0ImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  FileHandle f;
  int rc = RawImageOpenHeader(path, namedBy, nullptr, 0, &f);
  if (rc != 0) return rc;
  uint32_t dataOffset = 0;
  ImageGeometry g{};
  // The header is large, so it lives on the heap for the open only.
  uint8_t* header = static_cast<uint8_t*>(MemAlloc(NFD_R0_HEADER_READ));
  if (!header)
    rc = ERR_NO_MEMORY;
  else if (!ReadAt(f, 0, NFD_R0_HEADER_READ, header))
    rc = ERR_READ_FAILED;
  else
    rc = NfdCheck(header, NFD_R0_SIGNATURE, f, &dataOffset, &g);
  MemFree(header);
  return RawImageFinishOpen(r, f, rc, dataOffset, g);
}

int NfdR1ImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  uint8_t header[NFD_R1_HEADER_READ];
  FileHandle f;
  int rc = RawImageOpenHeader(path, namedBy, header, sizeof header, &f);
  if (rc != 0) return rc;
  uint32_t dataOffset = 0;
  ImageGeometry g{};
  rc = NfdCheck(header, NFD_R1_SIGNATURE, f, &dataOffset, &g);
  return RawImageFinishOpen(r, f, rc, dataOffset, g);
}

int Raw512KImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  return RawImageOpenExactSize(r, path, namedBy, RAW_512K_FILE_SIZE, RAW_512K_GEOMETRY);
}

int OpenAsFdi(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_FDI, FdiImageOpen);
}
int OpenAsNfdR0(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_NFD_R0, NfdR0ImageOpen);
}
int OpenAsNfdR1(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_NFD_R1, NfdR1ImageOpen);
}
int OpenAsRaw512K(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_RAW_512K, Raw512KImageOpen);
}
