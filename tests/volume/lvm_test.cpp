// LVM2: the checksum, the metadata tokenizer and parser, and physical volumes on
// byte-built disks (the partition map reads them through partitions of type 0x8E).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/host_file.h"
#include "support/memory.h"
#include "support/test_seams.h"
#include "tests/volume/volume_test_disk.h"
#include "volume/lvm_checksum.h"
#include "volume/lvm_metadata.h"
#include "volume/lvm_physical_volume.h"
#include "volume/partition_map.h"

namespace {

// View wraps a string's bytes without copying, so the string must outlive the view. Str copies a
// view back into a std::string so it can be compared with EXPECT_EQ.
TextView View(const std::string& s) { return MakeTextView(s.data(), uint32_t(s.size())); }
std::string Str(TextView v) { return std::string(v.data, v.length); }

// When started at all ones and inverted afterwards, LvmChecksum must give the standard CRC-32
// check value for "123456789". The inversion is therefore left to the caller. A zero-length input
// with a null pointer must return the seed unchanged.
TEST(LvmChecksum, IsCrc32WithoutTheFinalInversion) {
  const char* check = "123456789";
  // Started at all ones and inverted at the end it is the ordinary CRC-32.
  EXPECT_EQ(0xCBF43926u, LvmChecksum(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(check), 9) ^ 0xFFFFFFFFu);
  EXPECT_EQ(LVM2_INITIAL_CRC, LvmChecksum(LVM2_INITIAL_CRC, nullptr, 0));
}

// Each text starts just after a key. Quoted values come back without their quotes, with escapes
// left as written. Lists come back as the bytes between the brackets, blanks and newlines
// included. A bare '=' at the end of the text is an empty bare value. The refused forms are: no
// '=', a second '=', an unclosed quote, a newline or a trailing backslash inside a quote, a
// trailing comma, items without a comma between them, an unclosed list, a quote inside a bare
// value, and a '}' where a value belongs.
TEST(LvmTokenizer, ScanValue) {
  struct Case {
    const char* text;
    bool ok;
    LvmValueKind kind;
    const char* value;
  } cases[] = {
      {"= \"abc\" rest", true, LVM_VALUE_QUOTED, "abc"},
      {" =\t42\n", true, LVM_VALUE_BARE, "42"},
      {"= -1 # comment", true, LVM_VALUE_BARE, "-1"},
      {"= # comment\n 5", true, LVM_VALUE_BARE, "5"},
      {"=", true, LVM_VALUE_BARE, ""},
      {"= []", true, LVM_VALUE_LIST, ""},
      {"= [ ]", true, LVM_VALUE_LIST, " "},
      {"= [\"a\", \"b\"]", true, LVM_VALUE_LIST, "\"a\", \"b\""},
      {"= [\n\"pv0\", 0\n]", true, LVM_VALUE_LIST, "\n\"pv0\", 0\n"},
      {"= [a,b]", true, LVM_VALUE_LIST, "a,b"},
      {"= \"a\\\"b\"", true, LVM_VALUE_QUOTED, "a\\\"b"},
      {"42", false, LVM_VALUE_BARE, ""},
      {"= = 1", false, LVM_VALUE_BARE, ""},
      {"= \"abc", false, LVM_VALUE_BARE, ""},
      {"= \"ab\ncd\"", false, LVM_VALUE_BARE, ""},
      {"= \"ab\\", false, LVM_VALUE_BARE, ""},
      {"= [\"a\",]", false, LVM_VALUE_BARE, ""},
      {"= [\"a\" \"b\"]", false, LVM_VALUE_BARE, ""},
      {"= [", false, LVM_VALUE_BARE, ""},
      {"= [\"a\"", false, LVM_VALUE_BARE, ""},
      {"= ab\"c", false, LVM_VALUE_BARE, ""},
      {"= }", false, LVM_VALUE_BARE, ""},
  };
  // For a case that must fail, only the return value is compared. Kind and value are checked on
  // success only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    TextView t = View(text);
    TextView value = {nullptr, 0};
    LvmValueKind kind = LVM_VALUE_BARE;
    ASSERT_EQ(c.ok, LvmScanValue(&t, &value, &kind));
    if (!c.ok) continue;
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.value, Str(value));
  }
}

