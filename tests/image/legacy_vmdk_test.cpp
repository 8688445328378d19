// The older sparse VMDK reader (types 1 to 4), opened by explicit type:
// its stricter header and descriptor rules, split sets, children, and
// damaged forms.
#include <algorithm>
#include <functional>

#include "image/legacy_vmdk_descriptor.h"
#include "image/legacy_vmdk_image.h"
#include "support/test_seams.h"
#include "tests/image/vmdk_test_util.h"

namespace {

// Writes the string's bytes unchanged (no terminator added) as a scratch file and returns the path
// that WriteScratchFile reports, so plain-text descriptors for split sets can be placed beside
// their extents.
std::string PutText(const std::string& name, const std::string& text) {
  return WriteScratchFile(name, Bytes(text.begin(), text.end()));
}

// The ddb keys that end every base descriptor; heads 4 and sectors 17 are what the geometry checks
// in the monolithic test expect, and the monolithic open refuses other adapter or hardware-version
// values (see the name and type checks).
const char kDdb[] =
    "ddb.virtualHWVersion = \"4\"\nddb.geometry.cylinders = \"2\"\nddb.geometry.heads = \"4\"\n"
    "ddb.geometry.sectors = \"17\"\nddb.adapterType = \"ide\"\n";

// Base descriptor in the key order version, CID, parentCID, createType, extent lines, ddb keys.
// Its first two lines, "# Disk DescriptorFile\n" (22 bytes) and "version=1\n" (10 bytes), are
// exactly 32 bytes, which the descriptor-rules case that rewrites the version line relies on with
// substr(32).
std::string LegacyBase(const std::string& createType, const std::string& extents) {
  return "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\ncreateType=\"" + createType + "\"\n" +
         extents + kDdb;
}

// Child descriptor: no ddb keys at all and a parentFileNameHint line after createType; a child
// opened from it takes its geometry from the parent it names.
std::string LegacyChild(const std::string& createType, const std::string& extents, const std::string& parent) {
  return "version=1\nCID=1\nparentCID=2\ncreateType=\"" + createType + "\"\nparentFileNameHint=\"" + parent + "\"\n" +
         extents;
}

// Clears allTables, so a grain table that holds no grain may be left out of the built file; the
// monolithic test reads such a table's whole span back as zeros.
SparseExtentSpec LegacySpec(uint32_t capacity, const std::string& descriptor) {
  SparseExtentSpec s;
  s.capacity = capacity;
  s.descriptor = descriptor;
  s.allTables = false;
  return s;
}

// Forces the given type on the open instead of letting detection choose, and hands back the open's
// error code unchanged so each case can compare it exactly.
int OpenAsType(const std::string& path, int32_t type, Image* img) {
  return ImageOpenAs(img->h, path.c_str(), true, type);
}

}  // namespace

// Grains are 65536 bytes (128 sectors); 133120 sectors make 1040 grains, and with 512 grains per
// table that is three tables: 0-511, 512-1023 and 1024-1039.
TEST(LegacyVmdk, MonolithicDiskReadsBack) {
  // Three tables; the extent line names the file itself, in other letter
  // case. Table 1 does not exist (directory entry 0 in both copies).
  const uint32_t capacity = 2 * 65536 + 2048;
  // The extent name differs from the file name only in letter case, and the open still accepts it,
  // so the name comparison ignores case.
  SparseExtentSpec s = LegacySpec(capacity, LegacyBase("monolithicSparse", "RW 133120 SPARSE \"LEGACY-ONE.vmdk\"\n"));
  s.grains[0] = PatternGrain(1);
  s.grains[1030] = PatternGrain(2);  // in table 2
  std::string path = WriteScratchFile("legacy-one.vmdk", BuildSparseExtent(s));
  Image img;
  ASSERT_EQ(OpenAsType(path, IMG_LEGACY_VMDK_MONOLITHIC, &img), 0);
  EXPECT_EQ(img.h->type, IMG_LEGACY_VMDK_MONOLITHIC);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, capacity);
  EXPECT_EQ(g.heads, 4u);
  EXPECT_EQ(g.sectorsPerTrack, 17u);
  Bytes buf(1u << 20), zeros(buf.size(), 0);
  // 65536 + 1000 bytes: all of grain 0, then the first 1000 bytes of grain 1, which was never
  // written and must read as zeros.
  ASSERT_EQ(ImageRead(img.h, 0, 65536 + 1000, buf.data()), 0);
  EXPECT_EQ(memcmp(buf.data(), s.grains[0].data(), 65536), 0);
  EXPECT_EQ(memcmp(buf.data() + 65536, zeros.data(), 1000), 0);
  // 32 MiB is byte 512 * 65536, the first byte covered by table 1.
  ASSERT_EQ(ImageRead(img.h, 32u << 20, 1u << 20, buf.data()), 0);  // all of it in the missing table's span
  EXPECT_TRUE(buf == zeros);
  // Grain 1030 starts at byte 1030 * 65536; the read starts 100 bytes early and ends 100 bytes
  // late, so it also touches the unwritten grains 1029 and 1031.
  const uint64_t grain = 1030ull * 65536;
  ASSERT_EQ(ImageRead(img.h, grain - 100, 65536 + 200, buf.data()), 0);
  EXPECT_EQ(memcmp(buf.data(), zeros.data(), 100), 0);
  EXPECT_EQ(memcmp(buf.data() + 100, s.grains[1030].data(), 65536), 0);
  EXPECT_EQ(memcmp(buf.data() + 100 + 65536, zeros.data(), 100), 0);
  // The last sector of the disk must still read; one byte past it must not.
  ASSERT_EQ(ImageRead(img.h, uint64_t(capacity) * 512 - 512, 512, buf.data()), 0);
  uint8_t b;
  EXPECT_EQ(ImageRead(img.h, uint64_t(capacity) * 512, 1, &b), ERR_OUT_OF_RANGE);
  // Detection never chooses the older types (the VMDK reader wants every
  // grain table present, so nothing takes this file).
  Image detected;
  // Detection reports ERR_OUT_OF_RANGE and leaves the handle empty, meaning no reader took the
  // file.
  EXPECT_EQ(ImageOpen(detected.h, path.c_str(), true), ERR_OUT_OF_RANGE);
  EXPECT_EQ(detected.h->type, IMG_NONE);
}

