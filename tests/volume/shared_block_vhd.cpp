/*
 * Writes a test disk as a dynamic VHD file laid out as footer copy, dynamic header, block table,
 * stored blocks and closing footer. The disk is first padded with zeros to whole cylinders of 16
 * heads by 63 sectors, then cut into 4096-byte blocks. All-zero blocks keep the unallocated table
 * value. Each distinct block's bytes are stored once, and every table entry for those bytes points
 * at that one copy, so the format's one-block-per-entry layout is bent on purpose.
 */
#include "tests/volume/shared_block_vhd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "image/vhd_format.h"
#include "image/write/vhd_format_write.h"

namespace {

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kBitmapSize = 512;  // one bit per sector, padded to a sector
constexpr uint64_t kHeaderAt = 512;
constexpr uint64_t kTableAt = kHeaderAt + VHD_DYNAMIC_HEADER_SIZE;

void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

bool IsZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

bool SaveAsSharedBlockVhd(const TestDisk& disk, const std::string& path) {
  const uint32_t heads = 16, sectorsPerTrack = 63;
  // Rounds up to whole cylinders: 2000 sectors over 1008 per cylinder gives 2 cylinders, 2016
  // sectors.
  uint32_t cylinders = (disk.Sectors() + heads * sectorsPerTrack - 1) / (heads * sectorsPerTrack);
  uint64_t diskBytes = uint64_t(cylinders) * heads * sectorsPerTrack * 512;
  // 16 x 63 x 512 = 126 x 4096, so diskBytes is always a multiple of the block size and the
  // rounding here never adds a block.
  uint32_t blocks = uint32_t((diskBytes + kBlockSize - 1) / kBlockSize);
  // Four bytes per entry, rounded up to a whole sector: 252 blocks give 1008 bytes, padded to
  // 1024.
  uint64_t tableBytes = (uint64_t(blocks) * 4 + 511) / 512 * 512;

  VhdFooter footer;
  std::memset(&footer, 0, sizeof footer);
  std::memcpy(footer.cookie, "conectix", 8);
  footer.features = 2;
  footer.version = VHD_VERSION;
  footer.dataOffset = kHeaderAt;
  std::memcpy(footer.creatorApp, "test", 4);
  footer.originalSize = footer.currentSize = diskBytes;
  footer.cylinders = uint16_t(cylinders);
  footer.heads = uint8_t(heads);
  footer.sectorsPerTrack = uint8_t(sectorsPerTrack);
  footer.diskType = VHD_DISK_DYNAMIC;
  for (int i = 0; i < 16; ++i) footer.uniqueId[i] = uint8_t(i + 1);
  uint8_t footerRaw[VHD_FOOTER_SIZE];
  VhdFooterToDisk(&footer, footerRaw);
  // The checksum is taken over the encoded big-endian bytes, so it must come after
  // VhdFooterToDisk; the field is still zero from the memset when it is summed.
  PutBe32(footerRaw + VHD_CHECKSUM_OFFSET, VhdExpectedChecksum(footerRaw, VHD_FOOTER_SIZE, VHD_CHECKSUM_OFFSET));

  VhdDynamicHeader header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.cookie, "cxsparse", 8);
  header.dataOffset = VHD_NO_OFFSET;
  header.tableOffset = kTableAt;
  header.headerVersion = VHD_VERSION;
  header.maxTableEntries = blocks;
  header.blockSize = kBlockSize;
  uint8_t headerRaw[VHD_DYNAMIC_HEADER_SIZE];
  VhdDynamicHeaderToDisk(&header, headerRaw);
  PutBe32(headerRaw + VHD_HEADER_CHECKSUM_OFFSET,
          VhdExpectedChecksum(headerRaw, VHD_DYNAMIC_HEADER_SIZE, VHD_HEADER_CHECKSUM_OFFSET));

  // Stored blocks follow the table; each distinct block is stored once.
  std::vector<uint8_t> table(tableBytes, 0xFF);
  // Holds every stored block as a 512-byte sector bitmap followed by the block's 4096 bytes.
  std::vector<uint8_t> body;
  // Keyed by a block's full contents; the value is that block's sector offset in the file, the
  // form the table stores.
  std::map<std::vector<uint8_t>, uint32_t> stored;
  // Byte offset of the next stored block, starting right after the table.
  uint64_t next = kTableAt + tableBytes;
  for (uint32_t b = 0; b < blocks; ++b) {
    std::vector<uint8_t> data(kBlockSize, 0);
    uint64_t at = uint64_t(b) * kBlockSize;
    // The padding past disk.bytes reads as zeros, and a partial last block is zero-filled after
    // the copied bytes.
    if (at < disk.bytes.size()) {
      size_t n = std::min<size_t>(kBlockSize, disk.bytes.size() - at);
      std::memcpy(data.data(), disk.bytes.data() + at, n);
    }
    // Skipped blocks keep the table's 0xFFFFFFFF entry, which marks them unallocated.
    if (IsZero(data.data(), data.size())) continue;
    auto it = stored.find(data);
    if (it == stored.end()) {
      it = stored.emplace(data, uint32_t(next / 512)).first;
      // All bits set marks every sector of the block as present.
      body.insert(body.end(), kBitmapSize, 0xFF);
      body.insert(body.end(), data.begin(), data.end());
      next += kBitmapSize + kBlockSize;
    }
    // A repeated block reuses the offset from the first time its bytes were seen.
    PutBe32(table.data() + 4 * size_t(b), it->second);
  }

  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The leading footer copy must be exactly kHeaderAt bytes long so that the header lands at the
  // footer's dataOffset.
  bool ok = std::fwrite(footerRaw, 1, sizeof footerRaw, f) == sizeof footerRaw &&
            std::fwrite(headerRaw, 1, sizeof headerRaw, f) == sizeof headerRaw &&
            std::fwrite(table.data(), 1, table.size(), f) == table.size() &&
            std::fwrite(body.data(), 1, body.size(), f) == body.size() &&
            std::fwrite(footerRaw, 1, sizeof footerRaw, f) == sizeof footerRaw;
  // fclose is checked even after a failed write, and a half-written file is left in place on
  // failure.
  return std::fclose(f) == 0 && ok;
}