// The identifier is taken up to the first character outside letters, digits and "-._+", and the
// scan leaves the remainder in t. At a '{' the name comes back empty.
TEST(LvmTokenizer, IdentifiersTakeTheWholeNameAlphabet) {
  std::string text = "debian-vg.x+1_2 {";
  TextView t = View(text), name;
  LvmScanIdentifier(&t, &name);
  EXPECT_EQ("debian-vg.x+1_2", Str(name));
  EXPECT_EQ(" {", Str(t));
  std::string brace = "{";
  t = View(brace);
  LvmScanIdentifier(&t, &name);
  EXPECT_EQ(0u, name.length);
}

// Blanks include CR and LF, and each '#' comment is skipped through its line end. A comment with
// no line end consumes the rest of the text, leaving t empty.
TEST(LvmTokenizer, SkipBlanksStopsAtTheEndOfAComment) {
  std::string text = " \t# x = 1\r\n# y\n  z";
  TextView t = View(text);
  LvmSkipBlanks(&t);
  EXPECT_EQ("z", Str(t));
  std::string onlyComment = "# no line end";
  t = View(onlyComment);
  LvmSkipBlanks(&t);
  EXPECT_EQ(0u, t.length);
}

// Only unsigned decimal that fits in 32 bits is accepted: 4294967295 passes and one more fails. A
// sign, an empty text or trailing letters fail. v starts at 7 and is compared only when parsing
// succeeds.
TEST(LvmTokenizer, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {{"0", true, 0},           {"4294967295", true, 4294967295u}, {"4294967296", false, 0},
               {"99999999999", false, 0}, {"-1", false, 0},                 {"", false, 0},
               {"12a", false, 0},         {"+5", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string s = c.text;
    uint32_t v = 7;
    EXPECT_EQ(c.ok, LvmParseNumber(View(s), &v));
    if (c.ok) {
      EXPECT_EQ(c.value, v);
    }
  }
}

// The parser's model over text in lvm2 2.03's form.
struct Parsed {
  // The text is copied into this member before parsing and parsed from there, so any view the
  // model keeps into it stays valid for the life of the Parsed object. The model is plain MemAlloc
  // memory set up by LvmMetadataModelInit, and ok holds the parser's result.
  std::string text;
  LvmMetadataModel* model;
  bool ok;
  explicit Parsed(const std::string& t) : text(t) {
    model = static_cast<LvmMetadataModel*>(MemAlloc(sizeof(LvmMetadataModel)));
    LvmMetadataModelInit(model);
    ok = LvmParseMetadata(model, View(text));
  }
  ~Parsed() { MemFree(model); }
};

TEST(LvmMetadata, ReadsTheModelOfLvm2Text) {
  // After the volumes come the extent size (2048), pe_start (2048), pe_count (10) and the group
  // name, judging by the values read back below. Each volume is given as name, start extent and
  // extent count.
  Parsed p(LvmText({{"lv_ext", 0, 5}, {"lv_fat", 5, 4}}, 2048, 2048, 10, "vg_fixture"));
  ASSERT_TRUE(p.ok);
  const LvmMetadataModel* m = p.model;
  EXPECT_EQ(1u, m->version);
  EXPECT_EQ("Text Format Volume Group", Str(m->contents));
  EXPECT_EQ("vm", Str(m->creationHost));
  EXPECT_EQ(1797261294u, m->creationTime);
  ASSERT_EQ(1u, m->vgCount);
  const LvmVolumeGroup* vg = &m->vgs[0];
  EXPECT_EQ("vg_fixture", Str(vg->name));
  EXPECT_EQ(2048u, vg->extentSize);
  EXPECT_EQ(3u, vg->seqno);
  // The status list is kept as the raw text between its brackets, in the same form LvmScanValue
  // returns for a list.
  EXPECT_EQ("\"RESIZEABLE\", \"READ\", \"WRITE\"", Str(vg->status));
  ASSERT_EQ(1u, vg->pvCount);
  EXPECT_EQ("pv0", Str(vg->pvs[0].name));
  EXPECT_EQ(kTestPvUuidDashed, Str(vg->pvs[0].id));
  EXPECT_EQ("/dev/loop1", Str(vg->pvs[0].device));
  EXPECT_EQ(2048u, vg->pvs[0].peStart);
  EXPECT_EQ(10u, vg->pvs[0].peCount);
  ASSERT_EQ(2u, vg->lvCount);
  // Volumes keep their text order, so index 1 is lv_fat, whose one segment starts at extent 5 of
  // pv0.
  const LvmLogicalVolume* lv = &vg->lvs[1];
  EXPECT_EQ("lv_fat", Str(lv->name));
  EXPECT_TRUE(lv->readable);
  EXPECT_EQ(1u, lv->segmentCount);
  ASSERT_EQ(1u, lv->segmentsRead);
  EXPECT_EQ("segment1", Str(lv->segments[0].name));
  EXPECT_EQ("striped", Str(lv->segments[0].type));
  EXPECT_EQ(4u, lv->segments[0].extentCount);
  ASSERT_EQ(1u, lv->segments[0].stripesRead);
  EXPECT_EQ("pv0", Str(lv->segments[0].stripes[0].pvName));
  EXPECT_EQ(5u, lv->segments[0].stripes[0].startExtent);
}

// The text mixes keys the model ignores, a nested unknown section inside the group, a
// historical_logical_volumes section, and a top-level key whose value 4.5 is no number. All of
// these are skipped. Only the volume and its stripe start, 3, must come through.
TEST(LvmMetadata, SkipsKeysAndSectionsItDoesNotUse) {
  std::string text =
      "vg0 {\n id = \"x\"\n seqno = 1\n format = \"lvm2\"\n system_id = \"\"\n lock_type = \"none\"\n"
      " tags = [\"a\", \"b\"]\n allocation_policy = \"normal\"\n profile = \"p\"\n extent_size = 8\n"
      " future_block { nested { deeper = [1, 2] } x = y }\n"
      " physical_volumes {\n  pv0 {\n   id = \"" + std::string(kTestPvUuidDashed) + "\"\n   ba_start = 0\n"
      "   ba_size = 0\n   tags = []\n   device_id = \"abc\"\n   dev_size = 100\n   pe_start = 8\n   pe_count = 10\n"
      "  }\n }\n"
      " logical_volumes {\n  lv0 {\n   id = \"y\"\n   read_ahead = -1\n   allocation_policy = \"contiguous\"\n"
      "   segment_count = 1\n   segment1 {\n    start_extent = 0\n    extent_count = 2\n    type = \"striped\"\n"
      "    stripe_count = 1\n    reshape_count = 0\n    data_copies = 1\n    stripes = [\"pv0\", 3]\n   }\n  }\n }\n"
      " historical_logical_volumes {\n  old {\n   id = \"z\"\n   removal_time = 5\n  }\n }\n"
      "}\nversion = 1\nsomething_new = 4.5\n";
  Parsed p(text);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(1u, p.model->vgs[0].lvCount);
  EXPECT_TRUE(p.model->vgs[0].lvs[0].readable);
  EXPECT_EQ(3u, p.model->vgs[0].lvs[0].segments[0].stripes[0].startExtent);
}

TEST(LvmMetadata, MalformedTextFails) {
  // Every case must make the whole parse fail. These include half of a valid text, a key repeated
  // in one section, five top-level groups, a stray quoted token, a key with no value, and a
  // physical volume without pe_start.
  std::string good = LvmText({{"lv", 0, 2}});
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no version", "vg {\nextent_size = 8\n}\n"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"missing brace", "vg {\nextent_size = 8\n\nversion = 1\n"},
      {"duplicate key", "vg {\nextent_size = 8\nextent_size = 8\n}\nversion = 1\n"},
      {"no extent size", "vg {\nseqno = 1\n}\nversion = 1\n"},
      {"bad number", "vg {\nextent_size = 8x\n}\nversion = 1\n"},
      {"five groups", "a{extent_size=1}b{extent_size=1}c{extent_size=1}d{extent_size=1}e{extent_size=1}version=1"},
      {"stray token", "vg {\nextent_size = 8\n}\n\"x\"\nversion = 1\n"},
      {"key without value", "vg {\nextent_size\n}\nversion = 1\n"},
      {"pv without pe_start", "vg { extent_size = 8 physical_volumes { pv0 { id = \"a\" dev_size = 1 pe_count = 1 } } }"
                              " version = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p(c.text);
    EXPECT_FALSE(p.ok);
  }
}

// 100,000 nested sections, correctly balanced, so the refusal comes from depth alone. The parse
// must return false instead of running out of stack.
TEST(LvmMetadata, DeepNestingIsRefusedWithoutRecursingWithoutBound) {
  std::string text = "vg { extent_size = 8\n";
  for (int i = 0; i < 100000; ++i) text += "a {";
  for (int i = 0; i < 100000; ++i) text += "}";
  text += "}\nversion = 1\n";
  Parsed p(text);
  EXPECT_FALSE(p.ok);
}

// A volume this model cannot represent is marked unreadable; the text still parses.
TEST(LvmMetadata, SegmentProblemsOnlyMarkTheirVolume) {
  // Four volumes carry a fault: big has an extent count over 32 bits, many has five segments, wide
  // has five stripes, and nocount has no segment_count. Each is kept in the model, marked
  // unreadable. Only fine stays readable, and the parse as a whole succeeds.
  std::string text =
      "vg { extent_size = 8 physical_volumes { pv0 { id = \"a\" dev_size = 1 pe_start = 0 pe_count = 9 } }\n"
      "logical_volumes {\n"
      " big { segment_count = 1 segment1 { start_extent = 0 extent_count = 99999999999 type = \"striped\""
      "  stripe_count = 1 stripes = [\"pv0\", 0] } }\n"
      " many { segment_count = 5 s1 { } s2 { } s3 { } s4 { } s5 { } }\n"
      " wide { segment_count = 1 s1 { start_extent = 0 extent_count = 1 type = \"striped\" stripe_count = 5\n"
      "  stripes = [\"pv0\", 0, \"pv0\", 1, \"pv0\", 2, \"pv0\", 3, \"pv0\", 4] } }\n"
      " nocount { s1 { start_extent = 0 extent_count = 1 type = \"striped\" stripe_count = 1 stripes = [\"pv0\", 0] } }\n"
      " fine { segment_count = 1 s1 { start_extent = 0 extent_count = 1 type = \"striped\" stripe_count = 1\n"
      "  stripes = [\"pv0\", 0] } }\n"
      "} }\nversion = 1\n";
  Parsed p(text);
  ASSERT_TRUE(p.ok);
  const LvmVolumeGroup* vg = &p.model->vgs[0];
  ASSERT_EQ(5u, vg->lvCount);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_FALSE(vg->lvs[i].readable) << Str(vg->lvs[i].name);
  EXPECT_TRUE(vg->lvs[4].readable);
}

TEST(LvmMetadata, VolumesBeyondTheModelAreLeftOut) {
  // Three more volumes than the model holds, each one extent long at its own start. The first
  // LVM_MAX_LOGICAL_VOLUMES are kept, the rest are only counted in lvsLeftOut, and the parse still
  // succeeds.
  std::vector<TestLv> lvs;
  for (uint32_t i = 0; i < LVM_MAX_LOGICAL_VOLUMES + 3; ++i) lvs.push_back({"lv" + std::to_string(i), i, 1});
  Parsed p(LvmText(lvs, 8, 2048, 1000));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(LVM_MAX_LOGICAL_VOLUMES, p.model->vgs[0].lvCount);
  EXPECT_EQ(3u, p.model->vgs[0].lvsLeftOut);
}

// --- Physical volumes on disk ------------------------------------------------------------

constexpr uint32_t kPartStart = 2048;
// Sectors: 2048 + 100 × 8 = 2848. The disk is 2048 + 2848 + 100 = 4996 sectors, and the first
// extent sits at sector 4096.
constexpr uint32_t kPartSectors = 2848;  // pe_start 2048 + 100 extents of 8 sectors
constexpr uint32_t kDiskSectors = kPartStart + kPartSectors + 100;
constexpr uint32_t kFirstExtentSector = kPartStart + 2048;

// A disk with a FAT partition in slot 0 and the physical volume in slot 1.
TestDisk PvDisk(const std::string& text, const LvmPvLayout& layout = LvmPvLayout()) {
  // The first SetEntry argument is the sector of the table being written: 0 is the MBR, and later
  // tests pass an EBR's sector. Slot 0 is a FAT partition (0x06) at sector 64. Slot 1 is the type
  // 0x8E partition, whose label and metadata area are written at kPartStart with the given layout.
  TestDisk disk(kDiskSectors);
  disk.SetEntry(0, 0, 0x06, 64, 100);
  disk.SetEntry(0, 1, 0x8E, kPartStart, kPartSectors);
  WriteLvmPhysicalVolume(&disk, kPartStart, text, layout);
  return disk;
}

// Saves the disk to a temporary file and reads the map in two passes. A counting pass with null
// rows comes first, then a fill pass with one spare row, which must fill the counted number. Type,
// start and count are copied out. The fill pass's result is returned, and a failing count pass
// returns before anything is filled.
int ReadRows(const TestDisk& disk, std::vector<Row>* out) {
  std::string path = disk.Save(TestFileName(".img"));
  OpenImage image;
  EXPECT_EQ(0, image.Open(path, disk.Sectors()));
  uint32_t counted = 0;
  int rc = ReadPartitionTable(image.get(), 0, 256, &counted, nullptr);
  if (rc != 0) return rc;
  std::vector<PartitionEntry> rows(counted + 1);
  uint32_t filled = 0;
  rc = ReadPartitionTable(image.get(), 0, 256, &filled, rows.data());
  EXPECT_EQ(counted, filled);
  out->clear();
  for (uint32_t i = 0; i < filled; ++i) out->push_back({rows[i].type, rows[i].start, rows[i].count});
  return rc;
}

// The row expected when a type 0x8E partition is not read as LVM: the whole partition, unchanged.
const Row kFatRow = {0x06, 64, 100};
const Row kPlainPvRow = {0x8E, kPartStart, kPartSectors};

// A logical volume's row has type 0 and is placed through extents of 8 sectors. For example,
// LvRow(10, 5) is {0, 4096 + 80, 40} = {0, 4176, 40}.
Row LvRow(uint32_t startExtent, uint32_t extents) { return {0, kFirstExtentSector + 8 * startExtent, 8 * extents}; }

// The PV's partition row is replaced by its volumes. They are listed in text order, not by start,
// so lv_b at extent 10 comes before lv_a at extent 0.
TEST(LvmPv, LinearVolumesBecomeRowsInTextOrder) {
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(PvDisk(LvmText({{"lv_b", 10, 5}, {"lv_a", 0, 4}})), &rows));
  EXPECT_EQ((std::vector<Row>{kFatRow, LvRow(10, 5), LvRow(0, 4)}), rows);
}

TEST(LvmPv, NamesWithDashesDotsAndPlusesAreRead) {
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(PvDisk(LvmText({{"root.fs+1", 0, 4}, {"swap_1-x", 4, 2}}, 8, 2048, 100, "debian-vg")), &rows));
  EXPECT_EQ((std::vector<Row>{kFatRow, LvRow(0, 4), LvRow(4, 2)}), rows);
}