TEST(LegacyVmdk, StricterHeaderRules) {
  struct Case {
    const char* why;
    std::function<void(SparseExtentSpec&)> change;
    int expected;
  };
  const std::string d = LegacyBase("monolithicSparse", "RW 2048 SPARSE \"rules.vmdk\"\n");
  // Every case starts from the same valid spec and changes one header field, so the error can only
  // come from that field; the first case shows the unchanged file opens.
  const Case cases[] = {
      {"as built", [](SparseExtentSpec&) {}, 0},
      {"version 3", [](SparseExtentSpec& s) { s.version = 3; }, ERR_BAD_FORMAT},
      {"flags 1", [](SparseExtentSpec& s) { s.flags = 1; }, ERR_BAD_FORMAT},
      {"grain size 256", [](SparseExtentSpec& s) { s.grainSectors = 256; }, ERR_BAD_FORMAT},
      {"compressed", [](SparseExtentSpec& s) { s.compressed = true; }, ERR_BAD_FORMAT},
      {"one directory only", [](SparseExtentSpec& s) { s.redundant = false; }, ERR_BAD_FORMAT},
      {"capacity 2^28", [](SparseExtentSpec& s) { s.capacity = 268435456; }, ERR_BAD_FORMAT},  // the line says 2048
  };
  for (const Case& c : cases) {
    // A fresh spec on each pass keeps one case's change from carrying into the next; grain 3 makes
    // sure one table and one grain exist.
    SparseExtentSpec s = LegacySpec(2048, d);
    s.grains[3] = PatternGrain(3);
    c.change(s);
    Image img;
    // Every case reuses the name rules.vmdk, so the descriptor's extent name always matches the
    // file and only the changed field can cause a refusal.
    EXPECT_EQ(OpenAsType(WriteScratchFile("rules.vmdk", BuildSparseExtent(s)), IMG_LEGACY_VMDK_MONOLITHIC, &img),
              c.expected)
        << c.why;
  }
  // The largest capacity: 4,096 directory entries.
  SparseExtentSpec big = LegacySpec(268435456, LegacyBase("monolithicSparse", "RW 268435456 SPARSE \"big.vmdk\"\n"));
  big.grains[2097151] = PatternGrain(4);  // the very last grain
  Image img;
  ASSERT_EQ(OpenAsType(WriteScratchFile("big.vmdk", BuildSparseExtent(big)), IMG_LEGACY_VMDK_MONOLITHIC, &img), 0);
  Bytes tail(65536);
  // The read starts at 2^28 * 512 - 65536, exactly the first byte of grain 2097151.
  ASSERT_EQ(ImageRead(img.h, 268435456ull * 512 - 65536, 65536, tail.data()), 0);
  EXPECT_TRUE(tail == big.grains[2097151]);
  // Closed here because the same Image is reused for the next open.
  ImageClose(img.h);
  // One sector more than 2^28 is refused, so 2^28 is the largest capacity accepted.
  SparseExtentSpec over = LegacySpec(268435457, LegacyBase("monolithicSparse", "RW 268435457 SPARSE \"over.vmdk\"\n"));
  EXPECT_EQ(OpenAsType(WriteScratchFile("over.vmdk", BuildSparseExtent(over)), IMG_LEGACY_VMDK_MONOLITHIC, &img),
            ERR_BAD_FORMAT);

  // Twin directories that disagree in one entry; a table only one names.
  SparseExtentLayout L;
  SparseExtentSpec s = LegacySpec(2048, d);
  s.grains[3] = PatternGrain(3);
  // L receives where the builder put the directory and tables, so the edits below can hit exact
  // bytes.
  Bytes good = BuildSparseExtent(s, &L);
  Bytes b = good;
  // Writes the value 1 into the 32-bit entry at index 5 of the table at L.tableSectors[0]; the
  // open must refuse the file with that one change.
  PutLe32(b, size_t(L.tableSectors[0]) * 512 + 5 * 4, 1);
  EXPECT_EQ(OpenAsType(WriteScratchFile("rules.vmdk", b), IMG_LEGACY_VMDK_MONOLITHIC, &img), ERR_BAD_FORMAT);
  b = good;
  // Zeroes the first entry of the directory at L.directorySector, so that directory no longer
  // matches its twin.
  PutLe32(b, size_t(L.directorySector) * 512, 0);
  EXPECT_EQ(OpenAsType(WriteScratchFile("rules.vmdk", b), IMG_LEGACY_VMDK_MONOLITHIC, &img), ERR_BAD_FORMAT);
  b = good;
  // One byte more than the built layout is enough for the file to be refused.
  b.push_back(0);
  EXPECT_EQ(OpenAsType(WriteScratchFile("rules.vmdk", b), IMG_LEGACY_VMDK_MONOLITHIC, &img), ERR_BAD_FORMAT);
  b = good;
  b.resize(1200);  // the descriptor cannot even be read whole
  EXPECT_EQ(OpenAsType(WriteScratchFile("rules.vmdk", b), IMG_LEGACY_VMDK_MONOLITHIC, &img), ERR_READ_FAILED);
}

