// Damaged and corner-case on-disk structures built in bytes: boot sectors,
// fixups, run lists, attribute headers and index nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_boot.h"
#include "fs/ntfs/ntfs_index.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_reparse.h"
#include "fs/ntfs/ntfs_runlist.h"
#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/memory.h"

namespace {
// Put16 and Put32 store little-endian through the WriteLe helpers; Put64 copies the eight bytes of
// v in host order.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { WriteLe16(v, &b[at]); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { WriteLe32(v, &b[at]); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

// ---- boot sector -------------------------------------------------------------

std::vector<uint8_t> BootSector() {
  // With 512-byte sectors and 8 sectors per cluster, clusters are 4096 bytes. 8000 sectors give
  // 1000 clusters, and the MFT at LCN 4 lies inside them. Byte 0xF6 at 0x40 read as signed is -10,
  // so an MFT record is 2^10 = 1024 bytes. Byte 1 at 0x44 makes an index record one cluster, 4096
  // bytes. These are the sizes the "defaults" case expects.
  std::vector<uint8_t> b(512, 0);
  std::memcpy(&b[3], "NTFS    ", 8);
  Put16(b, 0x0B, 512);
  b[0x0D] = 8;
  Put64(b, 0x28, 8 * 1000);
  Put64(b, 0x30, 4);
  b[0x40] = 0xF6;
  b[0x44] = 1;
  Put16(b, 0x1FE, 0xAA55);
  return b;
}

// One boot-sector case: the byte written at offset, the expected return code, and the three sizes
// expected only when rc is 0.
struct BootCase {
  const char* what;
  size_t offset;
  uint8_t value;
  int rc;
  uint32_t clusterSize, mftRecord, indexRecord;
};

TEST(NtfsBoot, FieldsAreCheckedBeforeUse) {
  // Worked cases: 0xF4 sectors per cluster is 2^12 * 512 = 2 MiB, more than the 8000-sector volume
  // holds. An MFT byte of 2 is 2 * 4096 = 8192 bytes. Index byte 0xD8 is -40, so 2^40. Byte 0x54
  // at 0x1FE breaks the 0xAA55 signature's low byte.
  const BootCase cases[] = {
      {"defaults", 0, 0, 0, 4096, 1024, 4096},
      {"4096-byte sectors", 0x0C, 0x10, ERR_BAD_LAYOUT, 0, 0, 0},
      {"no sectors per cluster", 0x0D, 0, ERR_BAD_LAYOUT, 0, 0, 0},
      {"3 sectors per cluster", 0x0D, 3, ERR_BAD_LAYOUT, 0, 0, 0},
      {"2 MiB clusters (negative form)", 0x0D, 0xF4, ERR_BAD_LAYOUT, 0, 0, 0},  // LCN 4 beyond 1 cluster
      {"MFT record byte 0", 0x40, 0, ERR_BAD_LAYOUT, 0, 0, 0},
      {"MFT record of 256 bytes", 0x40, 0xF8, ERR_BAD_LAYOUT, 0, 0, 0},
      {"MFT record of 2 clusters", 0x40, 2, 0, 4096, 8192, 4096},
      {"index record byte 0", 0x44, 0, ERR_BAD_LAYOUT, 0, 0, 0},
      {"index record 2^12 bytes", 0x44, 0xF4, 0, 4096, 1024, 4096},
      {"index record 2^40 bytes", 0x44, 0xD8, ERR_BAD_LAYOUT, 0, 0, 0},
      {"bad signature", 0x1FE, 0x54, ERR_BAD_LAYOUT, 0, 0, 0},
      {"bad OEM id", 0x03, 'X', ERR_BAD_LAYOUT, 0, 0, 0},
  };
  for (const BootCase& c : cases) {
    std::vector<uint8_t> b = BootSector();
    // Offset 0 stands for "change nothing", so no case can target byte 0.
    if (c.offset) b[c.offset] = c.value;
    // The word at 0x0B holds 0x0200; with 0x0C set to 0x10 and the low byte zeroed it reads
    // 0x1000, which is 4096 bytes per sector.
    if (c.offset == 0x0C) b[0x0B] = 0;
    NtfsBootInfo info;
    EXPECT_EQ(NtfsParseBootSector(b.data(), &info), c.rc) << c.what;
    // On failure the test makes no claim about what info holds.
    if (c.rc == 0) {
      EXPECT_EQ(info.clusterSize, c.clusterSize) << c.what;
      EXPECT_EQ(info.mftRecordSize, c.mftRecord) << c.what;
      EXPECT_EQ(info.indexRecordSize, c.indexRecord) << c.what;
    }
  }
}

// A byte from 0x80 up is a negative power of two; a smaller byte is a count of clusters. A size
// that is not a usable power of two comes back as 0.
TEST(NtfsBoot, RecordSizesInBothEncodings) {
  // 0xF6: 2^10 bytes; with 2 sectors per cluster a positive 1 is 1024 bytes too.
  EXPECT_EQ(NtfsRecordSizeFromByte(0xF6, 4096), 1024u);
  EXPECT_EQ(NtfsRecordSizeFromByte(1, 1024), 1024u);
  // 64 KiB clusters with 4 KiB index records (written as 2^12).
  EXPECT_EQ(NtfsRecordSizeFromByte(0xF4, 65536), 4096u);
  EXPECT_EQ(NtfsRecordSizeFromByte(0x80, 4096), 0u);  // 2^128
  EXPECT_EQ(NtfsRecordSizeFromByte(3, 512), 0u);      // not a power of two
}

// 2^12 sectors per cluster makes 4096 * 100 sectors exactly 100 clusters. The MFT is moved to LCN
// 2 so it stays inside the volume.
TEST(NtfsBoot, LargeVolumesAndClusterEncodings) {
  std::vector<uint8_t> b = BootSector();
  b[0x0D] = 0xF4;  // 2^12 sectors: 2 MiB clusters
  Put64(b, 0x28, 4096ull * 100);
  Put64(b, 0x30, 2);
  b[0x44] = 0xF4;
  NtfsBootInfo info;
  ASSERT_EQ(NtfsParseBootSector(b.data(), &info), 0);
  EXPECT_EQ(info.sectorsPerCluster, 4096u);
  EXPECT_EQ(info.totalClusters, 100u);
  EXPECT_EQ(info.indexRecordSize, 4096u);
  // More clusters than 32 bits hold.
  b = BootSector();
  // One sector per cluster with 2^32 sectors yields 2^32 clusters, one more than a 32-bit count
  // holds.
  b[0x0D] = 1;
  Put64(b, 0x28, 0x100000000ull);
  EXPECT_EQ(NtfsParseBootSector(b.data(), &info), ERR_BAD_LAYOUT);
}

// ---- fixups --------------------------------------------------------------------

// A two-sector record with a valid update sequence array at 0x30.
std::vector<uint8_t> FixedUpRecord() {
  // A 1024-byte record spans two 512-byte sectors, so the array holds 3 words: the sequence number
  // and one saved word per sector. Both sector-end words carry 0x0707, as a written record would.
  // The 0xAB fill keeps the other bytes nonzero.
  std::vector<uint8_t> r(1024, 0xAB);
  std::memcpy(&r[0], "FILE", 4);
  Put16(r, 4, 0x30);
  Put16(r, 6, 3);
  Put16(r, 0x30, 0x0707);  // update sequence number
  Put16(r, 0x32, 0x1111);  // saved end of sector 0
  Put16(r, 0x34, 0x2222);  // saved end of sector 1
  Put16(r, 510, 0x0707);
  Put16(r, 1022, 0x0707);
  return r;
}

TEST(NtfsFixups, RestoresSavedWords) {
  std::vector<uint8_t> r = FixedUpRecord();
  // The arguments are the buffer, its size, the array offset and the word count, matching the
  // header fields at 4 and 6.
  ASSERT_TRUE(NtfsApplyFixups(r.data(), 1024, 0x30, 3));
  EXPECT_EQ(ReadLe16(&r[510]), 0x1111);
  EXPECT_EQ(ReadLe16(&r[1022]), 0x2222);
}

TEST(NtfsFixups, DamagedArraysFail) {
  struct Case {
    const char* what;
    size_t at;
    uint16_t value;
    uint16_t usaOffset;
    uint16_t count;
  } cases[] = {
      {"second sector torn", 1022, 0x0708, 0x30, 3},
      {"first sector torn", 510, 0x0000, 0x30, 3},
      {"count does not match the size", 0, 0, 0x30, 2},
      {"count 0", 0, 0, 0x30, 0},
      {"array past the first sector's end", 0, 0, 508, 3},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = FixedUpRecord();
    // at 0 means the record is left as built, and the damage lies only in the arguments.
    if (c.at) Put16(r, c.at, c.value);
    EXPECT_FALSE(NtfsApplyFixups(r.data(), 1024, c.usaOffset, c.count)) << c.what;
    // The tear is in sector 1, yet sector 0's end must still read 0x0707. So every sector is
    // checked before any saved word is restored.
    if (c.at == 1022) {
      EXPECT_EQ(ReadLe16(&r[510]), 0x0707) << "nothing replaced before the check";
    }
  }
}

TEST(NtfsFixups, BadFixupMakesTheMftRecordInvalid) {
  std::vector<uint8_t> r = FixedUpRecord();
  // This sets the minimal header of a valid record: attributes start at 0x38, 0x40 bytes are in
  // use, and an 0xFFFFFFFF end marker sits at 0x38.
  Put16(r, 0x14, 0x38);      // first attribute
  Put32(r, 0x18, 0x40);      // bytes in use
  Put32(r, 0x38, 0xFFFFFFFF);
  // The valid case runs on a copy, so r keeps its fixups for the torn check that follows.
  std::vector<uint8_t> good = r;
  EXPECT_TRUE(NtfsMftRecordValid(good.data(), 1024));
  Put16(r, 1022, 0x0001);
  EXPECT_FALSE(NtfsMftRecordValid(r.data(), 1024));
  std::vector<uint8_t> magic = FixedUpRecord();
  // Only the signature differs from the valid record, and "BAAD" is rejected.
  std::memcpy(&magic[0], "BAAD", 4);
  EXPECT_FALSE(NtfsMftRecordValid(magic.data(), 1024));
}

// ---- run lists -------------------------------------------------------------------

TEST(NtfsRunList, DecodesRelativeSignedOffsetsAndSparseRuns) {
  // In each header byte the low nibble is the length field's size and the high nibble is the
  // offset field's size. For example, 0x21 reads one length byte (0x10) and two offset bytes
  // (0x0100 = 256).
  const uint8_t bytes[] = {
      0x21, 0x10, 0x00, 0x01,        // 16 clusters at LCN 256
      0x01, 0x08,                    // 8 clusters sparse (no offset field)
      0x11, 0x04, 0xF0,              // 4 clusters at 256 - 16 = 240
      0x31, 0x02, 0x00, 0x00, 0x01,  // 2 clusters at 240 + 65536
      0x00};
  uint32_t count = 0;
  // The last argument is an optional out-flag for allocation failure; none is wanted here.
  NtfsRun* runs = NtfsDecodeRunList(bytes, sizeof(bytes), &count, nullptr);
  ASSERT_NE(runs, nullptr);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(runs[0].lcn, 256u);
  EXPECT_EQ(runs[0].clusterCount, 16u);
  EXPECT_EQ(runs[1].lcn, NTFS_SPARSE_LCN);
  EXPECT_EQ(runs[1].clusterCount, 8u);
  EXPECT_EQ(runs[2].lcn, 240u);  // relative to the last real run, not the hole
  EXPECT_EQ(runs[3].lcn, 240u + 65536u);
  // The total counts the 8-cluster hole too: 16 + 8 + 4 + 2 = 30.
  EXPECT_EQ(NtfsRunClusters(runs, count), 30u);
  // The decoded array is owned by the caller and released with MemFree.
  MemFree(runs);
}

TEST(NtfsRunList, DamagedListsFail) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t limit;
  } cases[] = {
      {"no end byte inside the attribute", {0x11, 0x04, 0x10}, 3},
      {"offset field running off the attribute", {0x31, 0x04, 0x10, 0x00, 0x00}, 4},
      {"end byte just past the limit", {0x11, 0x04, 0x10, 0x00}, 3},
      {"5-byte offset field past LCN 0xFFFFFFFE", {0x51, 0x01, 0, 0, 0, 0, 1, 0x00}, 8},
      {"5-byte length above 0xFFFFFFFF", {0x05, 0, 0, 0, 0, 1, 0x00}, 7},
      {"8-byte length above 0xFFFFFFFF", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 10},
      {"9-byte length field", {0x09, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 11},
      {"9-byte offset field", {0x91, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 12},
      {"5-byte offset landing at LCN 0xFFFFFFFF", {0x51, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, 8},
      {"5-byte negative offset below LCN 0",
       {0x21, 0x01, 0x00, 0x10, 0x51, 0x01, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0x00}, 12},
      {"8-byte offset that wraps a 64-bit LCN",
       {0x21, 0x01, 0x00, 0x10, 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 15},
      {"no length field", {0x10, 0x10, 0x00}, 3},
      {"zero length", {0x11, 0x00, 0x10, 0x00}, 4},
      {"LCN below 0", {0x11, 0x01, 0x10, 0x11, 0x01, 0xE0, 0x00}, 7},
  };
  for (const Case& c : cases) {
    uint32_t count = 0;
    // noMemory starts true, so the check below shows the decoder clears it when the bytes, not an
    // allocation, cause the failure.
    bool noMemory = true;
    EXPECT_EQ(NtfsDecodeRunList(c.bytes.data(), c.limit, &count, &noMemory), nullptr) << c.what;
    EXPECT_FALSE(noMemory) << c.what;
  }
}

// Writers store lengths and offsets as signed numbers of as few bytes as hold
// them: 2^31 clusters take five bytes. Fields of up to eight bytes whose value
// fits a run (a count up to 0xFFFFFFFF, an LCN up to 0xFFFFFFFE) are read.
TEST(NtfsRunList, FieldsOfFiveToEightBytesWhoseValueFits) {
  // In the first case the second header 0x05 has a 5-byte length, 00 00 00 80 00 = 2^31, and no
  // offset, so it is a hole. The third run's 0x1000 is added to 0x2200, the last real LCN, giving
  // 0x3200.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<NtfsRun> runs;
  } cases[] = {
      {"a hole of 2^31 clusters between two clusters (as ntfs-3g writes it)",
       {0x21, 0x01, 0x00, 0x22, 0x05, 0x00, 0x00, 0x00, 0x80, 0x00, 0x21, 0x01, 0x00, 0x10, 0x00},
       {{0x2200, 1}, {NTFS_SPARSE_LCN, 0x80000000u}, {0x3200, 1}}},
      {"5-byte length of 2^31 with an offset", {0x15, 0x00, 0x00, 0x00, 0x80, 0x00, 0x07, 0x00},
       {{7, 0x80000000u}}},
      {"5-byte length of 1", {0x15, 1, 0, 0, 0, 0, 0x10, 0x00}, {{0x10, 1}}},
      {"8-byte length of 0xFFFFFFFF", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x00},
       {{NTFS_SPARSE_LCN, 0xFFFFFFFFu}}},
      {"5-byte offset of 0xFFFFFFFE", {0x51, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, {{0xFFFFFFFEu, 1}}},
      {"5-byte offset of -0x1000 (sign-extended)",
       {0x21, 0x01, 0x00, 0x22, 0x51, 0x01, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x00}, {{0x2200, 1}, {0x1200, 1}}},
      {"8-byte offset of 5", {0x81, 0x02, 5, 0, 0, 0, 0, 0, 0, 0, 0x00}, {{5, 2}}},
      {"8-byte offset of -1", {0x11, 0x01, 0x09, 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
       {{9, 1}, {8, 1}}},
  };
  for (const Case& c : cases) {
    uint32_t count = 0;
    // The limit is the exact size, so the trailing 0x00 is the last byte the decoder may read.
    NtfsRun* runs = NtfsDecodeRunList(c.bytes.data(), uint32_t(c.bytes.size()), &count, nullptr);
    ASSERT_NE(runs, nullptr) << c.what;
    ASSERT_EQ(count, c.runs.size()) << c.what;
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(runs[i].lcn, c.runs[i].lcn) << c.what << ", run " << i;
      EXPECT_EQ(runs[i].clusterCount, c.runs[i].clusterCount) << c.what << ", run " << i;
    }
    MemFree(runs);
  }
}

TEST(NtfsRunList, AppendsAfterExistingRuns) {
  const uint8_t a[] = {0x11, 0x02, 0x05, 0x00};
  const uint8_t b[] = {0x11, 0x03, 0x09, 0x00};
  NtfsRun runs[2];
  uint32_t count = 0;
  // count is in and out: each call appends at runs[count] and advances it.
  ASSERT_TRUE(NtfsParseRunList(a, sizeof(a), runs, &count));
  ASSERT_TRUE(NtfsParseRunList(b, sizeof(b), runs, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(runs[1].lcn, 9u);  // each list starts from LCN 0
}

// ---- attributes ---------------------------------------------------------------------

// A 1024-byte valid record (fixups already applied) with attributes from 0x38.
std::vector<uint8_t> RecordWithAttributes(const std::vector<uint8_t>& attrs) {
  // No update sequence array is set, and bytes in use covers the whole 1024 bytes, so only the
  // attributes decide where the walk stops.
  std::vector<uint8_t> r(1024, 0);
  std::memcpy(&r[0], "FILE", 4);
  Put16(r, 0x14, 0x38);
  Put32(r, 0x18, 1024);
  // With no attributes the bytes from 0x38 stay zero.
  if (!attrs.empty()) std::memcpy(&r[0x38], attrs.data(), attrs.size());
  return r;
}

// Builds a resident header of 0x18 bytes with the value right after it, and the length rounded up
// to 8. For example, a 5-byte value gives 0x1D, which rounds to 0x20. The value bytes stay zero.
std::vector<uint8_t> ResidentAttr(uint32_t type, uint32_t valueLength) {
  uint32_t length = (0x18 + valueLength + 7) & ~7u;
  std::vector<uint8_t> a(length, 0);
  Put32(a, 0, type);
  Put32(a, 4, length);
  Put32(a, 0x10, valueLength);
  Put16(a, 0x14, 0x18);
  return a;
}

// a is taken by value, so the caller's vector is untouched and the joined copy is returned.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Type 0xFFFFFFFF ends the attribute list; the length word after it is zero.
const std::vector<uint8_t> END_MARKER = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};

int CountAttributes(const std::vector<uint8_t>& r, uint32_t* n) {
  NtfsAttrWalk walk;
  NtfsAttrWalkBegin(&walk, r.data(), uint32_t(r.size()));
  NtfsAttr attr;
  *n = 0;
  // NtfsAttrWalkNext returns 1 per attribute, 0 at the end marker, and an error code on damage. n
  // counts the attributes returned before the first non-positive result. The 100-step guard turns
  // a walk that never ends into a failed test instead of a hang.
  for (int guard = 0; guard < 100; ++guard) {
    int rc = NtfsAttrWalkNext(&walk, &attr);
    if (rc <= 0) return rc;
    ++*n;
  }
  return 99;  // the walk did not end
}

// ---- reparse points -------------------------------------------------------------------

TEST(NtfsReparse, OnlyNameSurrogatesKeepTheirData) {
  struct Case {
    uint32_t tag;
    bool hides;
  } cases[] = {
      {0x80000017, true},  {0x80000013, true},  {0x9000001A, true},  {0x9000F01A, true},
      {0xC0000004, true},  {0x80000014, true},  {0x00001234, true},  {0xA000000C, false},
      {0xA0000003, false}, {0xA000001D, false}, {0x20000000, false},
  };
  // Every tag expected to keep its data has bit 0x20000000 set, and none of the others do.
  for (const Case& c : cases) EXPECT_EQ(NtfsReparseTagHidesData(c.tag), c.hides) << std::hex << c.tag;
}

TEST(NtfsReparse, ValuesAreCheckedAgainstTheirLength) {
  struct Case {
    const char* what;
    uint32_t tag;
    uint16_t dataLength;
    // The value starts with an 8-byte header: tag, 16-bit data length at 4, then two more bytes.
    // Data must fit after it: 8 + 16 = 24 passes, while 8 + 17 = 25 fails. For tag 0x00001234 a
    // 16-byte GUID comes first, so 8 + 16 + 4 = 28 passes and 12 fails. Bytes left after the data
    // are allowed.
    uint32_t size;  // bytes of the value (the buffer is exactly this long)
    bool ok;
  } cases[] = {
      {"empty", 0, 0, 0, false},
      {"shorter than the header", 0x80000017, 0, 7, false},
      {"header only", 0x80000017, 0, 8, true},
      {"data as long as the value", 0x80000017, 16, 24, true},
      {"data past the value", 0x80000017, 17, 24, false},
      {"largest length", 0x80000013, 0xFFFF, 32, false},
      {"third party with its GUID", 0x00001234, 4, 28, true},
      {"third party without room for the GUID", 0x00001234, 4, 12, false},
      {"link with slack after the data", 0xA000000C, 4, 64, true},
  };
  for (const Case& c : cases) {
    // A heap buffer of exactly `size` bytes, so any read past it is caught.
    uint8_t* value = static_cast<uint8_t*>(MemAlloc(c.size));
    ASSERT_NE(value, nullptr);
    std::memset(value, 0xAB, c.size);
    // Fields are written only where the buffer reaches, so short cases hold just the 0xAB fill.
    if (c.size >= 4) WriteLe32(c.tag, value);
    if (c.size >= 6) WriteLe16(c.dataLength, value + 4);
    // tag starts at 7 so a failed parse can be seen to leave it alone.
    uint32_t tag = 7;
    EXPECT_EQ(NtfsParseReparseValue(value, c.size, &tag), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(tag, c.tag) << c.what;
    } else {
      EXPECT_EQ(tag, 7u) << c.what;
    }
    MemFree(value);
  }
}

TEST(NtfsReparse, DamagedAttributesInARecordFail) {
  NtfsVolume v;
  NtfsVolumeInit(&v);
  // The record size matches the 1024-byte buffers built below.
  v.mftRecordSize = 1024;
  struct Case {
    const char* what;
    uint32_t valueLength;
    uint16_t dataLength;
    int rc;
    // Worked cases: a 2-byte value cannot hold the 4-byte tag, and 6 bytes stop short of the
    // 8-byte header. Data length 9 needs 8 + 9 = 17 bytes of a 16-byte value; 8 fits exactly.
    uint8_t found;
  } cases[] = {
      {"no room for the tag", 2, 0, ERR_DECODE_FAILED, 0},
      {"header cut short", 6, 0, ERR_DECODE_FAILED, 0},
      {"length past the attribute", 16, 200, ERR_DECODE_FAILED, 0},
      {"length one past the value", 16, 9, ERR_DECODE_FAILED, 0},
      {"whole", 16, 8, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> attr = ResidentAttr(NTFS_AT_REPARSE_POINT, c.valueLength);
    std::vector<uint8_t> value(c.valueLength, 0);
    if (c.valueLength >= 4) Put32(value, 0, 0x80000017);
    if (c.valueLength >= 6) Put16(value, 4, c.dataLength);
    std::memcpy(&attr[0x18], value.data(), value.size());
    std::vector<uint8_t> r = RecordWithAttributes(Concat(attr, END_MARKER));
    // found starts at 9 so each path is seen to write it, 0 on failure.
    uint8_t found = 9;
    uint32_t tag = 0;
    EXPECT_EQ(NtfsReadReparseTag(&v, r.data(), 40, &found, &tag), c.rc) << c.what;
    EXPECT_EQ(found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(tag, 0x80000017u);
    }
  }
  // A record without the attribute has no tag.
  std::vector<uint8_t> r = RecordWithAttributes(Concat(ResidentAttr(NTFS_AT_DATA, 5), END_MARKER));
  uint8_t found = 9;
  uint32_t tag = 9;
  EXPECT_EQ(NtfsReadReparseTag(&v, r.data(), 40, &found, &tag), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(tag, 0u);
}

TEST(NtfsAttributes, WalkEndsAtTheMarker) {
  // The two attributes are 0x18 + 0x30 = 0x48 and 0x18 + 0x44 = 0x5C, rounded to 0x60 bytes.
  std::vector<uint8_t> r =
      RecordWithAttributes(Concat(Concat(ResidentAttr(0x10, 0x30), ResidentAttr(0x30, 0x44)), END_MARKER));
  uint32_t n;
  EXPECT_EQ(CountAttributes(r, &n), 0);
  EXPECT_EQ(n, 2u);
}

TEST(NtfsAttributes, DamagedHeadersFail) {
  struct Case {
    const char* what;
    // Damage goes into the second attribute, 0x20 bytes long, so the first is still returned and n
    // ends at 1.
    size_t at;      // offset inside the second attribute
    uint32_t value;
  } cases[] = {
      {"attribute length 0", 4, 0},
      {"attribute length running off the record", 4, 0x1000},
      {"length below the header size", 4, 0x10},
      {"value past the attribute", 0x10, 0x100},
      {"value offset past the attribute", 0x14, 0x200},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> second = ResidentAttr(0x80, 8);
    // The value offset is a 16-bit field; the other two fields are 32-bit.
    if (c.at == 0x14)
      Put16(second, c.at, uint16_t(c.value));
    else
      Put32(second, c.at, c.value);
    std::vector<uint8_t> r = RecordWithAttributes(Concat(Concat(ResidentAttr(0x10, 0x30), second), END_MARKER));
    uint32_t n;
    EXPECT_EQ(CountAttributes(r, &n), ERR_DECODE_FAILED) << c.what;
    EXPECT_EQ(n, 1u) << c.what;
  }
  // A name that does not fit its attribute.
  std::vector<uint8_t> named = ResidentAttr(0x80, 8);
  // A name of 40 characters starting at 0x18 cannot fit in an attribute only 0x20 bytes long.
  named[9] = 40;
  Put16(named, 0x0A, 0x18);
  std::vector<uint8_t> r = RecordWithAttributes(Concat(named, END_MARKER));
  uint32_t n;
  EXPECT_EQ(CountAttributes(r, &n), ERR_DECODE_FAILED);
  // No end marker: the attributes fill the record up to its end.
  std::vector<uint8_t> full = RecordWithAttributes({});
  // 0x18 + (1024 - 0x38 - 0x18) ends the attribute exactly at byte 1024, leaving no room for a
  // marker. The walk must fail rather than read on.
  std::vector<uint8_t> filler = ResidentAttr(0x80, 1024 - 0x38 - 0x18);
  std::memcpy(&full[0x38], filler.data(), filler.size());
  EXPECT_EQ(CountAttributes(full, &n), ERR_DECODE_FAILED);
}

TEST(NtfsAttributes, RunListRunningOffItsAttribute) {
  std::vector<uint8_t> a(0x48, 0);
  Put32(a, 0, 0x80);
  Put32(a, 4, 0x48);
  // Byte 8 set to 1 makes the attribute non-resident, with mapping pairs from 0x40 to its 0x48
  // end, so the limit is 8.
  a[8] = 1;
  Put64(a, 0x18, 3);
  Put16(a, 0x20, 0x40);
  // Mapping pairs at 0x40: one run whose offset field crosses the attribute's end.
  a[0x40] = 0x41;
  a[0x41] = 4;
  a[0x42] = 1;
  a[0x43] = 2;
  a[0x44] = 3;
  a[0x45] = 4;
  a[0x46] = 5;
  a[0x47] = 6;
  std::vector<uint8_t> r = RecordWithAttributes(Concat(a, END_MARKER));
  NtfsAttrWalk walk;
  NtfsAttrWalkBegin(&walk, r.data(), 1024);
  NtfsAttr attr;
  ASSERT_EQ(NtfsAttrWalkNext(&walk, &attr), 1);
  EXPECT_EQ(attr.mappingPairsLimit, 8u);
  uint32_t count = 0;
  // The bytes after the attribute (the end marker) must not be taken as its end.
  EXPECT_FALSE(NtfsParseRunList(attr.mappingPairs, attr.mappingPairsLimit, nullptr, &count));
}

// ---- index nodes -----------------------------------------------------------------------

// An index entry with a $FILE_NAME key of the given name (ASCII).
std::vector<uint8_t> IndexEntry(uint64_t record, const char* name, uint8_t flags = 0) {
  // The key is a $FILE_NAME value: 0x42 fixed bytes then the UTF-16 name. For "alpha", 0x42 + 10 =
  // 0x4C, and 0x10 + 0x4C = 0x5C rounds to an entry of 0x60. The key sets attributes 0x20 at 0x38,
  // a time at 0x10, the name length in characters at 0x40 and namespace 1 at 0x41.
  uint32_t nameLength = uint32_t(std::strlen(name));
  uint32_t keyLength = 0x42 + 2 * nameLength;
  uint32_t length = (0x10 + keyLength + 7) & ~7u;
  std::vector<uint8_t> e(length, 0);
  Put64(e, 0, record);
  Put16(e, 8, uint16_t(length));
  Put16(e, 0x0A, uint16_t(keyLength));
  e[0x0C] = flags;
  uint8_t* k = &e[0x10];
  WriteLe32(0x20, k + 0x38);
  uint64_t mtime = 132000000000000000ull;
  std::memcpy(k + 0x10, &mtime, 8);
  k[0x40] = uint8_t(nameLength);
  k[0x41] = 1;
  // ASCII is widened to UTF-16LE by leaving each high byte zero.
  for (uint32_t i = 0; i < nameLength; ++i) k[0x42 + 2 * i] = uint8_t(name[i]);
  return e;
}

// A bare 0x10-byte header whose only flag is LAST; it has no key and closes the node.
std::vector<uint8_t> LastEntry() {
  std::vector<uint8_t> e(0x10, 0);
  Put16(e, 8, 0x10);
  e[0x0C] = NTFS_INDEX_ENTRY_LAST;
  return e;
}

// A node header followed by the entries; `slack` bytes of buffer after them.
std::vector<uint8_t> Node(const std::vector<uint8_t>& entries, size_t slack = 0) {
  // The header's first-entry offset, 0x10, counts from the header's start. The end-of-entries and
  // allocated sizes both cover exactly the entries, so slack bytes lie in the buffer but outside
  // the node.
  std::vector<uint8_t> n(0x10, 0);
  Put32(n, 0, 0x10);
  Put32(n, 4, uint32_t(0x10 + entries.size()));
  Put32(n, 8, uint32_t(0x10 + entries.size()));
  n.insert(n.end(), entries.begin(), entries.end());
  n.resize(n.size() + slack, 0);
  return n;
}

// Runs the node walk twice. The first pass has no entries array and capacity 0, and is used only
// for the count it leaves. The second fills a vector of that size. The zeroed volume gives
// 4096-byte clusters and index records and nothing else.
int Walk(const std::vector<uint8_t>& node, std::vector<NtfsDirectoryEntry>* out) {
  NtfsVolume volume;
  std::memset(&volume, 0, sizeof(volume));
  volume.clusterSize = 4096;
  volume.indexRecordSize = 4096;
  volume.indexVcnSize = 4096;
  NtfsIndexWalk walk;
  std::memset(&walk, 0, sizeof(walk));
  walk.volume = &volume;
  uint64_t count = 0;
  walk.count = &count;
  int rc = NtfsWalkIndexNode(&walk, node.data(), uint32_t(node.size()), 0);
  if (rc != 0) return rc;
  out->resize(count);
  uint64_t filled = 0;
  walk.count = &filled;
  walk.entries = out->data();
  walk.capacity = out->size();
  rc = NtfsWalkIndexNode(&walk, node.data(), uint32_t(node.size()), 0);
  // Both passes must agree on how many entries they saw.
  EXPECT_EQ(filled, count);
  return rc;
}

TEST(NtfsIndex, ListsEveryKeyedEntry) {
  std::vector<uint8_t> node =
      Node(Concat(Concat(IndexEntry(0x0002000000000041ull, "alpha"), IndexEntry(0x00010000ABCDEF12ull, "beta")),
                  LastEntry()));
  std::vector<NtfsDirectoryEntry> out;
  ASSERT_EQ(Walk(node, &out), 0);
  ASSERT_EQ(out.size(), 2u);
  // Reference 0x0002000000000041 keeps only record 0x41; the 0x0002 in the top 16 bits is dropped.
  // The LAST entry is not listed.
  EXPECT_EQ(out[0].recordLow, 0x41u);
  EXPECT_EQ(out[0].recordHigh, 0u);  // the sequence number is dropped
  EXPECT_EQ(out[1].recordLow, 0xABCDEF12u);
  EXPECT_EQ(out[1].recordHigh, 0u);
  // Length is in bytes: 5 UTF-16 characters is 10.
  EXPECT_EQ(out[0].name.length, 10u);
  // The name points into the entry's own buffer, so it stays valid as long as the entry does.
  EXPECT_EQ(out[0].name.data, reinterpret_cast<const char*>(out[0].nameBuffer));
  EXPECT_EQ(std::memcmp(out[1].nameBuffer, "b\0e\0t\0a\0", 8), 0);
  EXPECT_EQ(out[0].attributes, 0x20u);
  EXPECT_EQ(out[0].nameSpace, 1);
  EXPECT_EQ(out[0].modificationTime, 132000000000000000ull);
}

TEST(NtfsIndex, DamagedNodesFail) {
  std::vector<uint8_t> good = Concat(IndexEntry(70, "alpha"), LastEntry());
  struct Case {
    const char* what;
    std::vector<uint8_t> node;
  };
  std::vector<Case> cases;
  {
    // An entry whose length runs past the node's end (and its buffer).
    std::vector<uint8_t> e = IndexEntry(70, "alpha");
    // 0x400 reaches far past the node, which is only 0x10 + 0x60 + 0x10 bytes.
    Put16(e, 8, 0x400);
    cases.push_back({"entry past its buffer", Node(Concat(e, LastEntry()))});
  }
  {
    std::vector<uint8_t> n = Node(good);
    Put32(n, 4, 0x2000);
    cases.push_back({"end of entries past the buffer", n});
  }
  // 64 slack bytes follow the header's end, so the walk has bytes to read yet must still fail
  // without a LAST entry.
  cases.push_back({"no last entry", Node(IndexEntry(70, "alpha"), 64)});
  {
    std::vector<uint8_t> e = IndexEntry(70, "alpha");
    // 200 characters cannot fit in a 0x4C-byte key.
    e[0x10 + 0x40] = 200;  // name longer than the key
    cases.push_back({"name past the key", Node(Concat(e, LastEntry()))});
  }
  {
    std::vector<uint8_t> e = IndexEntry(70, "alpha");
    Put16(e, 8, 0x08);
    cases.push_back({"entry length below its header", Node(Concat(e, LastEntry()))});
  }
  {
    std::vector<uint8_t> last = LastEntry();
    last.resize(0x18, 0);
    Put16(last, 8, 0x18);
    last[0x0C] = NTFS_INDEX_ENTRY_LAST | NTFS_INDEX_ENTRY_SUBNODE;
    cases.push_back({"sub-node without an allocation", Node(Concat(IndexEntry(70, "alpha"), last))});
  }
  {
    std::vector<uint8_t> n = Node(good);
    // An offset of 4 would put the first entry inside the 16-byte header.
    Put32(n, 0, 4);
    cases.push_back({"first entry inside the header", n});
  }
  for (const Case& c : cases) {
    std::vector<NtfsDirectoryEntry> out;
    EXPECT_EQ(Walk(c.node, &out), ERR_DECODE_FAILED) << c.what;
  }
}

TEST(NtfsTime, ConvertsExactlyToUnixTime) {
  // NTFS time counts 100 ns ticks. 116444736000000000 ticks is 11644473600 seconds, which is Unix
  // time 0. Partial seconds are truncated: 15999999 ticks after it is still second 1.
  EXPECT_EQ(NtfsTimeToUnix(116444736000000000ull), 0);  // 1970-01-01 00:00:00 UTC
  EXPECT_EQ(NtfsTimeToUnix(116444736000000000ull + 15999999), 1);
  EXPECT_EQ(NtfsTimeToUnix(0), -11644473600ll);
  // 2033-03-21 20:52:12 UTC
  EXPECT_EQ(NtfsTimeToUnix(116444736000000000ull + 1995051132ull * 10000000ull), 1995051132);
}
}  // namespace