// With no logical volume, the partition gives no row at all, not a plain row.
TEST(LvmPv, NoLogicalVolumeGivesNoRow) {
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(PvDisk(LvmText({})), &rows));
  EXPECT_EQ((std::vector<Row>{kFatRow}), rows);
}

// The label is written at partition sectors 0, 1 and 3, and its field naming its own sector is set
// to match each time.
TEST(LvmPv, LabelInAnyOfTheFirstFourSectors) {
  for (uint32_t sector : {0u, 1u, 3u}) {
    SCOPED_TRACE(sector);
    LvmPvLayout layout;
    layout.labelSector = layout.labelSectorField = sector;
    std::vector<Row> rows;
    ASSERT_EQ(0, ReadRows(PvDisk(LvmText({{"lv", 1, 2}}), layout), &rows));
    EXPECT_EQ((std::vector<Row>{kFatRow, LvRow(1, 2)}), rows);
  }
}

// A 6000-byte comment line makes the text longer than 2048 bytes.
TEST(LvmPv, MetadataTextLongerThan2048BytesIsRead) {
  std::string text = LvmText({{"lv", 2, 3}}) + "# " + std::string(6000, 'x') + "\n";
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(PvDisk(text), &rows));
  EXPECT_EQ((std::vector<Row>{kFatRow, LvRow(2, 3)}), rows);
}