TEST(LegacyVmdk, DescriptorRules) {
  struct Case {
    const char* why;
    std::string text;
    bool ok;
  };
  const std::string ext = "RW 10 SPARSE \"a.vmdk\"\n";
  std::string crlf;
  // The same descriptor with every LF turned into CR LF; the parser refuses it.
  for (char c : LegacyBase("monolithicSparse", ext)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string manyLines = LegacyBase("monolithicSparse", ext);
  while (std::count(manyLines.begin(), manyLines.end(), '\n') < 33) manyLines = "#\n" + manyLines;
  const Case cases[] = {
      {"as written", LegacyBase("monolithicSparse", ext), true},
      {"space before version's '='", "version =1\n" + LegacyBase("monolithicSparse", ext).substr(32), false},
      {"version 2", "version=2\nCID=1\nparentCID=2\ncreateType=\"x\"\n" + ext + kDdb, false},
      {"key in other case", "version=1\ncid=1\nparentCID=2\ncreateType=\"x\"\n" + ext + kDdb, false},
      {"CR LF line ends", crlf, false},
      {"second CID", LegacyBase("monolithicSparse", ext) + "CID=3\n", false},
      {"unquoted createType", "version=1\nCID=1\nparentCID=2\ncreateType=x\n" + ext + kDdb, false},
      {"access RDONLY", LegacyBase("monolithicSparse", "RDONLY 10 SPARSE \"a\"\n"), false},
      {"type FLAT", LegacyBase("monolithicSparse", "RW 10 FLAT \"a\"\n"), false},
      {"name without closing quote", LegacyBase("monolithicSparse", "RW 10 SPARSE \"a\n"), false},
      {"token of 256 bytes", LegacyBase("monolithicSparse", "RW " + std::string(256, '1') + " SPARSE \"a\"\n"), false},
      {"33 lines", manyLines, false},
  };
  for (const Case& c : cases) {
    // 1025 zero bytes with at most 1024 copied in, so the parser always sees a terminator at index
    // 1024 at the latest, even for the longer cases.
    std::vector<char> text(1025, 0);
    memcpy(text.data(), c.text.data(), std::min<size_t>(c.text.size(), 1024));
    LegacyVmdkDescriptor d;
    LegacyVmdkDescriptorInit(&d);
    EXPECT_EQ(LegacyVmdkParseDescriptor(&d, text.data()), c.ok) << c.why;
  }
  // The parse points into the text; names run to the closing quote.
  std::string t = LegacyBase("monolithicSparse", "  RW 77 SPARSE \"  a b.vmdk\" trailing\n");
  std::vector<char> text(t.begin(), t.end());
  // The parsed record keeps pointers into this buffer, so it must be terminated and must stay
  // alive while d is read.
  text.push_back(0);
  LegacyVmdkDescriptor d;
  LegacyVmdkDescriptorInit(&d);
  ASSERT_TRUE(LegacyVmdkParseDescriptor(&d, text.data()));
  ASSERT_EQ(d.extentCount, 1u);
  EXPECT_EQ(d.sizes[0], 77u);
  // The two blanks after the opening quote are dropped, the inner blank is kept, and " trailing"
  // after the closing quote is ignored.
  EXPECT_STREQ(d.names[0], "a b.vmdk");
  EXPECT_STREQ(d.createType, "monolithicSparse");
  EXPECT_STREQ(d.cid, "fffffffe");
  EXPECT_EQ(d.virtualHwVersion, 4);
  EXPECT_STREQ(d.adapterType, "ide");
  // The child parser wants the hint and no ddb keys.
  std::string c = LegacyChild("monolithicSparse", ext, "p.vmdk");
  std::vector<char> ctext(c.begin(), c.end());
  ctext.push_back(0);
  // Re-initialised before the record is reused, so no field from the base parse can satisfy the
  // child parser's checks.
  LegacyVmdkDescriptorInit(&d);
  ASSERT_TRUE(LegacyVmdkParseChildDescriptor(&d, ctext.data()));
  EXPECT_STREQ(d.parentFileNameHint, "p.vmdk");
}

TEST(LegacyVmdk, MonolithicNameAndTypeChecks) {
  struct Case {
    const char* why;
    std::string descriptor;
    int expected;
  };
  // Only the last case opens. The createType case shows that comparison is case-sensitive, unlike
  // the extent name in the monolithic test.
  const Case cases[] = {
      {"names another file", LegacyBase("monolithicSparse", "RW 2048 SPARSE \"other.vmdk\"\n"), ERR_BAD_FORMAT},
      {"createType in other case", LegacyBase("MonolithicSparse", "RW 2048 SPARSE \"named.vmdk\"\n"), ERR_BAD_FORMAT},
      {"size differs from capacity", LegacyBase("monolithicSparse", "RW 2047 SPARSE \"named.vmdk\"\n"), ERR_BAD_FORMAT},
      {"two extents", LegacyBase("monolithicSparse", "RW 2048 SPARSE \"named.vmdk\"\nRW 1 SPARSE \"x\"\n"), ERR_BAD_FORMAT},
      {"adapter scsi", "version=1\nCID=1\nparentCID=2\ncreateType=\"monolithicSparse\"\nRW 2048 SPARSE \"named.vmdk\"\n"
                       "ddb.virtualHWVersion = \"4\"\nddb.geometry.cylinders = \"2\"\nddb.geometry.heads = \"4\"\n"
                       "ddb.geometry.sectors = \"17\"\nddb.adapterType = \"scsi\"\n", ERR_BAD_FORMAT},
      {"hardware version 7", "version=1\nCID=1\nparentCID=2\ncreateType=\"monolithicSparse\"\nRW 2048 SPARSE \"named.vmdk\"\n"
                             "ddb.virtualHWVersion = \"7\"\nddb.geometry.cylinders = \"2\"\nddb.geometry.heads = \"4\"\n"
                             "ddb.geometry.sectors = \"17\"\nddb.adapterType = \"ide\"\n", ERR_BAD_FORMAT},
      {"fine", LegacyBase("monolithicSparse", "RW 2048 SPARSE \"named.vmdk\"\n"), 0},
  };
  for (const Case& c : cases) {
    // The file is always named.vmdk with a capacity of 2048, so each refusal comes from its
    // descriptor alone.
    SparseExtentSpec s = LegacySpec(2048, c.descriptor);
    Image img;
    EXPECT_EQ(OpenAsType(WriteScratchFile("named.vmdk", BuildSparseExtent(s)), IMG_LEGACY_VMDK_MONOLITHIC, &img),
              c.expected)
        << c.why;
  }
}

TEST(LegacyVmdk, SplitSetAndItsLimits) {
  // The extents carry no descriptor; extents of a split set must carry none (see lsplit-d.vmdk
  // below).
  SparseExtentSpec e1 = LegacySpec(1024, ""), e2 = LegacySpec(3000, "");
  e1.grains[7] = PatternGrain(10);
  e2.grains[0] = PatternGrain(11);
  // 3000 sectors span grains 0-23; grain 23 starts at sector 2944, so only 56 of its 128 sectors
  // lie inside the extent.
  e2.grains[23] = PatternGrain(12);  // the last grain, cut by the extent's end
  WriteScratchFile("lsplit-a.vmdk", BuildSparseExtent(e1));
  WriteScratchFile("lsplit-b.vmdk", BuildSparseExtent(e2));
  // The set's descriptor is a plain text file naming both extents by their sector counts, which
  // add up to 4000 sectors.
  std::string path = PutText(
      "lsplit.vmdk", LegacyBase("twoGbMaxExtentSparse", "RW 1024 SPARSE \"lsplit-a.vmdk\"\nRW 3000 SPARSE \"lsplit-b.vmdk\"\n"));
  Image img;
  ASSERT_EQ(OpenAsType(path, IMG_LEGACY_VMDK_SPLIT, &img), 0);
  // The expected disk is the first extent's sectors followed directly by the second's, with no
  // padding between them.
  Bytes expected = ExpectedSparseDisk(e1), second = ExpectedSparseDisk(e2);
  expected.insert(expected.end(), second.begin(), second.end());
  ExpectDiskEquals(img.h, expected);

  // A descriptor of 1,025 bytes; an extent that carries a descriptor; an
  // extent name that leaves the folder's file set; a missing extent.
  std::string text = LegacyBase("twoGbMaxExtentSparse", "RW 1024 SPARSE \"lsplit-a.vmdk\"\n");
  Image bad;
  // Padding the same text with '#' to 1025 bytes is refused while 1024 bytes open, so a split
  // descriptor file may hold at most 1024 bytes.
  EXPECT_EQ(OpenAsType(PutText("long.vmdk", text + std::string(1025 - text.size(), '#')), IMG_LEGACY_VMDK_SPLIT, &bad),
            ERR_BAD_FORMAT);
  EXPECT_EQ(OpenAsType(PutText("fits.vmdk", text + std::string(1024 - text.size(), '#')), IMG_LEGACY_VMDK_SPLIT, &bad), 0);
  ImageClose(bad.h);
  // The only difference from lsplit-a.vmdk is the one-byte embedded descriptor "x", and that alone
  // makes the set fail.
  SparseExtentSpec withDescriptor = LegacySpec(1024, "x");
  WriteScratchFile("lsplit-d.vmdk", BuildSparseExtent(withDescriptor));
  EXPECT_EQ(OpenAsType(PutText("d.vmdk", LegacyBase("twoGbMaxExtentSparse", "RW 1024 SPARSE \"lsplit-d.vmdk\"\n")),
                       IMG_LEGACY_VMDK_SPLIT, &bad),
            ERR_BAD_FORMAT);
  // A name that cannot be opened gives ERR_OPEN_FAILED, not ERR_BAD_FORMAT.
  EXPECT_EQ(OpenAsType(PutText("m.vmdk", LegacyBase("twoGbMaxExtentSparse", "RW 1024 SPARSE \"nothere.vmdk\"\n")),
                       IMG_LEGACY_VMDK_SPLIT, &bad),
            ERR_OPEN_FAILED);
  // An empty quoted name is a format error, not an open failure.
  EXPECT_EQ(OpenAsType(PutText("e.vmdk", LegacyBase("twoGbMaxExtentSparse", "RW 1024 SPARSE \"\"\n")),
                       IMG_LEGACY_VMDK_SPLIT, &bad),
            ERR_BAD_FORMAT);
  // One extent file named twice.
  EXPECT_EQ(OpenAsType(PutText("twice.vmdk", LegacyBase("twoGbMaxExtentSparse", "RW 1024 SPARSE \"lsplit-a.vmdk\"\n"
                                                                                 "RW 1024 SPARSE \"lsplit-a.vmdk\"\n")),
                       IMG_LEGACY_VMDK_SPLIT, &bad),
            ERR_BAD_FORMAT);
}

TEST(LegacyVmdk, ChildrenReadTheirParent) {
  SparseExtentSpec base = LegacySpec(2048, LegacyBase("monolithicSparse", "RW 2048 SPARSE \"lbase.vmdk\"\n"));
  base.grains[0] = PatternGrain(20);
  base.grains[9] = PatternGrain(21);
  WriteScratchFile("lbase.vmdk", BuildSparseExtent(base));
  Bytes parentDisk = ExpectedSparseDisk(base);

  // Type 3.
  SparseExtentSpec child = LegacySpec(2048, LegacyChild("monolithicSparse", "RW 2048 SPARSE \"lchild.vmdk\"\n", "lbase.vmdk"));
  child.grains[9] = PatternGrain(22);
  std::string path = WriteScratchFile("lchild.vmdk", BuildSparseExtent(child));
  Image img;
  ASSERT_EQ(OpenAsType(path, IMG_LEGACY_VMDK_MONOLITHIC_CHILD, &img), 0);
  EXPECT_EQ(img.Geometry().heads, 4u);  // the parent's
  // ExpectedSparseDisk with a parent image gives the child's grains laid over the parent's bytes.
  ExpectDiskEquals(img.h, ExpectedSparseDisk(child, parentDisk));

  // Type 4: two extents over the same parent.
  SparseExtentSpec a = LegacySpec(1024, ""), b = LegacySpec(1024, "");
  b.grains[2] = PatternGrain(23);
  WriteScratchFile("lsc-a.vmdk", BuildSparseExtent(a));
  WriteScratchFile("lsc-b.vmdk", BuildSparseExtent(b));
  std::string split = PutText("lsc.vmdk", LegacyChild("twoGbMaxExtentSparse",
                                                       "RW 1024 SPARSE \"lsc-a.vmdk\"\nRW 1024 SPARSE \"lsc-b.vmdk\"\n",
                                                       "lbase.vmdk"));
  Image set;
  ASSERT_EQ(OpenAsType(split, IMG_LEGACY_VMDK_SPLIT_CHILD, &set), 0);
  Bytes expected = parentDisk;
  // Extent b starts at sector 1024, so its grain 2 lands at byte 1024 * 512 + 2 * 65536 of the
  // whole disk.
  memcpy(expected.data() + 1024 * 512 + 2 * 65536, b.grains[2].data(), 65536);
  ExpectDiskEquals(set.h, expected);

  // A parent of another size, a missing one, and the child itself.
  SparseExtentSpec bigger = LegacySpec(2049, LegacyChild("monolithicSparse", "RW 2049 SPARSE \"lsize.vmdk\"\n", "lbase.vmdk"));
  Image bad;
  EXPECT_EQ(
      OpenAsType(WriteScratchFile("lsize.vmdk", BuildSparseExtent(bigger)), IMG_LEGACY_VMDK_MONOLITHIC_CHILD, &bad),
      ERR_BAD_FORMAT);
  SparseExtentSpec missing = LegacySpec(2048, LegacyChild("monolithicSparse", "RW 2048 SPARSE \"lmiss.vmdk\"\n", "none.vmdk"));
  EXPECT_EQ(
      OpenAsType(WriteScratchFile("lmiss.vmdk", BuildSparseExtent(missing)), IMG_LEGACY_VMDK_MONOLITHIC_CHILD, &bad),
      ERR_OPEN_FAILED);
  // A child whose hint names its own file is refused as a format error, not opened as its own
  // parent.
  SparseExtentSpec self = LegacySpec(2048, LegacyChild("monolithicSparse", "RW 2048 SPARSE \"lself.vmdk\"\n", "lself.vmdk"));
  EXPECT_EQ(OpenAsType(WriteScratchFile("lself.vmdk", BuildSparseExtent(self)), IMG_LEGACY_VMDK_MONOLITHIC_CHILD, &bad),
            ERR_BAD_FORMAT);

  // Every allocation and read of the type 4 open failing in turn.
  for (int pass = 0; pass < 2; ++pass) {
    int* hook = pass == 0 ? &g_memAllocFailAfter : &g_readAtFailAfter;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 300);
      Image sweep;
      *hook = n;
      int rc = OpenAsType(split, IMG_LEGACY_VMDK_SPLIT_CHILD, &sweep);
      // The counter having reached zero is taken to mean that the injected failure fired during
      // this open.
      bool triggered = *hook == 0;
      *hook = 0;
      // A failed open must have been caused by the injection and must leave the handle with no
      // type.
      if (rc != 0) {
        EXPECT_TRUE(triggered);
        EXPECT_EQ(sweep.h->type, IMG_NONE);
        continue;
      }
      // An open that succeeds, even after a failure was injected, must still give the exact disk.
      ExpectDiskEquals(sweep.h, expected);
      if (!triggered) break;
    }
  }
}

