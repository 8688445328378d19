// A volume whose $MFT has an attribute list (tests/data/fs/ntfs,
// ntfs-mft-attrlist in make_images.sh): ntfs-3g grew $MFT in some 300 pieces,
// so record 0 keeps $STANDARD_INFORMATION and the first $DATA piece while
// $FILE_NAME "$MFT" lies in extension record 16 and the second $DATA piece in
// record 15. The volume mounts and reads whole; copies with record 0's name
// missing, wrong or out of reach are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_mft.h"
#include "fs/ntfs/ntfs_record.h"
#include "fs/ntfs/ntfs_run_reader.h"
#include "fs/ntfs/ntfs_runlist.h"
#include "image/error_code.h"
#include "support/byte_order.h"
#include "support/memory.h"
#include "tests/common/raw_test_image.h"
#include "tests/common/scratch.h"
#include "tests/fs/ntfs/ntfs_test_util.h"

namespace {
const uint32_t kRecordSize = 1024;
const uint64_t kNameRecord = 16;  // where ntfs-3g put $MFT's $FILE_NAME
const uint64_t kFreeRecord = 17;  // free, in the first $DATA piece


std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image written to a scratch file and mounted.
struct Mounted {
  ImageHandle* image = nullptr;
  NtfsVolume volume = {};
  int rc = -1;
  Mounted(const std::vector<uint8_t>& bytes, const std::string& tag) {
    std::string path = std::string(MOX_TEST_TMP_DIR) + "/ntfs_mft_list_" + tag + ".img";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    image = OpenTestImage(path);
    if (image) rc = NtfsMount(&volume, image, 0, 0);
  }
  ~Mounted() {
    NtfsUnmount(&volume);
    CloseTestImage(image);
  }
};

// Image offset of byte `offset` of $MFT's data (the volume starts at sector 0).
uint64_t MftByteAt(const NtfsVolume* v, uint64_t offset) {
  NtfsRunCursor c;
  EXPECT_EQ(NtfsRunsSeek(v, v->mftRuns, v->mftRunCount, offset, &c), 0);
  return uint64_t(v->mftRuns[c.runIndex].lcn) * v->clusterSize + c.offsetInRun;
}

// Record bytes as they lie on the image (fixups not applied), cluster by
// cluster: a record of this volume may span two runs.
void CopyRawRecord(const NtfsVolume* v, std::vector<uint8_t>* image, uint64_t from, uint64_t to) {
  for (uint32_t at = 0; at < kRecordSize; at += v->clusterSize) {
    uint64_t src = MftByteAt(v, from * kRecordSize + at);
    uint64_t dst = MftByteAt(v, to * kRecordSize + at);
    std::memcpy(&(*image)[dst], &(*image)[src], v->clusterSize);
  }
}

// Offset in the record of the first attribute of `type`.
uint32_t AttrInRecord(const NtfsVolume* v, uint64_t record, uint32_t type) {
  std::vector<uint8_t> rec(kRecordSize);
  EXPECT_EQ(NtfsReadMftRecord(v, record, rec.data()), 0);
  NtfsAttrWalk walk;
  NtfsAttrWalkBegin(&walk, rec.data(), kRecordSize);
  NtfsAttr attr;
  while (NtfsAttrWalkNext(&walk, &attr) == 1)
    if (attr.type == type) return uint32_t(attr.header - rec.data());
  ADD_FAILURE() << "no attribute " << type << " in record " << record;
  return 0;
}

// Image offset of a field of a record, checked to lie outside the fixup words.
uint64_t RecordFieldAt(const NtfsVolume* v, uint64_t record, uint32_t inRecord) {
  EXPECT_LT(inRecord % 512, 510u) << "field under a fixup";
  return MftByteAt(v, record * kRecordSize + inRecord);
}

// Where the damaged copies are changed, found on the clean volume.
struct Layout {
  uint64_t listTypeAt;      // record 0: type of the $ATTRIBUTE_LIST
  uint64_t entryAt;         // the list entry of $FILE_NAME (the list is non-resident)
  uint64_t nameTypeAt;      // record 16: type of the $FILE_NAME
  uint64_t nameLastCharAt;  // record 16: the "T" of "$MFT"
  uint64_t baseAt;          // record 16: base record reference
  uint64_t flagsAt;         // record 16: record flags
  uint64_t farRecord;       // the last record, past the first $DATA piece
};

void FindLayout(const NtfsVolume* v, Layout* l) {
  std::vector<uint8_t> rec(kRecordSize);
  ASSERT_EQ(NtfsReadMftRecord(v, 0, rec.data()), 0);
  uint32_t listIn = AttrInRecord(v, 0, NTFS_AT_ATTRIBUTE_LIST);
  l->listTypeAt = RecordFieldAt(v, 0, listIn);
  NtfsAttr list;
  ASSERT_EQ(NtfsParseAttribute(rec.data(), kRecordSize, listIn, &list), 1);
  ASSERT_EQ(list.nonResident, 1);
  uint32_t runCount = 0;
  bool noMemory = false;
  NtfsRun* runs = NtfsDecodeRunList(list.mappingPairs, list.mappingPairsLimit, &runCount, &noMemory);
  ASSERT_NE(runs, nullptr);
  uint64_t listAt = uint64_t(runs[0].lcn) * v->clusterSize;
  MemFree(runs);
  ASSERT_LE(list.realSize, v->clusterSize);
  // Entries: type, length; the $FILE_NAME entry names record 16.
  l->entryAt = 0;
  std::vector<uint8_t> bytes(v->clusterSize);
  ASSERT_EQ(ImageRead(v->image, listAt, v->clusterSize, bytes.data()), 0);
  for (uint32_t pos = 0; pos + 0x1A <= list.realSize; pos += ReadLe16(&bytes[pos + 4])) {
    if (ReadLe32(&bytes[pos]) != NTFS_AT_FILE_NAME) continue;
    EXPECT_EQ(NtfsReferenceNumber(ReadLe64(&bytes[pos + 0x10])), kNameRecord);
    l->entryAt = listAt + pos;
  }
  ASSERT_NE(l->entryAt, 0u);
  uint32_t nameIn = AttrInRecord(v, kNameRecord, NTFS_AT_FILE_NAME);
  ASSERT_EQ(NtfsReadMftRecord(v, kNameRecord, rec.data()), 0);
  uint32_t valueIn = nameIn + ReadLe16(&rec[nameIn + 0x14]);
  l->nameTypeAt = RecordFieldAt(v, kNameRecord, nameIn);
  l->nameLastCharAt = RecordFieldAt(v, kNameRecord, valueIn + 0x42 + 2 * 3);
  l->baseAt = RecordFieldAt(v, kNameRecord, NTFS_REC_BASE_RECORD);
  l->flagsAt = RecordFieldAt(v, kNameRecord, NTFS_REC_FLAGS);
  l->farRecord = v->mftSize / kRecordSize - 1;
}

class NtfsMftList : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = std::string(MOX_TEST_TMP_DIR) + "/ntfs_mft_list_source.img";
    ASSERT_EQ(RunShell("xz -dc '" + std::string(MOX_TEST_DATA_DIR) + "/fs/ntfs/ntfs-mft-attrlist.img.xz' > '" +
                       path + "'"),
              0);
    image_ = ReadHostFile(path);
    ASSERT_EQ(image_.size(), 2u << 20);
  }
  std::vector<uint8_t> image_;
};