// The current text may start near the end of the area's ring buffer and continue just
// after the area header.
TEST(LvmPv, TextWrappingAroundTheRingBufferIsRead) {
  std::string text = LvmText({{"lv", 2, 3}, {"lv2", 7, 1}});
  // A tail of 1 and of 300 bytes splits the text across the ring buffer's end. A tail of the whole
  // text size ends it exactly at the area end, so nothing wraps.
  for (uint64_t tail : {uint64_t(1), uint64_t(300), uint64_t(text.size())}) {
    SCOPED_TRACE(tail);
    LvmPvLayout layout;
    // The metadata area is 8192 bytes, so textOffset counts back from there.
    layout.mdaSize = 8192;
    layout.textOffset = layout.mdaSize - tail;  // `tail` bytes before the end, the rest wraps
    std::vector<Row> rows;
    ASSERT_EQ(0, ReadRows(PvDisk(text, layout), &rows));
    EXPECT_EQ((std::vector<Row>{kFatRow, LvRow(2, 3), LvRow(7, 1)}), rows);
  }
}

// The recorded size equals the text's length, so the counted bytes hold no NUL, and the parse must
// still take the text to its last byte.
TEST(LvmPv, TextWithoutNulIsParsedWhole) {
  std::string text = LvmText({{"lv", 2, 3}});
  LvmPvLayout layout;
  layout.textSizeOverride = text.size();
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(PvDisk(text, layout), &rows));
  EXPECT_EQ((std::vector<Row>{kFatRow, LvRow(2, 3)}), rows);
}