TEST(LegacyVmdk, SizedParsersTakeMoreLinesAndOwnTheLastByte) {
  std::string text = LegacyBase("monolithicSparse", "RW 2048 SPARSE \"x.vmdk\"\n");
  std::string comments;
  for (int i = 0; i < 40; ++i) comments += "# note\n";
  // 40 comment lines plus the 11 lines of the descriptor make 51 lines.
  std::string many = comments + text;  // more than 32 lines
  LegacyVmdkDescriptor d;
  std::vector<char> buf(many.begin(), many.end());
  buf.push_back(0);
  LegacyVmdkDescriptorInit(&d);
  EXPECT_FALSE(LegacyVmdkParseDescriptor(&d, buf.data()));
  buf.assign(many.begin(), many.end());
  // The buffer's last byte is '#', not a terminator.
  buf.push_back('#');  // no terminator: the sized parser puts one over this byte
  LegacyVmdkDescriptorInit(&d);
  ASSERT_TRUE(LegacyVmdkParseDescriptorSized(&d, buf.data(), uint32_t(buf.size())));
  EXPECT_EQ(d.extentCount, 1u);
  EXPECT_STREQ(d.names[0], "x.vmdk");
  EXPECT_EQ(d.heads, 4);
  // The sized parser overwrote the final '#' with the terminator.
  EXPECT_EQ(buf.back(), 0);
  // 1,023 lines pass, 1,024 fail.
  for (int lines : {1023, 1024}) {
    std::string t = text;
    int have = int(std::count(t.begin(), t.end(), '\n'));
    // The text already ends in a newline, so it is padded with "#\n" lines until it has exactly
    // `lines` newlines.
    for (int i = have; i < lines; ++i) t += "#\n";
    buf.assign(t.begin(), t.end());
    buf.push_back(0);
    LegacyVmdkDescriptorInit(&d);
    EXPECT_EQ(LegacyVmdkParseDescriptorSized(&d, buf.data(), uint32_t(buf.size())), lines == 1023) << lines;
  }
  // A size of zero is refused. The buffer still holds the last pass's text, so only the size
  // causes the refusal.
  EXPECT_FALSE(LegacyVmdkParseDescriptorSized(&d, buf.data(), 0));
  // The child parser's sized form.
  std::string child = comments + LegacyChild("monolithicSparse", "RW 2048 SPARSE \"c.vmdk\"\n", "p.vmdk");
  buf.assign(child.begin(), child.end());
  buf.push_back(0);
  LegacyVmdkDescriptorInit(&d);
  ASSERT_TRUE(LegacyVmdkParseChildDescriptorSized(&d, buf.data(), uint32_t(buf.size())));
  EXPECT_STREQ(d.parentFileNameHint, "p.vmdk");
}

