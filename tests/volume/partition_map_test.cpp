// MBR, extended chains and GPT, on byte-built disks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/volume/volume_test_disk.h"
#include "volume/partition_map.h"

namespace {

// Both passes of ReadPartitionTable; the count pass must agree with the fill pass.
int ReadRows(TestDisk& disk, std::vector<Row>* out, uint32_t maxRows = 256) {
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  EXPECT_EQ(0, image.Open(path, disk.Sectors()));
  uint32_t counted = 12345;
  int rc = ReadPartitionTable(image.get(), 0, maxRows, &counted, nullptr);
  if (rc != 0) return rc;
  std::vector<PartitionEntry> rows(counted + 1);
  uint32_t filled = 0;
  int rc2 = ReadPartitionTable(image.get(), 0, maxRows, &filled, rows.data());
  EXPECT_EQ(rc, rc2);
  EXPECT_EQ(counted, filled);
  out->clear();
  for (uint32_t i = 0; i < filled; ++i) out->push_back({rows[i].type, rows[i].start, rows[i].count});
  return rc2;
}

TEST(Mbr, EmptyTableGivesNoRows) {
  TestDisk disk(64);
  disk.Sign(0);
  std::vector<Row> rows;
  EXPECT_EQ(0, ReadRows(disk, &rows));
  EXPECT_TRUE(rows.empty());
}

TEST(Mbr, MissingSignatureIsBadFormat) {
  TestDisk disk(64);
  disk.SetEntry(0, 0, 0x83, 8, 8);
  disk.Sector(0)[511] = 0;
  std::vector<Row> rows;
  EXPECT_EQ(ERR_BAD_FORMAT, ReadRows(disk, &rows));
}

TEST(Mbr, PrimariesKeepTheirFieldsAndOrder) {
  TestDisk disk(64);
  disk.SetEntry(0, 0, 0x07, 40, 10, 0x80);
  disk.SetEntry(0, 2, 0x83, 8, 16);
  disk.Sector(0)[446 + 1] = 0x20;  // first CHS byte is copied as stored
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, disk.Sectors()));
  PartitionEntry rows[4];
  uint32_t n = 0;
  ASSERT_EQ(0, ReadPartitionTable(image.get(), 0, 4, &n, rows));
  ASSERT_EQ(2u, n);
  EXPECT_EQ(0x80, rows[0].status);
  EXPECT_EQ(0x20, rows[0].firstChs[0]);
  EXPECT_EQ(0x07, rows[0].type);
  EXPECT_EQ(40u, rows[0].start);
  EXPECT_EQ(0x83, rows[1].type);
  EXPECT_EQ(8u, rows[1].start);
}

TEST(Mbr, ZeroMaximumReadsNothingBeyondTheMbr) {
  TestDisk disk(64);
  disk.SetEntry(0, 0, 0x83, 8, 16);
  std::vector<Row> rows;
  EXPECT_EQ(0, ReadRows(disk, &rows, 0));
  EXPECT_TRUE(rows.empty());
}

// An EBR with a logical partition in its first entry, a link in its second and another
// logical partition in its third: the chain behind the link comes before the third.
TEST(Extended, LinkIsFollowedBeforeTheEntriesAfterIt) {
  for (uint8_t extendedType : {0x05, 0x0F, 0x85}) {
    SCOPED_TRACE(int(extendedType));
    TestDisk disk(400);
    disk.SetEntry(0, 0, 0x06, 2, 10);
    disk.SetEntry(0, 1, extendedType, 100, 300);
    disk.SetEntry(100, 0, 0x83, 5, 10);   // logical: 100 + 5
    disk.SetEntry(100, 1, 0x05, 100, 50);  // link: 100 + 100 = 200
    disk.SetEntry(100, 2, 0x07, 40, 10);  // logical: 100 + 40
    disk.SetEntry(200, 0, 0x0C, 2, 20);   // logical of the second EBR: 200 + 2
    disk.SetEntry(200, 1, 0x0F, 150, 50);  // link: 100 + 150 = 250
    disk.SetEntry(250, 0, 0x01, 3, 4);    // 250 + 3
    std::vector<Row> rows;
    ASSERT_EQ(0, ReadRows(disk, &rows));
    std::vector<Row> expected = {{0x06, 2, 10}, {0x83, 105, 10}, {0x0C, 202, 20}, {0x01, 253, 4}, {0x07, 140, 10}};
    EXPECT_EQ(expected, rows);
  }
}

TEST(Extended, ChainLinkingBackToItselfEnds) {
  TestDisk disk(200);
  disk.SetEntry(0, 0, 0x05, 100, 100);
  disk.SetEntry(100, 0, 0x83, 5, 10);
  disk.SetEntry(100, 1, 0x05, 0, 100);  // link with start 0: the first EBR again
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  EXPECT_EQ((std::vector<Row>{{0x83, 105, 10}}), rows);
}