// A volume the program cannot represent is absent; the others stay.
TEST(LvmPv, UnrepresentableVolumesAreAbsent) {
  // Each body is placed inside a volume lv_bad put in before lv_good. The only rows expected are
  // the FAT row and lv_good's row. In "extents beyond the physical volume", stripe start 50 plus
  // 51 extents ends at extent 101, past the 100 extents the partition is sized for.
  struct Case {
    const char* what;
    std::string segments;  // body of the logical volume after its id
  } cases[] = {
      {"two segments",
       "segment_count = 2\nsegment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"striped\"\nstripe_count = 1\n"
       "stripes = [\"pv0\", 50]\n}\nsegment2 {\nstart_extent = 1\nextent_count = 1\ntype = \"striped\"\n"
       "stripe_count = 1\nstripes = [\"pv0\", 60]\n}\n"},
      {"two stripes",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 2\n"
       "stripe_size = 128\nstripes = [\n\"pv0\", 50,\n\"pv0\", 60\n]\n}\n"},
      {"thin type",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"thin\"\nthin_pool = \"pool\"\n"
       "transaction_id = 1\ndevice_id = 1\n}\n"},
      {"raid1 type",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"raid1\"\ndevice_count = 2\n"
       "region_size = 1024\nraids = [\n\"a_rmeta_0\", \"a_rimage_0\",\n\"a_rmeta_1\", \"a_rimage_1\"\n]\n}\n"},
      {"other physical volume",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 1\n"
       "stripes = [\"pv1\", 50]\n}\n"},
      {"segment not at extent 0",
       "segment_count = 1\nsegment1 {\nstart_extent = 1\nextent_count = 2\ntype = \"striped\"\nstripe_count = 1\n"
       "stripes = [\"pv0\", 50]\n}\n"},
      {"extent count beyond 32 bits",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 8589934592\ntype = \"striped\"\n"
       "stripe_count = 1\nstripes = [\"pv0\", 50]\n}\n"},
      {"extents beyond the physical volume",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 51\ntype = \"striped\"\nstripe_count = 1\n"
       "stripes = [\"pv0\", 50]\n}\n"},
      {"no extents",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 0\ntype = \"striped\"\nstripe_count = 1\n"
       "stripes = [\"pv0\", 50]\n}\n"},
      {"no stripes key",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 1\n}\n"},
      {"stripes not a list",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 1\n"
       "stripes = \"pv0\"\n}\n"},
      {"stripe start not a number",
       "segment_count = 1\nsegment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 1\n"
       "stripes = [\"pv0\", \"x\"]\n}\n"},
      {"no segment count",
       "segment1 {\nstart_extent = 0\nextent_count = 2\ntype = \"striped\"\nstripe_count = 1\n"
       "stripes = [\"pv0\", 50]\n}\n"},
      {"no segments", "segment_count = 1\n"},
  };
  std::string good = LvmText({{"lv_good", 0, 4}});
  // The bad volume goes just before "\nlv_good {", so it sits beside lv_good in the same
  // logical_volumes section. The ASSERT stops the test if the helper's text has no such line.
  size_t insertAt = good.find("\nlv_good {");
  ASSERT_NE(std::string::npos, insertAt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = good;
    text.insert(insertAt, "\nlv_bad {\nid = \"x\"\nstatus = [\"READ\"]\nflags = []\n" + c.segments + "}\n");
    std::vector<Row> rows;
    ASSERT_EQ(0, ReadRows(PvDisk(text), &rows));
    EXPECT_EQ((std::vector<Row>{kFatRow, LvRow(0, 4)}), rows);
  }
}