TEST(LegacyVmdk, ValueViewsLeaveTheTextAlone) {
  struct Case {
    const char* text;
    bool quotedOk;
    const char* quoted;  // the value of the quoted form
    bool numberOk;
    int32_t number;
  };
  // The quoted form accepts one pair of quotes followed only by blanks, including an empty pair.
  // The number form also accepts only plain decimal digits up to 2147483647, so a leading blank, a
  // minus sign, an empty value and 2147483648 are all refused.
  const Case cases[] = {
      {"\"ide\"  ", true, "ide", false, 0},
      {"\"42\"", true, "42", true, 42},
      {"\"2147483647\"", true, "2147483647", true, 2147483647},
      {"\"2147483648\"", true, "2147483648", false, 0},
      {"\" 42\"", true, " 42", false, 0},
      {"\"-1\"", true, "-1", false, 0},
      {"\"\"", true, "", false, 0},
      {"\"4\" x", false, nullptr, false, 0},
      {"\"open", false, nullptr, false, 0},
      {"ide", false, nullptr, false, 0},
      {"", false, nullptr, false, 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text, before = text;
    TextView v = MakeTextView(text.data(), uint32_t(text.size())), out;
    EXPECT_EQ(LegacyParseQuotedValueView(v, &out), c.quotedOk) << c.text;
    if (c.quotedOk) {
      EXPECT_EQ(std::string(out.data, out.length), c.quoted) << c.text;
    }
    // The number is only compared when the parse succeeds; -7 is simply the starting value.
    int32_t n = -7;
    EXPECT_EQ(LegacyParseQuotedNumberView(v, &n), c.numberOk) << c.text;
    if (c.numberOk) {
      EXPECT_EQ(n, c.number) << c.text;
    }
    // The plain view accepts every case in the table, including the empty text.
    ASSERT_TRUE(LegacyParseValueView(v, &out));
    // None of the three view parsers writes into the text.
    EXPECT_EQ(text, before) << "the text changed";
  }
  std::string plain = "fffffffe   ";
  TextView out;
  ASSERT_TRUE(LegacyParseValueView(MakeTextView(plain.data(), uint32_t(plain.size())), &out));
  // The plain view drops the trailing blanks, yet plain itself keeps them.
  EXPECT_EQ(std::string(out.data, out.length), "fffffffe");
  EXPECT_EQ(plain, "fffffffe   ");
  // The in-place forms of the same values.
  char quoted[] = "\"lsilogic\" ";
  EXPECT_STREQ(LegacyParseQuotedValue(quoted), "lsilogic");
  char number[] = "\"16\"";
  int32_t n = 0;
  ASSERT_TRUE(LegacyParseQuotedNumber(number, &n));
  EXPECT_EQ(n, 16);
  char rest[] = "12ab  ";
  EXPECT_STREQ(LegacyParsePlainValue(rest), "12ab");
}

TEST(LegacyVmdk, OpensFromAParsedDescriptor) {
  // A type 1 file whose own descriptor the checks of the plain open refuse
  // (another create type, hardware version and adapter).
  std::string own = "version=1\nCID=1\nparentCID=ffffffff\ncreateType=\"streamOptimized\"\n"
                    "RW 2048 SPARSE \"parsed.vmdk\"\nddb.virtualHWVersion = \"7\"\nddb.geometry.cylinders = \"2\"\n"
                    "ddb.geometry.heads = \"8\"\nddb.geometry.sectors = \"32\"\nddb.adapterType = \"pvscsi\"\n";
  SparseExtentSpec s = LegacySpec(2048, own);
  s.grains[4] = PatternGrain(30);
  std::string path = WriteScratchFile("parsed.vmdk", BuildSparseExtent(s));
  Image refused;
  // The plain monolithic open refuses this file because of its own descriptor.
  EXPECT_EQ(OpenAsType(path, IMG_LEGACY_VMDK_MONOLITHIC, &refused), ERR_BAD_FORMAT);
  std::vector<char> text(own.begin(), own.end());
  text.push_back(0);
  LegacyVmdkDescriptor d;
  LegacyVmdkDescriptorInit(&d);
  // The parser itself accepts the streamOptimized type, hardware version 7 and pvscsi adapter;
  // only the plain open's checks refuse them.
  ASSERT_TRUE(LegacyVmdkParseDescriptor(&d, text.data()));
  LegacyVmdkImage* r = LegacyVmdkImageNew();
  ASSERT_TRUE(r);
  // The record is initialised before the first OpenParsed call. Later opens reuse it after
  // LegacyVmdkImageClose, without another init.
  LegacyVmdkImageInit(r);
  ASSERT_EQ(LegacyVmdkMonolithicImageOpenParsed(r, path.c_str(), true, &d), 0);
  ImageGeometry g;
  LegacyVmdkImageGetGeometry(r, &g);
  EXPECT_EQ(g.totalSectors, 2048u);
  // Heads 8 comes from the parsed record, not from any fixed value.
  EXPECT_EQ(g.heads, 8u);
  Bytes disk(2048 * 512);
  ASSERT_EQ(LegacyVmdkImageRead(r, 0, uint32_t(disk.size()), disk.data()), 0);
  EXPECT_TRUE(disk == ExpectedSparseDisk(s));
  LegacyVmdkImageClose(r);

  // Type 2 from a record filled by hand; its descriptor file need not exist.
  SparseExtentSpec a = LegacySpec(1024, ""), b = LegacySpec(2048, "");
  b.grains[3] = PatternGrain(31);
  WriteScratchFile("pa.vmdk", BuildSparseExtent(a));
  WriteScratchFile("pb.vmdk", BuildSparseExtent(b));
  // A hand-filled record whose names point at string literals and whose geometry is set directly.
  LegacyVmdkDescriptorInit(&d);
  d.extentCount = 2;
  d.sizes[0] = 1024;
  d.sizes[1] = 2048;
  d.names[0] = "pa.vmdk";
  d.names[1] = "pb.vmdk";
  d.heads = 16;
  d.sectorsPerTrack = 63;
  // The descriptor path is never opened. The extents pa.vmdk and pb.vmdk are found in the same
  // scratch folder as that path.
  std::string unopened = Scratch("no-such-descriptor.vmdk");
  ASSERT_EQ(LegacyVmdkSplitImageOpenParsed(r, unopened.c_str(), true, &d), 0);
  EXPECT_EQ(r->pieceCount, 2u);
  Bytes expected = ExpectedSparseDisk(a), second = ExpectedSparseDisk(b);
  expected.insert(expected.end(), second.begin(), second.end());
  disk.resize(expected.size());
  ASSERT_EQ(LegacyVmdkImageRead(r, 0, uint32_t(disk.size()), disk.data()), 0);
  EXPECT_TRUE(disk == expected);
  LegacyVmdkImageClose(r);

  // Types 3 and 4 take their parent from the record's hint.
  SparseExtentSpec p = LegacySpec(2048, LegacyBase("monolithicSparse", "RW 2048 SPARSE \"pparent.vmdk\"\n"));
  p.grains[6] = PatternGrain(32);
  WriteScratchFile("pparent.vmdk", BuildSparseExtent(p));
  d.parentFileNameHint = "pparent.vmdk";
  // The extent line now says 1024 sectors for pb.vmdk.
  d.sizes[1] = 1024;
  // pb.vmdk holds 2048 sectors, not the 1024 its line says.
  ASSERT_EQ(LegacyVmdkSplitChildImageOpenParsed(r, unopened.c_str(), true, &d), ERR_BAD_FORMAT);
  // With pb.vmdk rebuilt at 1024 sectors, the sizes match. Neither extent holds a grain, so every
  // byte must come from pparent.vmdk.
  WriteScratchFile("pb.vmdk", BuildSparseExtent(LegacySpec(1024, "")));
  ASSERT_EQ(LegacyVmdkSplitChildImageOpenParsed(r, unopened.c_str(), true, &d), 0);
  // disk still has room for 3072 sectors from the split case, so reading 2048 sectors into it
  // stays in bounds.
  ASSERT_EQ(LegacyVmdkImageRead(r, 0, 2048 * 512, disk.data()), 0);
  EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + 2048 * 512, ExpectedSparseDisk(p).begin()));
  LegacyVmdkImageClose(r);
  SparseExtentSpec c = LegacySpec(2048, LegacyChild("monolithicSparse", "RW 2048 SPARSE \"pc.vmdk\"\n", "pparent.vmdk"));
  std::string childPath = WriteScratchFile("pc.vmdk", BuildSparseExtent(c));
  d.extentCount = 1;
  d.sizes[0] = 2048;
  // PC.vmdk against pc.vmdk on disk: the single extent name is matched to the child's file
  // ignoring case.
  d.names[0] = "PC.vmdk";
  EXPECT_EQ(LegacyVmdkMonolithicChildImageOpenParsed(r, childPath.c_str(), true, &d), 0);
  LegacyVmdkImageClose(r);

  // Refusals: no extent line, too many, a missing name, another file's name.
  struct Case {
    const char* why;
    uint32_t count;
    const char* name;
    int expected;
  } cases[] = {
      {"no extent", 0, "pc.vmdk", ERR_BAD_FORMAT},
      {"129 extents", 129, "pc.vmdk", ERR_BAD_FORMAT},
      {"no name", 1, nullptr, ERR_BAD_FORMAT},
      {"another file", 1, "other.vmdk", ERR_BAD_FORMAT},
  };
  for (const Case& k : cases) {
    d.extentCount = k.count;
    d.names[0] = k.name;
    EXPECT_EQ(LegacyVmdkMonolithicChildImageOpenParsed(r, childPath.c_str(), true, &d), k.expected) << k.why;
    // After each refusal the record holds no piece array.
    EXPECT_EQ(r->pieces, nullptr) << k.why;
  }
  d.names[0] = "pc.vmdk";
  d.extentCount = 1;
  // The record names pc.vmdk, but the path does not exist, so the open reports ERR_OPEN_FAILED.
  EXPECT_EQ(LegacyVmdkMonolithicImageOpenParsed(r, Scratch("gone.vmdk").c_str(), true, &d), ERR_OPEN_FAILED);
  // The record came from LegacyVmdkImageNew and was closed on the paths above; MemFree releases
  // the record itself.
  MemFree(r);
}