TEST(Extended, TwoEbrsLinkingToEachOtherEnd) {
  TestDisk disk(300);
  disk.SetEntry(0, 0, 0x05, 100, 200);
  disk.SetEntry(100, 1, 0x05, 100, 50);  // -> 200
  disk.SetEntry(200, 1, 0x05, 0, 50);    // -> 100
  disk.SetEntry(200, 0, 0x07, 10, 5);
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  EXPECT_EQ((std::vector<Row>{{0x07, 210, 5}}), rows);
}

// A chain of more EBRs than the walk accepts, none holding a partition: it ends quietly.
TEST(Extended, OverlongChainWithoutRowsEnds) {
  const uint32_t ebrs = EXTENDED_CHAIN_MAX_EBRS + 50;
  TestDisk disk(ebrs + 20);
  disk.SetEntry(0, 0, 0x05, 10, ebrs + 5);
  for (uint32_t i = 0; i < ebrs; ++i) disk.SetEntry(10 + i, 0, 0x05, i + 1, 1);
  disk.SetEntry(10 + ebrs, 0, 0x83, 1, 1);  // beyond the bound: never reached
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  EXPECT_TRUE(rows.empty());
}

// Links and logical starts are sums of 32-bit sector numbers; a sum beyond 32 bits must
// not wrap onto real sectors.
TEST(Extended, SectorArithmeticDoesNotWrap) {
  TestDisk disk(300);
  disk.SetEntry(0, 0, 0x05, 0x100, 0x20);
  disk.SetEntry(0x100, 0, 0x05, 0xFFFFFFF0u, 1);  // 0x100 + 0xFFFFFFF0 wraps to 0xF0
  disk.SetEntry(0x100, 1, 0x83, 0xFFFFFF10u, 8);  // 0x100 + 0xFFFFFF10 wraps to 0x10
  disk.SetEntry(0x100, 2, 0x07, 2, 4);
  disk.SetEntry(0xF0, 0, 0x0C, 1, 1);  // a valid EBR where the wrapped link would land
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  EXPECT_EQ((std::vector<Row>{{0x07, 0x102, 4}}), rows);
}

TEST(Extended, EbrWithoutSignatureFailsTheMap) {
  TestDisk disk(200);
  disk.SetEntry(0, 0, 0x83, 2, 10);
  disk.SetEntry(0, 1, 0x05, 100, 100);
  std::vector<Row> rows;
  EXPECT_EQ(ERR_BAD_FORMAT, ReadRows(disk, &rows));
}

TEST(Extended, LinkPastTheImageIsOutOfRange) {
  TestDisk disk(200);
  disk.SetEntry(0, 0, 0x05, 100, 100);
  disk.SetEntry(100, 0, 0x05, 5000, 10);
  std::vector<Row> rows;
  EXPECT_EQ(ERR_OUT_OF_RANGE, ReadRows(disk, &rows));
}

TEST(Extended, MaximumEndsTheWalkWithSuccess) {
  TestDisk disk(400);
  disk.SetEntry(0, 0, 0x05, 100, 300);
  for (uint32_t i = 0; i < 5; ++i) {
    disk.SetEntry(100 + i * 10, 0, 0x83, 1, 2);
    disk.SetEntry(100 + i * 10, 1, 0x05, (i + 1) * 10, 10);
  }
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows, 3));
  EXPECT_EQ((std::vector<Row>{{0x83, 101, 2}, {0x83, 111, 2}, {0x83, 121, 2}}), rows);
}

TEST(Gpt, ProtectiveMbrHidesTheOtherSlots) {
  TestDisk disk(200);
  disk.SetProtectiveMbr();
  disk.SetEntry(0, 1, 0x83, 100, 10);
  disk.SetGptHeader(4);
  disk.SetGptEntry(0, 40, 59);
  disk.SetGptEntry(2, 60, 99);  // touches the first
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  EXPECT_EQ((std::vector<Row>{{0, 40, 20}, {0, 60, 40}}), rows);
}