TEST(LvmPv, VolumeBeyond32BitSectorsIsAbsent) {
  // pe_start 4294967000 puts the volume at 2048 + 4294967000 = 4294969048, past the largest 32-bit
  // sector of 4294967295.
  std::vector<Row> rows;
  std::string text = LvmText({{"lv_far", 0, 4}}, 8, 4294967000u, 100);
  ASSERT_EQ(0, ReadRows(PvDisk(text), &rows));
  EXPECT_EQ((std::vector<Row>{kFatRow}), rows);
}

// Whatever makes the physical volume unreadable, its partition stays as one plain row
// and the disk's other partitions are listed.
TEST(LvmPv, UnreadableVolumeBecomesOnePlainRow) {
  // Each case resets l, so exactly one layout field or one edit to the text differs from the
  // default. Among them are a PV header at 2000 bytes that crosses the bytes read, text offsets of
  // 0, of 100 (inside the area header) and at the area end, a text size of mdaSize - 511, and a
  // lead byte 0xC3 followed by the non-continuation byte 0x28 as invalid UTF-8. The added pv1 goes
  // in just after the first brace of the first "}\n}\n".
  std::string good = LvmText({{"lv", 0, 4}});
  struct Case {
    const char* what;
    std::string text;
    LvmPvLayout layout;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, std::string text, LvmPvLayout layout) { cases.push_back({what, text, layout}); };
  LvmPvLayout l;
  l = LvmPvLayout(); l.labelSectorField = 0; add("label names another sector", good, l);
  l = LvmPvLayout(); l.badLabelChecksum = true; add("label checksum", good, l);
  l = LvmPvLayout(); l.badMdaChecksum = true; add("area header checksum", good, l);
  l = LvmPvLayout(); l.secondMetadataArea = true; add("second metadata area", good, l);
  l = LvmPvLayout(); l.pvHeaderOffset = 0xFFFFFF00u; add("PV header outside the label sectors", good, l);
  l = LvmPvLayout(); l.pvHeaderOffset = 2000; add("PV header crossing the bytes read", good, l);
  l = LvmPvLayout(); l.textOffset = 0; add("text offset 0", good, l);
  l = LvmPvLayout(); l.textOffset = 100; add("text inside the area header", good, l);
  l = LvmPvLayout(); l.textOffset = l.mdaSize; add("text offset at the area end", good, l);
  l = LvmPvLayout(); l.textSizeOverride = l.mdaSize - 511; add("text larger than the ring buffer", good, l);
  l = LvmPvLayout(); l.textSizeOverride = uint64_t(1) << 40; add("text size beyond 32 bits", good, l);
  l = LvmPvLayout(); l.mdaOffset = uint64_t(1) << 40; add("metadata area past the image", good, l);
  l = LvmPvLayout(); l.mdaOffset = ~uint64_t(0) - 100; add("metadata area offset wrapping", good, l);
  l = LvmPvLayout(); add("syntax error", good.substr(0, good.size() - 40) + "{{{", l);
  l = LvmPvLayout(); add("invalid UTF-8", good + "# \xC3\x28\n", l);
  std::string otherId = good;
  // The first 6 characters of the PV id in the text are overwritten, so the id differs within the
  // characters that are compared.
  otherId.replace(otherId.find(kTestPvUuidDashed), 6, "ZZZZZZ");
  add("PV id of another volume", otherId, LvmPvLayout());
  std::string twoVgs = good;
  twoVgs.insert(0, "other_vg {\nextent_size = 8\n}\n");
  add("two volume groups", twoVgs, LvmPvLayout());
  std::string twoPvs = good;
  twoPvs.insert(twoPvs.find("}\n}\n") + 2, "pv1 {\nid = \"x\"\ndev_size = 1\npe_start = 1\npe_count = 1\n}\n");
  add("two physical volumes", twoPvs, LvmPvLayout());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Row> rows;
    ASSERT_EQ(0, ReadRows(PvDisk(c.text, c.layout), &rows));
    EXPECT_EQ((std::vector<Row>{kFatRow, kPlainPvRow}), rows);
  }
}

