// Attribute lists whose entries name the pieces of a file's $DATA, written into
// free MFT records of the 512-byte-cluster volume (tests/data/fs/ntfs): legal
// lists across several records read whole; lists that name a piece twice, out
// of VCN order or leave a gap are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_attr_value.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/memory.h"
#include "tests/common/raw_test_image.h"
#include "tests/fs/ntfs/ntfs_test_util.h"

namespace {
const uint32_t kRecordSize = 1024;
const uint32_t kCluster = 512;


void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { WriteLe16(v, &b[at]); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { WriteLe32(v, &b[at]); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

const uint8_t kStreamName[2] = {'x', 0};  // the named stream "x"

std::vector<uint8_t> ResidentAttr(uint32_t type, uint16_t id, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> a(0x18 + ((value.size() + 7) & ~size_t(7)), 0);
  Put32(a, 0, type);
  Put32(a, 4, uint32_t(a.size()));
  Put16(a, 0x0A, 0x18);
  Put16(a, 0x0E, id);
  Put32(a, 0x10, uint32_t(value.size()));
  Put16(a, 0x14, 0x18);
  std::copy(value.begin(), value.end(), a.begin() + 0x18);
  return a;
}

// Mapping pairs of one run per cluster (1-byte length, 4-byte offset) and the
// end byte; `lcns` are absolute.
std::vector<uint8_t> MappingPairs(const std::vector<uint32_t>& lcns) {
  std::vector<uint8_t> mp;
  int64_t last = 0;
  for (uint32_t lcn : lcns) {
    int64_t delta = int64_t(lcn) - last;
    mp.push_back(0x41);
    mp.push_back(1);
    for (int i = 0; i < 4; ++i) mp.push_back(uint8_t(uint64_t(delta) >> (8 * i)));
    last = lcn;
  }
  mp.push_back(0);
  return mp;
}

// A non-resident attribute: VCNs lowest..highest (highest = lowest - 1 for a
// piece of no clusters) on `lcns`; sizes as writers keep them, in the piece at
// VCN 0 only.
std::vector<uint8_t> NonResidentAttr(uint32_t type, uint16_t id, bool named, uint64_t lowest, uint64_t highest,
                                     const std::vector<uint32_t>& lcns, uint64_t allocated, uint64_t real) {
  std::vector<uint8_t> mp = MappingPairs(lcns);
  uint32_t pairsAt = named ? 0x48 : 0x40;
  std::vector<uint8_t> a((pairsAt + mp.size() + 7) & ~size_t(7), 0);
  Put32(a, 0, type);
  Put32(a, 4, uint32_t(a.size()));
  a[8] = 1;
  if (named) {
    a[9] = 1;
    Put16(a, 0x0A, 0x40);
    std::memcpy(&a[0x40], kStreamName, 2);
  } else {
    Put16(a, 0x0A, 0x40);
  }
  Put16(a, 0x0E, id);
  Put64(a, 0x10, lowest);
  Put64(a, 0x18, highest);
  Put16(a, 0x20, uint16_t(pairsAt));
  Put64(a, 0x28, allocated);
  Put64(a, 0x30, real);
  Put64(a, 0x38, real);
  std::copy(mp.begin(), mp.end(), a.begin() + pairsAt);
  return a;
}

std::vector<uint8_t> ListEntry(uint32_t type, bool named, uint64_t vcn, uint64_t record, uint16_t id) {
  std::vector<uint8_t> e(0x20, 0);
  Put32(e, 0, type);
  Put16(e, 4, 0x20);
  e[6] = named ? 1 : 0;
  e[7] = 0x1A;
  Put64(e, 8, vcn);
  Put64(e, 0x10, record | (uint64_t(1) << 48));
  Put16(e, 0x18, id);
  if (named) std::memcpy(&e[0x1A], kStreamName, 2);
  return e;
}

// An in-use MFT record of 1 KiB (sequence number 1) holding `attrs`, its
// update sequence applied; `base` is 0 for a base record.
std::vector<uint8_t> Record(uint64_t number, uint64_t base, const std::vector<uint8_t>& attrs, uint16_t nextId) {
  std::vector<uint8_t> r(kRecordSize, 0);
  std::memcpy(&r[0], "FILE", 4);
  Put16(r, 4, 0x30);
  Put16(r, 6, 3);
  Put16(r, 0x10, 1);
  Put16(r, 0x12, 1);
  Put16(r, 0x14, 0x38);
  Put16(r, 0x16, NTFS_REC_IN_USE);
  Put32(r, 0x1C, kRecordSize);
  Put64(r, 0x20, base ? base | (uint64_t(1) << 48) : 0);
  Put16(r, 0x28, nextId);
  Put32(r, 0x2C, uint32_t(number));
  EXPECT_LE(0x38 + attrs.size() + 8, kRecordSize);
  std::copy(attrs.begin(), attrs.end(), r.begin() + 0x38);
  Put32(r, 0x38 + attrs.size(), NTFS_AT_END);
  Put32(r, 0x18, uint32_t(0x38 + attrs.size() + 8));
  const uint16_t usn = 0x0005;
  Put16(r, 0x30, usn);
  for (uint32_t i = 1; i <= 2; ++i) {
    uint32_t end = i * 512 - 2;
    r[0x30 + 2 * i] = r[end];
    r[0x31 + 2 * i] = r[end + 1];
    Put16(r, end, usn);
  }
  return r;
}

// One piece of the file's $DATA (or of its stream "x") in record 0 (the base)
// or 1, 2 (extension records): VCNs lowest..highest, mapped on the clusters of
// Plain.bin with the same VCNs.
struct Piece {
  int record;
  uint64_t lowest;
  uint64_t highest;
  bool named;
};

// One list entry: the piece of $DATA (or "x") at this VCN in record 0-2.
struct Entry {
  int record;
  uint64_t vcn;
  bool named;
};

struct Shape {
  const char* what;
  std::vector<Piece> pieces;
  std::vector<Entry> entries;
  bool nonResidentList;
};

// A copy of the 512-byte-cluster volume whose free MFT records are rewritten:
// a base record with an attribute list and two extension records.
class NtfsAttrList : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = std::string(MOX_TEST_TMP_DIR) + "/ntfs_attrlist_source.img";
    std::string cmd = "xz -dc '" + std::string(MOX_TEST_DATA_DIR) + "/fs/ntfs/ntfs-512.img.xz' > '" + source_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ImageHandle* image = OpenTestImage(source_);
    ASSERT_NE(image, nullptr);
    NtfsVolume v;
    ASSERT_EQ(NtfsMount(&v, image, 0, 0), 0);
    // Plain.bin (record 66) holds 3000 bytes of "plain" lines in 6 clusters;
    // the first cluster of Fragmented.bin (record 368) takes a non-resident list.
    std::vector<uint8_t> rec(kRecordSize);
    ASSERT_EQ(NtfsReadMftRecordInUse(&v, 66, rec.data()), 0);
    ASSERT_TRUE(NtfsRecordHasFileName(rec.data(), kRecordSize, "Plain.bin"));
    NtfsAttrValue data;
    ASSERT_EQ(NtfsCollectData(&v, 66, &data), 0);
    ASSERT_EQ(NtfsRunClusters(data.runs, data.runCount), 6u);
    for (uint32_t i = 0; i < data.runCount; ++i)
      for (uint32_t c = 0; c < data.runs[i].clusterCount; ++c) plainLcns_.push_back(data.runs[i].lcn + c);
    NtfsAttrValueFree(&data);
    ASSERT_EQ(NtfsReadMftRecordInUse(&v, 368, rec.data()), 0);
    ASSERT_TRUE(NtfsRecordHasFileName(rec.data(), kRecordSize, "Fragmented.bin"));
    ASSERT_EQ(NtfsCollectData(&v, 368, &data), 0);
    listLcn_ = data.runs[0].lcn;
    NtfsAttrValueFree(&data);
    // Three records left free by the deleted files.
    for (uint64_t n = 100; records_.size() < 3 && n < 368; ++n) {
      ASSERT_EQ(NtfsReadMftRecord(&v, n, rec.data()), 0);
      if (ReadLe16(&rec[NTFS_REC_FLAGS]) & NTFS_REC_IN_USE) continue;
      NtfsRunCursor c;
      ASSERT_EQ(NtfsRunsSeek(&v, v.mftRuns, v.mftRunCount, n * kRecordSize, &c), 0);
      records_.push_back(n);
      recordOffsets_.push_back(uint64_t(v.mftRuns[c.runIndex].lcn) * kCluster + c.offsetInRun);
    }
    ASSERT_EQ(records_.size(), 3u);
    NtfsUnmount(&v);
    CloseTestImage(image);
  }

  // Writes the shape into a copy of the volume; its path.
  std::string Build(const Shape& s) {
    std::string path = std::string(MOX_TEST_TMP_DIR) + "/ntfs_attrlist_shape.img";
    {
      std::ifstream in(source_, std::ios::binary);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << in.rdbuf();
    }
    uint64_t clusters = 0;
    for (const Piece& p : s.pieces)
      if (!p.named) clusters += p.highest + 1 - p.lowest;
    uint64_t real = clusters * kCluster < 3000 ? clusters * kCluster : 3000;
    std::vector<uint8_t> attrs[3];
    uint16_t ids[3] = {0, 0, 0};
    std::vector<uint8_t> list = ListEntry(NTFS_AT_STANDARD_INFORMATION, false, 0, records_[0], 0);
    for (const Entry& e : s.entries) {
      uint16_t id = 0;
      for (const Piece& p : s.pieces)
        if (p.record == e.record && p.lowest == e.vcn && p.named == e.named) id = uint16_t(2 + (&p - &s.pieces[0]));
      Append(list, ListEntry(NTFS_AT_DATA, e.named, e.vcn, records_[e.record], id));
    }
    // Base record: $STANDARD_INFORMATION (id 0), $ATTRIBUTE_LIST (id 1).
    Append(attrs[0], ResidentAttr(NTFS_AT_STANDARD_INFORMATION, 0, std::vector<uint8_t>(0x48, 0)));
    if (s.nonResidentList) {
      EXPECT_LE(list.size(), kCluster);
      Append(attrs[0], NonResidentAttr(NTFS_AT_ATTRIBUTE_LIST, 1, false, 0, 0, {listLcn_}, kCluster, list.size()));
      std::vector<uint8_t> cluster(kCluster, 0);
      std::copy(list.begin(), list.end(), cluster.begin());
      Write(path, uint64_t(listLcn_) * kCluster, cluster);
    } else {
      Append(attrs[0], ResidentAttr(NTFS_AT_ATTRIBUTE_LIST, 1, list));
    }
    ids[0] = 2;
    for (const Piece& p : s.pieces) {
      std::vector<uint32_t> lcns;
      for (uint64_t vcn = p.lowest; vcn != p.highest + 1; ++vcn) lcns.push_back(plainLcns_.at(vcn));
      bool first = p.lowest == 0;
      uint16_t id = uint16_t(2 + (&p - &s.pieces[0]));
      Append(attrs[p.record], NonResidentAttr(NTFS_AT_DATA, id, p.named, p.lowest, p.highest, lcns,
                                              first ? clusters * kCluster : 0, first ? real : 0));
      if (id >= ids[p.record]) ids[p.record] = uint16_t(id + 1);
    }
    for (int i = 0; i < 3; ++i)
      Write(path, recordOffsets_[i], Record(records_[i], i ? records_[0] : 0, attrs[i], ids[i]));
    return path;
  }

  static void Write(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Collects the unnamed $DATA of the shape's base record; the result code and
  // (when 0) the file's bytes read through NtfsFileOpen.
  int Collect(const Shape& s, std::string* bytes) {
    std::string path = Build(s);
    ImageHandle* image = OpenTestImage(path);
    EXPECT_NE(image, nullptr);
    if (!image) return -1;
    NtfsVolume v;
    int rc = NtfsMount(&v, image, 0, 0);
    EXPECT_EQ(rc, 0);
    NtfsAttrValue data;
    if (rc == 0) rc = NtfsCollectData(&v, records_[0], &data);
    bytes->clear();
    if (rc == 0) {
      NtfsAttrValueFree(&data);
      NtfsFile f;
      rc = NtfsFileOpen(&v, &f, uint32_t(records_[0]), 0);
      uint64_t size = rc == 0 ? NtfsFileSize(&f) : 0;
      bytes->resize(size);
      if (rc == 0 && size) rc = NtfsFileRead(&v, &f, uint32_t(size), &(*bytes)[0]);
      NtfsFileClose(&v, &f);
    }
    NtfsUnmount(&v);
    CloseTestImage(image);
    return rc;
  }

  std::string source_;
  std::vector<uint32_t> plainLcns_;
  uint32_t listLcn_ = 0;
  std::vector<uint64_t> records_;
  std::vector<uint64_t> recordOffsets_;
};

TEST_F(NtfsAttrList, PiecesAcrossSeveralRecordsReadWhole) {
  const std::string plain = NtfsTestPattern(3000, "plain");
  struct Case {
    Shape shape;
    size_t size;
  } cases[] = {
      {{"three pieces in three records, resident list",
        {{0, 0, 1, false}, {1, 2, 3, false}, {2, 4, 5, false}},
        {{0, 0, false}, {1, 2, false}, {2, 4, false}},
        false},
       3000},
      {{"three pieces in three records, non-resident list",
        {{0, 0, 1, false}, {1, 2, 3, false}, {2, 4, 5, false}},
        {{0, 0, false}, {1, 2, false}, {2, 4, false}},
        true},
       3000},
      {{"the base record's piece in the middle, a stream named x after the data",
        {{1, 0, 2, false}, {0, 3, 3, false}, {2, 4, 5, false}, {2, 0, 1, true}, {1, 2, 5, true}},
        {{1, 0, false}, {0, 3, false}, {2, 4, false}, {2, 0, true}, {1, 2, true}},
        true},
       3000},
      {{"two pieces in one extension record", {{0, 0, 0, false}, {1, 1, 3, false}, {1, 4, 5, false}},
        {{0, 0, false}, {1, 1, false}, {1, 4, false}},
        false},
       3000},
      {{"one piece of 3 clusters", {{2, 0, 2, false}}, {{2, 0, false}}, false}, 1536},
      {{"one piece of no clusters", {{1, 0, uint64_t(-1), false}}, {{1, 0, false}}, false}, 0},
  };
  for (const Case& c : cases) {
    std::string bytes;
    ASSERT_EQ(Collect(c.shape, &bytes), 0) << c.shape.what;
    EXPECT_EQ(bytes, plain.substr(0, c.size)) << c.shape.what;
  }
}

// Writers name each piece once, in VCN order.
TEST_F(NtfsAttrList, RepeatedMissingOrUnorderedPiecesAreRefused) {
  const std::vector<Piece> three = {{0, 0, 1, false}, {1, 2, 3, false}, {2, 4, 5, false}};
  const Shape cases[] = {
      {"a piece named twice", three, {{0, 0, false}, {1, 2, false}, {1, 2, false}, {2, 4, false}}, false},
      {"the first piece named twice", three, {{0, 0, false}, {0, 0, false}, {1, 2, false}, {2, 4, false}}, true},
      {"the last piece named twice", three, {{0, 0, false}, {1, 2, false}, {2, 4, false}, {2, 4, false}}, false},
      {"pieces out of order", three, {{0, 0, false}, {2, 4, false}, {1, 2, false}}, false},
      {"pieces in reverse order", three, {{2, 4, false}, {1, 2, false}, {0, 0, false}}, true},
      {"a gap: the middle piece not named", three, {{0, 0, false}, {2, 4, false}}, false},
      {"no piece at VCN 0", three, {{1, 2, false}, {2, 4, false}}, false},
      {"a piece of no clusters named twice", {{1, 0, uint64_t(-1), false}}, {{1, 0, false}, {1, 0, false}}, false},
      {"a piece of no clusters, then a piece at the same VCN",
       {{1, 0, uint64_t(-1), false}, {2, 0, 5, false}},
       {{1, 0, false}, {2, 0, false}},
       true},
      {"a piece of no clusters between two pieces at the same VCN",
       {{0, 0, 1, false}, {1, 2, 1, false}, {2, 2, 5, false}},
       {{0, 0, false}, {1, 2, false}, {2, 2, false}},
       false},
  };
  for (const Shape& s : cases) {
    std::string bytes;
    EXPECT_EQ(Collect(s, &bytes), ERR_DECODE_FAILED) << s.what;
  }
}
}  // namespace