int ListAll(NtfsVolume* v, uint64_t record, std::vector<NtfsDirectoryEntry>* out) {
  uint64_t count = 0;
  int rc = NtfsReadDirectory(v, uint32_t(record), uint32_t(record >> 32), nullptr, 0, &count);
  if (rc != 0) return rc;
  out->assign(count, NtfsDirectoryEntry());
  return NtfsReadDirectory(v, uint32_t(record), uint32_t(record >> 32), out->data(), out->size(), &count);
}

int ReadWhole(NtfsVolume* v, const NtfsDirectoryEntry& e, std::string* out) {
  NtfsFile* f = NtfsFileNew();
  if (!f) return ERR_NO_MEMORY;
  NtfsFileInit(v, f);
  int rc = NtfsFileOpen(v, f, e.recordLow, e.recordHigh);
  if (rc == 0) {
    out->assign(size_t(NtfsFileSize(f)), '\0');
    rc = NtfsFileRead(v, f, uint32_t(out->size()), &(*out)[0]);
  }
  NtfsFileClose(v, f);
  MemFree(f);
  return rc;
}
}  // namespace

TEST_F(NtfsMftList, MountsListsAndReadsWhole) {
  Mounted m(image_, "clean");
  ASSERT_EQ(m.rc, 0);
  NtfsVolume* v = &m.volume;
  // The shape: record 0 has a list and no name of its own; record 16 names
  // record 0 as its base and holds "$MFT".
  std::vector<uint8_t> rec(kRecordSize);
  ASSERT_EQ(NtfsReadMftRecord(v, 0, rec.data()), 0);
  EXPECT_FALSE(NtfsRecordHasFileName(rec.data(), kRecordSize, "$MFT"));
  NtfsAttr data;
  ASSERT_EQ(NtfsParseAttribute(rec.data(), kRecordSize, AttrInRecord(v, 0, NTFS_AT_DATA), &data), 1);
  uint64_t firstPieceRecords = (data.highestVcn + 1) * v->clusterSize / kRecordSize;
  ASSERT_EQ(NtfsReadMftRecordInUse(v, kNameRecord, rec.data()), 0);
  EXPECT_EQ(NtfsReferenceNumber(ReadLe64(&rec[NTFS_REC_BASE_RECORD])), 0u);
  EXPECT_NE(ReadLe64(&rec[NTFS_REC_BASE_RECORD]), 0u);
  EXPECT_TRUE(NtfsRecordHasFileName(rec.data(), kRecordSize, "$MFT"));
  // Both $DATA pieces are joined: some 300 runs, records past the first piece.
  EXPECT_GT(v->mftRunCount, 250u);
  EXPECT_EQ(v->mftSize, 546816u);
  EXPECT_GT(v->mftSize / kRecordSize, firstPieceRecords);

  std::vector<NtfsDirectoryEntry> root;
  ASSERT_EQ(ListAll(v, NTFS_ROOT_RECORD, &root), 0);
  int visible = 0;
  int files = 0;
  uint64_t highest = 0;
  for (const NtfsDirectoryEntry& e : root) {
    if (!NtfsTestVisible(e)) continue;
    ++visible;
    std::string name = NtfsTestNameUtf8(e);
    std::string bytes;
    if (name == "Tail.bin") {
      ASSERT_EQ(ReadWhole(v, e, &bytes), 0);
      EXPECT_TRUE(bytes == NtfsTestPattern(20000, "tail")) << "contents differ";
      ++files;
      continue;
    }
    std::vector<NtfsDirectoryEntry> dir;
    ASSERT_EQ(ListAll(v, e.recordLow, &dir), 0) << name;
    for (const NtfsDirectoryEntry& f : dir) {
      if (!NtfsTestVisible(f)) continue;
      std::string leaf = NtfsTestNameUtf8(f);
      ASSERT_EQ(ReadWhole(v, f, &bytes), 0) << name << "/" << leaf;
      ++files;
      if (f.recordLow > highest) highest = f.recordLow;
      if (name == "Pins") {
        EXPECT_TRUE(bytes == NtfsTestPattern(1000, "pin").substr(0, 400)) << leaf;
      } else {
        int k = -1, j = -1;
        ASSERT_EQ(std::sscanf(name.c_str(), "d%d", &k), 1) << name;
        ASSERT_EQ(std::sscanf(leaf.c_str(), "f%d", &j), 1) << leaf;
        EXPECT_EQ(bytes, "new " + std::to_string(k) + " " + std::to_string(j) + "\n");
      }
    }
  }
  EXPECT_EQ(visible, 1 + 1 + 28);
  EXPECT_EQ(files, 1 + 300 + 28 * 5);
  // Some files live in records that only the second $DATA piece maps.
  EXPECT_GE(highest, firstPieceRecords);
}