TEST(LvmPv, NoLabelAtAllIsAPlainRowToo) {
  // The type 0x8E partition gets no label at all and still gives exactly one plain row.
  TestDisk disk(kDiskSectors);
  disk.SetEntry(0, 0, 0x8E, kPartStart, kPartSectors);
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  EXPECT_EQ((std::vector<Row>{kPlainPvRow}), rows);
}

// Only the first 16 characters of the UUID are compared with the PV id.
TEST(LvmPv, PvIdComparesTheFirstSixteenUuidCharacters) {
  // The text is edited only past the compared part of the UUID, so the volume must still be found.
  std::string text = LvmText({{"lv", 0, 4}});
  size_t at = text.find(kTestPvUuidDashed);
  text.replace(at + 19, 4, "zzzz");  // after the 16 compared characters
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(PvDisk(text), &rows));
  EXPECT_EQ((std::vector<Row>{kFatRow, LvRow(0, 4)}), rows);
}

// A physical volume inside an extended chain is read at its EBR's sector + start.
TEST(LvmPv, InsideAnExtendedChain) {
  // The extended partition (0x05) starts at sector 1000 and runs to the disk end. Its EBR entry
  // starts 1048 sectors further on, 2048 in all, where the physical volume is written. The
  // container gives no row, only the logical volume does.
  TestDisk disk(kDiskSectors);
  disk.SetEntry(0, 0, 0x05, 1000, kDiskSectors - 1000);
  disk.SetEntry(1000, 0, 0x8E, kPartStart - 1000, kPartSectors);
  WriteLvmPhysicalVolume(&disk, kPartStart, LvmText({{"lv", 3, 2}}));
  std::vector<Row> rows;
  ASSERT_EQ(0, ReadRows(disk, &rows));
  EXPECT_EQ((std::vector<Row>{LvRow(3, 2)}), rows);
}

