// Byte-built disks for the volume tests: MBR/EBR/GPT sectors and LVM2 physical volumes
// written into a buffer, saved to the scratch folder and opened as raw images.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "image/image.h"

// A partition row as the tests compare it; ordered by start.
struct Row {
  uint8_t type;
  uint32_t start;
  uint32_t count;
  bool operator==(const Row& o) const { return type == o.type && start == o.start && count == o.count; }
  bool operator<(const Row& o) const { return start < o.start; }
};
inline void PrintTo(const Row& r, std::ostream* os) {
  *os << "{type " << int(r.type) << ", " << r.start << ", " << r.count << "}";
}

struct TestDisk {
  std::vector<uint8_t> bytes;

  explicit TestDisk(uint32_t sectors) : bytes(size_t(sectors) * 512) {}
  uint32_t Sectors() const { return uint32_t(bytes.size() / 512); }
  uint8_t* At(uint64_t byteOffset) { return bytes.data() + byteOffset; }
  uint8_t* Sector(uint32_t sector) { return At(uint64_t(sector) * 512); }

  // 0x55 0xAA at the end of `sector`.
  void Sign(uint32_t sector);
  // Entry `slot` (0-3) of the boot record at `sector` (signed as well).
  void SetEntry(uint32_t sector, int slot, uint8_t type, uint32_t start, uint32_t count, uint8_t status = 0);

  // A GPT header at LBA 1 with the entry array at `entryLba`; then entries.
  void SetGptHeader(uint32_t entryCount, uint64_t entryLba = 2);
  void SetGptEntry(uint32_t index, uint64_t firstLba, uint64_t lastLba, uint64_t entryLba = 2);
  // Protective MBR: one 0xEE entry {status 0, start 1}.
  void SetProtectiveMbr();

  // Writes the disk to the scratch folder as `name` and returns the path.
  std::string Save(const std::string& name) const;
};

// Options of an LVM2 physical volume written by WriteLvmPhysicalVolume.
struct LvmPvLayout {
  uint32_t labelSector = 1;
  uint32_t labelSectorField = 1;  // what the label says its sector is
  uint64_t mdaOffset = 4096;      // bytes from the PV start
  uint64_t mdaSize = 65536;
  uint64_t textOffset = 512;      // from the metadata area start
  uint64_t textSizeOverride = 0;  // raw location size; 0 = the text's length + 1
  bool secondMetadataArea = false;
  bool badLabelChecksum = false;
  bool badMdaChecksum = false;
  uint32_t pvHeaderOffset = 32;
  bool writeText = true;  // false: only the headers, the text is written elsewhere
};

// The 32 characters a PV UUID has in the PV header and its dashed form in the text.
extern const char kTestPvUuid[];
extern const char kTestPvUuidDashed[];

// Writes a label, PV header, metadata area header and `text` (with a NUL after it;
// wrapping around the ring buffer when it reaches the area's end).
void WriteLvmPhysicalVolume(TestDisk* disk, uint32_t partitionStart, const std::string& text,
                            const LvmPvLayout& layout = LvmPvLayout());

struct TestLv {
  std::string name;
  uint32_t startExtent;
  uint32_t extentCount;
};

// Metadata text in the form lvm2 2.03 writes, with one PV "pv0" and linear LVs.
std::string LvmText(const std::vector<TestLv>& lvs, uint32_t extentSize = 8, uint32_t peStart = 2048,
                    uint32_t peCount = 100, const std::string& vgName = "vg_test");

// A hostile map: the four primary entries are extended entries that name one chain
// of `ebrs` (at most 256) EBRs at sectors kPvChainFirstEbr and on, each linking to the
// next; every EBR holds `pvEntries` (up to 3) entries of type 0x8E that all name the
// physical volume at kPvChainPvStart. Its metadata text is one volume group without
// logical volumes, padded with comment lines to `textBytes` (its NUL included). The
// padding repeats every 4 KiB of the disk, so a sparse copy can store one block for it.
constexpr uint32_t kPvChainFirstEbr = 8;
constexpr uint32_t kPvChainPvStart = 272;  // just after the EBRs, on a 4 KiB boundary
TestDisk RepeatedPvChainDisk(uint32_t ebrs, uint32_t textBytes, uint32_t pvEntries = 3);

// Metadata text of one volume group without logical volumes, padded with comment lines
// to `textBytes` (its NUL included) so that, written at byte `textAt` of the disk, every
// whole 4 KiB block of the padding holds the same bytes.
std::string PaddedLvmText(uint64_t textAt, uint32_t textBytes);

// Another hostile map: one extended chain whose EBRs hold three entries of type 0x8E
// each, naming `pvs` (at most 255) physical volumes at distinct starts whose metadata
// areas all point at one text of `textBytes` (PaddedLvmText) at kSharedTextSector.
constexpr uint32_t kSharedTextSector = 2560;
TestDisk SharedTextPvDisk(uint32_t pvs, uint32_t textBytes);
// Start sector of physical volume k of SharedTextPvDisk.
inline uint32_t SharedTextPvStart(uint32_t k) { return 512 + 8 * k; }

// An opened raw image over a file, closed on destruction.
struct OpenImage {
  ImageHandle handle;
  OpenImage() { ImageInit(&handle); }
  ~OpenImage() { ImageClose(&handle); }
  // Opens `path` with 512-byte sectors, 16 heads and 63 sectors per track.
  int Open(const std::string& path, uint32_t totalSectors);
  // Opens `path` as the given image type (IMG_...).
  int OpenAs(const std::string& path, int32_t type);
  ImageHandle* operator->() { return &handle; }
  ImageHandle* get() { return &handle; }
};

// Name of the running test, usable in a file name.
std::string TestFileName(const char* suffix);
