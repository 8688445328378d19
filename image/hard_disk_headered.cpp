#include "image/hard_disk_headered.h"

#include <cstring>

#include "image/hdi_header.h"
#include "image/image_geometry.h"
#include "support/byte_order.h"

namespace {

// THD: a 256-byte header of which only the cylinder count (u32 at 0) is read;
// every cylinder is 8 heads x 33 sectors of 256 bytes.
enum {
  THD_HEADER_SIZE = 256,
  THD_HEADS = 8,
  THD_SECTORS_PER_TRACK = 33,
  THD_BYTES_PER_SECTOR = 256,
  THD_CYLINDER_BYTES = THD_HEADS * THD_SECTORS_PER_TRACK * THD_BYTES_PER_SECTOR,  // 67,584
};

// NHD, read as its first 512 bytes (little-endian):
//     0  15  "T98HDDIMAGE.R0" and a zero byte
//   272   4  header size = data offset
//   276   4  cylinders
//   280   2  heads
//   282   2  sectors per track
//   284   2  bytes per sector
enum { NHD_HEADER_READ = 512 };
const char NHD_SIGNATURE[15] = "T98HDDIMAGE.R0";

// "VHD1.00" hard disks, a 220-byte header (little-endian):
//     0   8  "VHD1.00" and a zero byte
//   142   2  bytes per sector
//   144   1  sectors per track
//   145   1  heads
//   146   2  cylinders
enum { HDD100_HEADER_SIZE = 220 };
const char HDD100_SIGNATURE[8] = "VHD1.00";

// A headerless disk of exactly this many bytes, of which only the first
// 128,000 sectors are the disk.
const uint64_t RAW_66M_FILE_SIZE = 69206016;
const ImageGeometry RAW_66M_GEOMETRY = {128000, 8, 20, 512};

const uint64_t MIB = 1048576;

// heads x sectors x cylinders sectors and that x bytes per sector bytes, both
// checked; false when the total does not fit 32 bits.
bool CylinderDisk(uint64_t heads, uint64_t sectorsPerTrack, uint64_t cylinders, uint64_t bytesPerSector,
                  uint32_t* total, uint64_t* bytes) {
  uint64_t t;
  if (!MulChecked64(heads * sectorsPerTrack, cylinders, &t) || t > UINT32_MAX) return false;
  if (!MulChecked64(t, bytesPerSector, bytes)) return false;
  *total = uint32_t(t);
  return true;
}

// NHD and "VHD1.00": the header starts with the signature, its geometry
// (heads, sectors per track, bytes per sector in *g) is sane and its
// `cylinders` cylinders fill the file after the header exactly. Sets
// g->totalSectors.
int CheckCylinderDisk(const uint8_t* header, const char* signature, uint32_t signatureSize, FileHandle f,
                      uint32_t headerSize, uint32_t cylinders, ImageGeometry* g) {
  if (memcmp(header, signature, signatureSize) != 0) return ERR_BAD_FORMAT;
  uint64_t fileSize, dataBytes;
  if (!GetFileSize64(f, &fileSize)) return ERR_SIZE_UNKNOWN;
  if (!GeometryIsSane(g) ||
      !CylinderDisk(g->heads, g->sectorsPerTrack, cylinders, g->bytesPerSector, &g->totalSectors, &dataBytes) ||
      fileSize < headerSize || fileSize - headerSize != dataBytes)
    return ERR_BAD_FORMAT;
  return 0;
}

}  // namespace

int HdiImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  return HdiFamilyOpen(r, path, namedBy, false);
}

int ThdImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  uint8_t bytes[4];
  FileHandle f;
  int rc = RawImageOpenHeader(path, namedBy, bytes, sizeof bytes, &f);
  if (rc != 0) return rc;
  uint64_t cylinders = ReadLe32(bytes);
  uint64_t fileSize;
  if (!GetFileSize64(f, &fileSize))
    rc = ERR_SIZE_UNKNOWN;
  else if (fileSize != cylinders * THD_CYLINDER_BYTES + THD_HEADER_SIZE)
    rc = ERR_BAD_FORMAT;
  else if (cylinders * THD_HEADS * THD_SECTORS_PER_TRACK > UINT32_MAX)
    rc = ERR_BAD_FORMAT;
  ImageGeometry g{uint32_t(cylinders * THD_HEADS * THD_SECTORS_PER_TRACK), THD_HEADS, THD_SECTORS_PER_TRACK,
                  THD_BYTES_PER_SECTOR};
  return RawImageFinishOpen(r, f, rc, THD_HEADER_SIZE, g);
}

int NhdImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  uint8_t bytes[NHD_HEADER_READ];
  FileHandle f;
  int rc = RawImageOpenHeader(path, namedBy, bytes, sizeof bytes, &f);
  if (rc != 0) return rc;
  uint32_t headerSize = ReadLe32(bytes + 272);
  ImageGeometry g{0, ReadLe16(bytes + 280), ReadLe16(bytes + 282), ReadLe16(bytes + 284)};
  uint32_t cylinders = ReadLe32(bytes + 276);
  rc = CheckCylinderDisk(bytes, NHD_SIGNATURE, sizeof NHD_SIGNATURE, f, headerSize, cylinders, &g);
  return RawImageFinishOpen(r, f, rc, headerSize, g);
}

int Hdd100ImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  uint8_t bytes[HDD100_HEADER_SIZE];
  FileHandle f;
  int rc = RawImageOpenHeader(path, namedBy, bytes, sizeof bytes, &f);
  if (rc != 0) return rc;
  ImageGeometry g{0, bytes[145], bytes[144], ReadLe16(bytes + 142)};
  uint32_t cylinders = ReadLe16(bytes + 146);
  rc = CheckCylinderDisk(bytes, HDD100_SIGNATURE, sizeof HDD100_SIGNATURE, f, HDD100_HEADER_SIZE, cylinders, &g);
  return RawImageFinishOpen(r, f, rc, HDD100_HEADER_SIZE, g);
}

int Raw66MImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  return RawImageOpenExactSize(r, path, namedBy, RAW_66M_FILE_SIZE, RAW_66M_GEOMETRY);
}

int RawHnImageOpen(RawImage* r, const char* path, bool, ParentChain* namedBy) {
  FileHandle f;
  int rc = RawImageOpenHeader(path, namedBy, nullptr, 0, &f);
  if (rc != 0) return rc;
  uint64_t fileSize = 0;
  if (!GetFileSize64(f, &fileSize))
    rc = ERR_SIZE_UNKNOWN;
  else if (fileSize % MIB != 0 || fileSize / 512 > UINT32_MAX)
    rc = ERR_BAD_FORMAT;
  return RawImageFinishOpen(r, f, rc, 0, ImageGeometry{uint32_t(fileSize / 512), 64, 32, 512});
}

int OpenAsHdi(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_HDI, HdiImageOpen);
}
int OpenAsThd(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_THD, ThdImageOpen);
}
int OpenAsNhd(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_NHD, NhdImageOpen);
}
int OpenAsHdd100(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_HDD100, Hdd100ImageOpen);
}
int OpenAsRaw66M(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_RAW_66M, Raw66MImageOpen);
}
int OpenAsRawHn(ImageHandle* h, const char* path, bool readOnly, ParentChain* namedBy) {
  return RawImageOpenAs(h, path, readOnly, namedBy, IMG_RAW_HN, RawHnImageOpen);
}