// Host failures are not "unreadable volumes": they fail the map.
TEST(LvmPv, HostReadFailureAndMemoryExhaustionArePassedUp) {
  // A positive g_readAtFailAfter makes a later read fail, and the counter having reached 0 is
  // taken as the hook having fired. n grows until a whole counting pass runs without firing it,
  // and that pass must succeed with 2 rows. Every pass in which it fired must return
  // ERR_READ_FAILED, not fall back to a plain row. The second loop does the same with allocations
  // and ERR_NO_MEMORY.
  std::string path = PvDisk(LvmText({{"lv", 0, 4}})).Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, kDiskSectors));
  bool sawReadFailure = false;
  for (int n = 1; n < 20; ++n) {
    uint32_t count = 0;
    g_readAtFailAfter = n;
    int rc = ReadPartitionTable(image.get(), 0, 256, &count, nullptr);
    bool hookFired = g_readAtFailAfter == 0;
    g_readAtFailAfter = 0;
    if (!hookFired) {
      ASSERT_EQ(0, rc);
      EXPECT_EQ(2u, count);
      break;
    }
    EXPECT_EQ(ERR_READ_FAILED, rc) << n;
    sawReadFailure = true;
  }
  EXPECT_TRUE(sawReadFailure);
  for (int n = 1; n < 20; ++n) {
    uint32_t count = 0;
    g_memAllocFailAfter = n;
    int rc = ReadPartitionTable(image.get(), 0, 256, &count, nullptr);
    bool hookFired = g_memAllocFailAfter == 0;
    g_memAllocFailAfter = 0;
    if (!hookFired) {
      ASSERT_EQ(0, rc);
      EXPECT_EQ(2u, count);
      break;
    }
    EXPECT_EQ(ERR_NO_MEMORY, rc) << n;
  }
}

TEST(LvmPv, DirectReadContinuesTheRowCount) {
  // Three volumes, each one extent long, are read directly at the partition start.
  std::string path = PvDisk(LvmText({{"a", 0, 1}, {"b", 1, 1}, {"c", 2, 1}})).Save(TestFileName(".img"));
  OpenImage image;
  ASSERT_EQ(0, image.Open(path, kDiskSectors));
  PartitionEntry rows[4] = {};
  // count starts at 2, as if two rows were already filled, so the reader writes from rows[2]. With
  // a maximum of 4, only a and b fit, and c is dropped. rows[0] stays zero.
  uint32_t count = 2;
  ASSERT_EQ(0, LvmReadPhysicalVolume(image.get(), kPartStart, 4, &count, rows));
  EXPECT_EQ(4u, count);  // the maximum ends the reader with success
  EXPECT_EQ(0u, rows[0].start);
  EXPECT_EQ(kFirstExtentSector, rows[2].start);
  EXPECT_EQ(kFirstExtentSector + 8, rows[3].start);
}

}  // namespace