// Copies whose $FILE_NAME "$MFT" is missing, wrong or out of reach are
// refused; one moved to another extension record in reach still mounts.
TEST_F(NtfsMftList, RecordZeroNameThroughTheListIsChecked) {
  Mounted clean(image_, "clean");
  ASSERT_EQ(clean.rc, 0);
  Layout l = {};
  ASSERT_NO_FATAL_FAILURE(FindLayout(&clean.volume, &l));
  struct Case {
    const char* what;
    void (*change)(const Layout& l, const NtfsVolume* v, std::vector<uint8_t>* image);
    int rc;
  };
  const Case cases[] = {
      {"no $FILE_NAME anywhere",
       [](const Layout& l, const NtfsVolume*, std::vector<uint8_t>* image) {
         WriteLe32(0x40, &(*image)[l.entryAt]);
         WriteLe32(0x40, &(*image)[l.nameTypeAt]);
       },
       ERR_DECODE_FAILED},
      {"the list names a $FILE_NAME that record 16 lacks",
       [](const Layout& l, const NtfsVolume*, std::vector<uint8_t>* image) { WriteLe32(0x40, &(*image)[l.nameTypeAt]); },
       ERR_DECODE_FAILED},
      {"no list and no name",
       [](const Layout& l, const NtfsVolume*, std::vector<uint8_t>* image) { WriteLe32(0x40, &(*image)[l.listTypeAt]); },
       ERR_DECODE_FAILED},
      {"a $FILE_NAME of another name",
       [](const Layout& l, const NtfsVolume*, std::vector<uint8_t>* image) { (*image)[l.nameLastCharAt] = 'U'; },
       ERR_DECODE_FAILED},
      {"record 16 names record 5 as its base",
       [](const Layout& l, const NtfsVolume*, std::vector<uint8_t>* image) { (*image)[l.baseAt] = 5; },
       ERR_DECODE_FAILED},
      {"record 16 not in use",
       [](const Layout& l, const NtfsVolume*, std::vector<uint8_t>* image) {
         WriteLe16(ReadLe16(&(*image)[l.flagsAt]) & ~NTFS_REC_IN_USE, &(*image)[l.flagsAt]);
       },
       ERR_DECODE_FAILED},
      {"the name's record moved past the first $DATA piece",
       [](const Layout& l, const NtfsVolume* v, std::vector<uint8_t>* image) {
         CopyRawRecord(v, image, kNameRecord, l.farRecord);
         WriteLe32(uint32_t(l.farRecord), &(*image)[l.entryAt + 0x10]);
       },
       ERR_DECODE_FAILED},
      {"the name's record moved to a free record of the first piece",
       [](const Layout& l, const NtfsVolume* v, std::vector<uint8_t>* image) {
         CopyRawRecord(v, image, kNameRecord, kFreeRecord);
         WriteLe32(uint32_t(kFreeRecord), &(*image)[l.entryAt + 0x10]);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> copy = image_;
    c.change(l, &clean.volume, &copy);
    Mounted m(copy, "changed");
    EXPECT_EQ(m.rc, c.rc);
    if (m.rc != 0) {
      EXPECT_EQ(m.volume.mftRuns, nullptr);
      continue;
    }
    std::vector<NtfsDirectoryEntry> root;
    EXPECT_EQ(ListAll(&m.volume, NTFS_ROOT_RECORD, &root), 0);
  }
}