TEST(Gpt, NonProtectiveEeEntryIsAnOrdinaryRow) {
  for (int variant = 0; variant < 2; ++variant) {
    TestDisk disk(200);
    if (variant == 0)
      disk.SetEntry(0, 0, 0xEE, 1, 100, 0x80);  // bootable
    else
      disk.SetEntry(0, 0, 0xEE, 2, 100);  // start not 1
    disk.SetGptHeader(4);
    disk.SetGptEntry(0, 40, 59);
    std::vector<Row> rows;
    ASSERT_EQ(0, ReadRows(disk, &rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(0xEE, rows[0].type);
    EXPECT_EQ(variant == 0 ? 1u : 2u, rows[0].start);
  }
}

TEST(Gpt, ZeroEntriesGiveNoRows) {
  TestDisk disk(100);
  disk.SetProtectiveMbr();
  disk.SetGptHeader(0);
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  EXPECT_TRUE(rows.empty());
}

TEST(Gpt, HeaderMismatchesAreBadFormat) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
  } cases[] = {
      {"signature", 0, 0x20494646},
      {"revision", 8, 0x00020000},
      {"header size", 12, 93},
      {"my lba", 24, 2},
      {"entry count", 80, 1025},
      {"entry size", 84, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDisk disk(100);
    disk.SetProtectiveMbr();
    disk.SetGptHeader(4);
    disk.SetGptEntry(0, 40, 59);
    uint8_t* h = disk.Sector(1) + c.offset;
    h[0] = uint8_t(c.value);
    h[1] = uint8_t(c.value >> 8);
    h[2] = uint8_t(c.value >> 16);
    h[3] = uint8_t(c.value >> 24);
    std::vector<Row> rows;
    EXPECT_EQ(ERR_BAD_FORMAT, ReadRows(disk, &rows));
  }
}

// Entries whose sectors cannot be named in 32 bits are left out, not truncated onto
// other sectors; the good entries beside them stay.
TEST(Gpt, EntriesBeyond32BitsOrReversedAreRefused) {
  TestDisk disk(200);
  disk.SetProtectiveMbr();
  disk.SetGptHeader(8);
  disk.SetGptEntry(0, 0x100000000ull + 40, 0x100000000ull + 59);  // would truncate to 40-59
  disk.SetGptEntry(1, 60, 0x100000000ull + 10);                   // last beyond 32 bits
  disk.SetGptEntry(2, 99, 80);                                    // last before first
  disk.SetGptEntry(3, 0, 0xFFFFFFFFull);                          // 2^32 sectors
  disk.SetGptEntry(4, 100, 149);
  disk.SetGptEntry(5, 150, 150);  // a single sector
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  EXPECT_EQ((std::vector<Row>{{0, 100, 50}, {0, 150, 1}}), rows);
}

TEST(Gpt, EntryArrayPastTheImageIsOutOfRange) {
  for (uint64_t lba : {uint64_t(100), uint64_t(1) << 40, ~uint64_t(0)}) {
    SCOPED_TRACE(lba);
    TestDisk disk(100);
    disk.SetProtectiveMbr();
    disk.SetGptHeader(4, 2);
    disk.SetGptEntry(0, 40, 59);
    for (int i = 0; i < 8; ++i) disk.Sector(1)[72 + i] = uint8_t(lba >> (8 * i));
    std::vector<Row> rows;
    EXPECT_EQ(ERR_OUT_OF_RANGE, ReadRows(disk, &rows));
  }
}

// With a maximum of 256 rows, the 257th and later are dropped and the result is 0.
TEST(Gpt, RowsBeyondTheMaximumAreDropped) {
  const uint32_t entries = 300;
  TestDisk disk(2 + entries / 4 + entries + 10);
  disk.SetProtectiveMbr();
  disk.SetGptHeader(entries);
  uint32_t first = 2 + entries / 4 + 2;
  for (uint32_t i = 0; i < entries; ++i) disk.SetGptEntry(i, first + i, first + i);
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  ASSERT_EQ(256u, rows.size());
  EXPECT_EQ(first + 255, rows.back().start);
}

TEST(Sort, ByUnsignedStartKeepingEqualOnesInOrder) {
  PartitionEntry rows[5] = {};
  uint32_t starts[5] = {0x80000000u, 5, 0xFFFFFFFFu, 5, 1};
  for (int i = 0; i < 5; ++i) {
    rows[i].start = starts[i];
    rows[i].count = uint32_t(i);
  }
  SortPartitions(rows, 5);
  uint32_t expectStart[5] = {1, 5, 5, 0x80000000u, 0xFFFFFFFFu};
  uint32_t expectCount[5] = {4, 1, 3, 0, 2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(expectStart[i], rows[i].start);
    EXPECT_EQ(expectCount[i], rows[i].count);
  }
  EXPECT_EQ(-1, ComparePartitionStart(&rows[0], &rows[4]));
  EXPECT_EQ(1, ComparePartitionStart(&rows[4], &rows[0]));
  EXPECT_EQ(0, ComparePartitionStart(&rows[1], &rows[2]));
}

TEST(Sort, EntryBytesRoundTrip) {
  uint8_t raw[16] = {0x80, 1, 2, 3, 0x83, 4, 5, 6, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89};
  PartitionEntry row;
  PartitionEntryFromBytes(raw, &row);
  EXPECT_EQ(0x12345678u, row.start);
  EXPECT_EQ(0x89ABCDEFu, row.count);
  uint8_t back[16];
  PartitionEntryToBytes(&row, back);
  EXPECT_EQ(0, std::memcmp(raw, back, 16));
}

}  // namespace
