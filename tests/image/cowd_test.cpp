// "COWD" sparse disks built byte by byte: single files and split sets, with
// and without parents, their header rules, and damaged forms.
#include <functional>

#include "image/cowd_image.h"
#include "support/test_seams.h"
#include "tests/image/vmdk_test_util.h"
#include "tests/image/cowd_test_util.h"

namespace {

// The byte a COWD file holds at `offset` of its own range, or -1.
int HeldByte(const CowdSpec& s, uint64_t offset) {
  // The spec counts grain size in 512-byte sectors. With 16-sector grains a grain is 8192 bytes,
  // so offset 70000 is byte 4464 of grain 8.
  uint64_t grainBytes = uint64_t(s.grainSize) * 512;
  auto it = s.grains.find(uint32_t(offset / grainBytes));
  // A grain missing from the map gives -1, so callers fall back to the parent. A held grain gives
  // its pattern byte at the offset within the grain.
  return it == s.grains.end() ? -1 : it->second[offset % grainBytes];
}

// What [offset, offset + n) of a disk made of `pieces` (each covering its
// mapSectors or sectors) must read as, with `parent` for what they lack.
Bytes ExpectedRange(const std::vector<CowdSpec>& pieces, uint64_t offset, uint32_t n,
                    const std::function<uint8_t(uint64_t)>& parent) {
  // Each output byte is found by walking the pieces in order and taking off each piece's span
  // until the position falls inside one.
  Bytes out(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t pos = offset + i, local = pos;
    int v = -1;
    for (const CowdSpec& p : pieces) {
      // mapSectors wins when non-zero, otherwise sectors. For two pieces of 4192256 sectors, disk
      // position 4192256 * 512 + 10 ends up as local offset 10 of the second piece.
      uint64_t bytes = uint64_t(p.mapSectors ? p.mapSectors : p.sectors) * 512;
      if (local < bytes) {
        v = HeldByte(p, local);
        break;
      }
      local -= bytes;
    }
    // The parent is asked with the disk-wide position, not the piece-local one. A position past
    // every piece also leaves v at -1 and reads from the parent.
    out[i] = v >= 0 ? uint8_t(v) : parent(pos);
  }
  return out;
}

// Without a parent, grains that are not stored read as zeros.
uint8_t NoParent(uint64_t) { return 0; }

void ExpectRange(ImageHandle* h, const std::vector<CowdSpec>& pieces, uint64_t offset, uint32_t n,
                 const std::function<uint8_t(uint64_t)>& parent = NoParent) {
  // Filling with 0xCD keeps a read that leaves bytes untouched from passing as zeros.
  Bytes got(n, 0xCD);
  // ASSERT only leaves this helper. The calling test carries on after a failed read.
  ASSERT_EQ(ImageRead(h, offset, n, got.data()), 0) << offset;
  EXPECT_TRUE(got == ExpectedRange(pieces, offset, n, parent)) << "at " << offset;
}

// A single-file disk (type 7) with 16-sector grains.
CowdSpec SingleSpec() {
  CowdSpec s;
  // 20000 sectors in 16-sector grains make 1250 grains, so grain 1249 is the disk's last.
  s.sectors = 20000;
  s.grainSize = 16;
  s.flags = 0x55;  // not looked at for this type
  s.rootCylinders = 20;
  s.rootHeads = 16;
  s.rootSectorsPerTrack = 63;
  // Grains 511 and 512 sit on either side of the second directory entry's range, which the
  // damaged-table case below relies on. Each grain gets its own pattern seed, so a misplaced grain
  // shows up.
  for (uint32_t g : {0u, 1u, 7u, 511u, 512u, 1249u}) s.grains[g] = PatternGrain(g + 100, 16);
  return s;
}

}  // namespace

TEST(CowdSingle, ReadsBackWithItsOwnGrainSize) {
  CowdSpec s = SingleSpec();
  std::string path = WriteScratchFile("single.dsk", BuildCowd(s));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_COWD);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 20000u);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  // The same grain map, put in the VMDK helper's terms, gives the expected whole-disk bytes.
  SparseExtentSpec same;  // the same grains on the VMDK helper's terms
  same.capacity = s.sectors;
  same.grainSectors = s.grainSize;
  same.grains = s.grains;
  ExpectDiskEquals(img.h, ExpectedSparseDisk(same));
}

TEST(CowdSingle, HeaderRules) {
  struct Case {
    const char* why;
    std::function<void(CowdSpec&)> change;
    int expected;
  };
  // Each case changes a fresh copy of SingleSpec. The grain-size cases clear the grains because
  // their patterns were made for 16-sector grains.
  const Case cases[] = {
      {"as built", [](CowdSpec&) {}, 0},
      {"any flags", [](CowdSpec& s) { s.flags = 0; }, 0},
      {"grain size 0", [](CowdSpec& s) { s.grainSize = 0; s.grains.clear(); }, ERR_BAD_FORMAT},
      {"grain size too large", [](CowdSpec& s) { s.grainSize = 16384; s.grains.clear(); }, ERR_BAD_FORMAT},
      {"version 3", [](CowdSpec& s) { s.version = 3; }, ERR_BAD_FORMAT},
      {"generations differ", [](CowdSpec& s) { s.savedGeneration = 6; }, ERR_BAD_FORMAT},
      {"parent generation", [](CowdSpec& s) { s.parentGeneration = 1; }, ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    CowdSpec s = SingleSpec();
    c.change(s);
    std::string path = WriteScratchFile("rules.dsk", BuildCowd(s));
    Image img;
    // Forcing IMG_COWD checks the header rules themselves rather than detection.
    EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_COWD), c.expected) << c.why;
  }
  // Damaged files.
  CowdLayout L;
  CowdSpec s = SingleSpec();
  // L receives where BuildCowd placed the grain tables, which is needed to corrupt one below.
  Bytes good = BuildCowd(s, &L);
  // 2000 bytes stop partway into the fourth sector, so a needed read comes up short.
  Bytes cut(good.begin(), good.begin() + 2000);
  Image img;
  EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("cut.dsk", cut).c_str(), true, IMG_COWD), ERR_READ_FAILED);
  // 2048 bytes keep sectors 0 to 3 but drop the directory that starts at sector 4.
  Bytes noDirectory(good.begin(), good.begin() + 2048);
  EXPECT_EQ(ImageOpenAs(img.h, WriteScratchFile("nodir.dsk", noDirectory).c_str(), true, IMG_COWD), ERR_READ_FAILED);
  // A table or grain beyond the end of the file fails the read that needs it.
  Bytes b = good;
  // Directory entry 1 (4 bytes each, from sector 4) is pointed far past the file's end. Open still
  // succeeds, and only reads under that entry fail.
  PutLe32(b, 4 * 512 + 1 * 4, 0x7FFFFFFF);
  ASSERT_EQ(ImageOpenAs(img.h, WriteScratchFile("badtable.dsk", b).c_str(), true, IMG_COWD), 0);
  uint8_t buf[1024];
  EXPECT_EQ(ImageRead(img.h, 0, 512, buf), 0);
  // 512 * 16 * 512 is grain 512 with 16-sector grains, the first grain under directory entry 1.
  // Grain 0 at offset 0 still reads.
  EXPECT_EQ(ImageRead(img.h, 512ull * 16 * 512, 512, buf), ERR_READ_FAILED);
  // The handle is closed before the next open reuses it.
  ImageClose(img.h);
  b = good;
  // Entry 7 of the first grain table now points past the file's end. Grain 7 fails, while grain 6,
  // not stored, still reads.
  PutLe32(b, size_t(L.tableSectors[0]) * 512 + 7 * 4, 0x10000000);
  ASSERT_EQ(ImageOpenAs(img.h, WriteScratchFile("badgrain.dsk", b).c_str(), true, IMG_COWD), 0);
  EXPECT_EQ(ImageRead(img.h, 7 * 16 * 512, 512, buf), ERR_READ_FAILED);
  EXPECT_EQ(ImageRead(img.h, 6 * 16 * 512, 512, buf), 0);
}

TEST(CowdSingle, ChildReadsWhatItLacksFromItsParent) {
  CowdSpec base = SingleSpec();
  base.sectors = 4096;
  // 4096 sectors in 128-sector grains make 32 grains, so grain 31 is the last.
  base.grainSize = 128;
  base.grains.clear();
  for (uint32_t g : {0u, 2u, 31u}) base.grains[g] = PatternGrain(g + 200);
  WriteScratchFile("cbase.dsk", BuildCowd(base));
  CowdSpec child;
  child.version = 1;
  child.flags = 18;
  child.sectors = 4096;
  child.parent = "cbase.dsk";
  child.parentGeneration = 1;
  // The child's grain 2 hides the parent's grain 2. Grain 5 is new. The other grains come from the
  // base or read as zeros.
  child.grains[2] = PatternGrain(300);
  child.grains[5] = PatternGrain(301);
  std::string path = WriteScratchFile("cchild.dsk", BuildCowd(child));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_COWD_CHILD);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 4096u);
  // The child sets no root geometry, so the heads reported are the parent's.
  EXPECT_EQ(g.heads, 16u);  // the parent's
  auto parentByte = [&](uint64_t pos) {
    int v = HeldByte(base, pos);
    return uint8_t(v < 0 ? 0 : v);
  };
  // The whole 2 MiB is compared, covering child grains, parent grains and holes.
  ExpectRange(img.h, {child}, 0, 4096 * 512, parentByte);

  struct Case {
    const char* why;
    std::function<void(CowdSpec&)> change;
    int expected;
  };
  const Case cases[] = {
      {"flags 19", [](CowdSpec& s) { s.flags = 19; }, ERR_BAD_FORMAT},
      {"grain size 64", [](CowdSpec& s) { s.grainSize = 64; }, ERR_BAD_FORMAT},
      {"parent of another size", [](CowdSpec& s) { s.sectors = 4095; }, ERR_BAD_FORMAT},
      {"parent missing", [](CowdSpec& s) { s.parent = "nothere.dsk"; }, ERR_OPEN_FAILED},
      {"parent is itself", [](CowdSpec& s) { s.parent = "crule.dsk"; }, ERR_BAD_FORMAT},
      {"parent name fills its field", [](CowdSpec& s) { s.parent = std::string(1024, 'a'); }, ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    CowdSpec s = child;
    c.change(s);
    std::string p = WriteScratchFile("crule.dsk", BuildCowd(s));
    Image bad;
    EXPECT_EQ(ImageOpenAs(bad.h, p.c_str(), true, IMG_COWD_CHILD), c.expected) << c.why;
    // A refused open leaves the handle with no type.
    EXPECT_EQ(bad.h->type, IMG_NONE);
  }
}

TEST(CowdSets, SiblingNames) {
  char out[64];
  // Index i adds -NN with i + 1 in two digits before the extension. Index 0 leaves the name
  // unchanged, and a name with no extension ends in a bare dot.
  ASSERT_TRUE(CowdSiblingName("/a/disk.vmdk", 1, out, sizeof out));
  EXPECT_STREQ(out, "/a/disk-02.vmdk");
  ASSERT_TRUE(CowdSiblingName("/a/disk.vmdk", 11, out, sizeof out));
  EXPECT_STREQ(out, "/a/disk-12.vmdk");
  ASSERT_TRUE(CowdSiblingName("disk", 2, out, sizeof out));
  EXPECT_STREQ(out, "disk-03.");
  // A dot in a directory name is no extension.
  ASSERT_TRUE(CowdSiblingName("/img.d/disk", 1, out, sizeof out));
  EXPECT_STREQ(out, "/img.d/disk-02.");
  ASSERT_TRUE(CowdSiblingName("/a/disk.vmdk", 0, out, sizeof out));
  EXPECT_STREQ(out, "/a/disk.vmdk");
  // The 30-byte buffer cannot hold the longer name, so the call reports failure.
  EXPECT_FALSE(CowdSiblingName("/a/a-rather-long-name-of-a-disk-image.vmdk", 1, out, 30));
}

TEST(CowdSets, OnePieceIdeSet) {
  // 1008000 sectors are 1000 cylinders of 16 heads by 63 sectors.
  CowdSpec s = IdePiece(1008000, 0, 1);
  s.rootCylinders = 1000;
  s.sectors = 1008000;
  s.grains[0] = PatternGrain(1);
  // 1008000 / 128 = 7875 grains of 128 sectors, so 7874 is the last.
  s.grains[7874] = PatternGrain(2);  // the disk's last grain
  std::string path = WriteScratchFile("one.vmdk", BuildCowd(s));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_COWD_SET);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 1008000u);
  EXPECT_EQ(g.heads, 16u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  ExpectRange(img.h, {s}, 0, 70000);
  ExpectRange(img.h, {s}, 1008000ull * 512 - 70000, 70000);
  uint8_t b;
  // A one-byte read at exactly the disk's end is out of range.
  EXPECT_EQ(ImageRead(img.h, 1008000ull * 512, 1, &b), ERR_OUT_OF_RANGE);
}

TEST(CowdSets, ThreePieceIdeSet) {
  // 9000432 = 8929 * 1008, split into two pieces of 4192256 sectors and a third of 615920.
  const uint32_t disk = 9000432;  // 8,929 cylinders
  std::vector<CowdSpec> pieces = {IdePiece(disk, 0, 3), IdePiece(disk, 1, 3), IdePiece(disk, 2, 3)};
  pieces[0].grains[0] = PatternGrain(10);
  // 4192256 / 128 = 32752 grains per piece. In the third piece, 615920 / 128 leaves grain 4811 as
  // a partial last grain.
  pieces[0].grains[32751] = PatternGrain(11);  // the first piece's last grain
  pieces[1].grains[0] = PatternGrain(12);
  pieces[1].grains[600] = PatternGrain(13);
  pieces[2].grains[4811] = PatternGrain(14);  // the disk's last grain
  WriteScratchFile("set3.vmdk", BuildCowd(pieces[0]));
  WriteScratchFile("set3-02.vmdk", BuildCowd(pieces[1]));
  WriteScratchFile("set3-03.vmdk", BuildCowd(pieces[2]));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, Scratch("set3.vmdk").c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_COWD_SET);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, disk);
  const CowdImage* r = static_cast<const CowdImage*>(img.h->record);
  ASSERT_EQ(r->pieceCount, 3u);
  EXPECT_EQ(r->pieces[0].sectors, 4192256u);
  EXPECT_EQ(r->pieces[1].sectors, 4192256u);
  EXPECT_EQ(r->pieces[2].sectors, 615920u);
  const uint64_t pieceBytes = 4192256ull * 512;
  ExpectRange(img.h, pieces, 0, 4096);
  // 140000 bytes starting 70000 before the first piece's end.
  ExpectRange(img.h, pieces, pieceBytes - 70000, 140000);  // across the first boundary
  // Starts 3 bytes before grain 600 of the second piece, and its 65541 bytes run 2 bytes into
  // grain 601.
  ExpectRange(img.h, pieces, pieceBytes + 600 * 65536 - 3, 65541);
  ExpectRange(img.h, pieces, 2 * pieceBytes - 1000, 2000);
  ExpectRange(img.h, pieces, uint64_t(disk) * 512 - 65536, 65536);

  // A piece opened by itself, a missing piece, and flags of one piece.
  Image other;
  // The second piece alone carries its index, so it cannot open as a set.
  EXPECT_EQ(ImageOpenAs(other.h, Scratch("set3-02.vmdk").c_str(), true, IMG_COWD_SET), ERR_BAD_FORMAT);
  WriteScratchFile("gap.vmdk", BuildCowd(pieces[0]));
  WriteScratchFile("gap-02.vmdk", BuildCowd(pieces[1]));
  // gap.vmdk has no -03 sibling, so the open fails for the missing file.
  EXPECT_EQ(ImageOpen(other.h, Scratch("gap.vmdk").c_str(), true), ERR_OPEN_FAILED);
  CowdSpec wrongFlags = pieces[0];
  wrongFlags.flags = 19;
  WriteScratchFile("flags.vmdk", BuildCowd(wrongFlags));
  WriteScratchFile("flags-02.vmdk", BuildCowd(pieces[1]));
  WriteScratchFile("flags-03.vmdk", BuildCowd(pieces[2]));
  EXPECT_EQ(ImageOpenAs(other.h, Scratch("flags.vmdk").c_str(), true, IMG_COWD_SET), ERR_BAD_FORMAT);
  // The last piece claims 4 pieces while the set has 3.
  CowdSpec wrongCount = pieces[2];
  wrongCount.pieceCount = 4;
  WriteScratchFile("count.vmdk", BuildCowd(pieces[0]));
  WriteScratchFile("count-02.vmdk", BuildCowd(pieces[1]));
  WriteScratchFile("count-03.vmdk", BuildCowd(wrongCount));
  EXPECT_EQ(ImageOpenAs(other.h, Scratch("count.vmdk").c_str(), true, IMG_COWD_SET), ERR_BAD_FORMAT);
}

TEST(CowdSets, GeometryRules) {
  struct Case {
    const char* why;
    std::function<void(CowdSpec&)> change;
    int expected;
  };
  // Sets size and both geometries consistently, so each case differs only in the rule it tests.
  auto scsi = [](CowdSpec& s, uint32_t sectors, uint32_t heads, uint32_t spt) {
    s.adapter = "scsi";
    s.diskSectors = s.sectors = s.mapSectors = sectors;
    s.rootHeads = s.diskHeads = heads;
    s.rootSectorsPerTrack = s.diskSectorsPerTrack = spt;
    s.rootCylinders = s.diskCylinders = sectors / (heads * spt);
  };
  const Case cases[] = {
      {"ide as built", [](CowdSpec&) {}, 0},
      {"ide heads 15", [](CowdSpec& s) { s.rootHeads = 15; }, ERR_BAD_FORMAT},
      {"ide disk larger than the header", [](CowdSpec& s) { s.rootCylinders = 999; s.sectors = 999 * 1008; }, ERR_BAD_FORMAT},
      {"ide root cylinders off", [](CowdSpec& s) { s.rootCylinders = 1001; }, ERR_BAD_FORMAT},
      {"ide piece count 2", [](CowdSpec& s) { s.pieceCount = 2; }, ERR_BAD_FORMAT},
      {"adapter buslogic", [](CowdSpec& s) { s.adapter = "bus"; }, ERR_BAD_FORMAT},
      {"parent generation", [](CowdSpec& s) { s.parentGeneration = 1; }, ERR_BAD_FORMAT},
      {"generations differ", [](CowdSpec& s) { s.generation = 1; }, ERR_BAD_FORMAT},
      {"grain size 64", [](CowdSpec& s) { s.grainSize = 64; }, ERR_BAD_FORMAT},
      {"piece size", [](CowdSpec& s) { s.pieceSize = 4192255; }, ERR_BAD_FORMAT},
      {"scsi 2095104 at 64/32", [&](CowdSpec& s) { scsi(s, 2095104, 64, 32); }, 0},
      {"scsi 2095104 at 128/32", [&](CowdSpec& s) { scsi(s, 2095104, 128, 32); }, ERR_BAD_FORMAT},
      {"scsi 4190208 at 128/32", [&](CowdSpec& s) { scsi(s, 4190208, 128, 32); }, 0},
      {"scsi 4190208 at 64/32", [&](CowdSpec& s) { scsi(s, 4190208, 64, 32); }, ERR_BAD_FORMAT},
      {"scsi not whole cylinders", [&](CowdSpec& s) { scsi(s, 2095104, 64, 32); s.diskSectors = s.sectors = s.mapSectors = 2095103; }, ERR_BAD_FORMAT},
      {"scsi root differs", [&](CowdSpec& s) { scsi(s, 2095104, 64, 32); s.rootCylinders--; }, ERR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    CowdSpec s = IdePiece(1008000, 0, 1);
    s.rootCylinders = 1000;
    s.sectors = 1008000;
    c.change(s);
    std::string path = WriteScratchFile("geometry.vmdk", BuildCowd(s));
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, IMG_COWD_SET), c.expected) << c.why;
    // Geometry is checked only for accepted SCSI disks, where the reported heads must equal the
    // root heads.
    if (c.expected == 0 && s.adapter == "scsi") {
      ImageGeometry g = img.Geometry();
      EXPECT_EQ(g.totalSectors, s.sectors) << c.why;
      EXPECT_EQ(g.heads, s.rootHeads) << c.why;
    }
  }
  // A large scsi disk in several pieces with 255 heads and 63 sectors.
  const uint32_t disk = 16709 * 255 * 63;
  std::vector<CowdSpec> pieces;
  // This is a ceiling division: 268430085 sectors need 65 pieces of 4192256, the last one partial.
  uint32_t count = (disk + 4192255) / 4192256;
  for (uint32_t i = 0; i < count; ++i) {
    CowdSpec p = IdePiece(disk, i, count);
    p.adapter = "scsi";
    p.diskHeads = 255;
    p.diskSectorsPerTrack = 63;
    p.diskCylinders = 16709;
    p.rootHeads = 255;
    p.rootSectorsPerTrack = 63;
    pieces.push_back(p);
    // The first file has no suffix, and later ones get -02, -03 and so on, matching
    // CowdSiblingName.
    WriteScratchFile(
        "scsi" + (i ? "-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) : std::string()) + ".vmdk",
        BuildCowd(p));
  }
  Image img;
  ASSERT_EQ(ImageOpenAs(img.h, Scratch("scsi.vmdk").c_str(), true, IMG_COWD_SET), 0);
  EXPECT_EQ(img.Geometry().totalSectors, disk);
  uint8_t b[2];
  // The last two bytes of the final partial piece must read.
  EXPECT_EQ(ImageRead(img.h, uint64_t(disk) * 512 - 2, 2, b), 0);
}

TEST(CowdSets, ChildSetOverAParent) {
  // Two full pieces over a single-file parent of the same size.
  const uint32_t total = 2 * 4192256;
  CowdSpec base;
  base.sectors = total;
  base.rootHeads = 16;
  base.rootSectorsPerTrack = 63;
  base.grains[0] = PatternGrain(400);
  // Base grains 32751 and 32753 lie at the end of the first piece and at grain 1 of the second.
  // Both pieces override them below.
  base.grains[32751] = PatternGrain(401);
  base.grains[32753] = PatternGrain(402);
  WriteScratchFile("sbase.dsk", BuildCowd(base));
  std::vector<CowdSpec> pieces(2);
  for (uint32_t i = 0; i < 2; ++i) {
    CowdSpec& p = pieces[i];
    p.version = 3;
    p.flags = 26;
    p.sectors = total;
    p.mapSectors = 4192256;
    p.parent = "sbase.dsk";
    p.parentGeneration = 7;
    p.pieceIndex = i;
    p.pieceCount = 2;
  }
  pieces[0].grains[32751] = PatternGrain(500);
  // Grain 1 of the second piece is disk grain 32753, so it hides the base's grain there.
  pieces[1].grains[1] = PatternGrain(501);
  WriteScratchFile("cset.vmdk", BuildCowd(pieces[0]));
  WriteScratchFile("cset-02.vmdk", BuildCowd(pieces[1]));
  Image img;
  ASSERT_EQ(ImageOpen(img.h, Scratch("cset.vmdk").c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_COWD_SET_CHILD);
  EXPECT_EQ(img.Geometry().totalSectors, total);
  auto parentByte = [&](uint64_t pos) {
    int v = HeldByte(base, pos);
    return uint8_t(v < 0 ? 0 : v);
  };
  const uint64_t pieceBytes = 4192256ull * 512;
  ExpectRange(img.h, pieces, 0, 70000, parentByte);
  // 280000 bytes straddle the boundary between the two pieces, both of which override parent
  // grains nearby.
  ExpectRange(img.h, pieces, pieceBytes - 140000, 280000, parentByte);
  // Starts 5 bytes before the second piece's grain 1.
  ExpectRange(img.h, pieces, pieceBytes + 65536 - 5, 65546, parentByte);

  // One piece with flags 18 and a parent of the wrong size.
  CowdSpec one = pieces[0];
  one.flags = 18;
  one.pieceCount = 1;
  one.sectors = 4192256;
  WriteScratchFile("cone.vmdk", BuildCowd(one));
  Image bad;
  EXPECT_EQ(ImageOpenAs(bad.h, Scratch("cone.vmdk").c_str(), true, IMG_COWD_SET_CHILD), ERR_BAD_FORMAT);
  // A child set whose count does not fit its size is refused before any
  // array is sized by it.
  CowdSpec huge = pieces[0];
  // The count is far beyond what the size allows, and the open must reject it without allocating
  // per-piece arrays.
  huge.pieceCount = 0x40000000;
  WriteScratchFile("huge.vmdk", BuildCowd(huge));
  EXPECT_EQ(ImageOpenAs(bad.h, Scratch("huge.vmdk").c_str(), true, IMG_COWD_SET_CHILD), ERR_BAD_FORMAT);
}

TEST(CowdSets, LoopOfChildrenIsRefused) {
  for (const char* self : {"la.dsk", "lb.dsk"}) {
    CowdSpec c;
    c.flags = 18;
    c.sectors = 1024;
    c.parentGeneration = 1;
    // la.dsk names lb.dsk as its parent and lb.dsk names la.dsk, forming a loop.
    c.parent = self[1] == 'a' ? "lb.dsk" : "la.dsk";
    WriteScratchFile(self, BuildCowd(c));
  }
  Image img;
  EXPECT_EQ(ImageOpenAs(img.h, Scratch("la.dsk").c_str(), true, IMG_COWD_CHILD), ERR_BAD_FORMAT);
  // Through detection the loop still fails, but not as a missing file, since both files exist.
  int rc = ImageOpen(img.h, Scratch("la.dsk").c_str(), true);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, ERR_OPEN_FAILED);
}

TEST(CowdSets, OpenSurvivesFailingAllocationsAndReads) {
  const uint32_t disk = 9000432;
  std::vector<CowdSpec> pieces = {IdePiece(disk, 0, 3), IdePiece(disk, 1, 3), IdePiece(disk, 2, 3)};
  pieces[1].grains[3] = PatternGrain(20);
  WriteScratchFile("sweep.vmdk", BuildCowd(pieces[0]));
  WriteScratchFile("sweep-02.vmdk", BuildCowd(pieces[1]));
  WriteScratchFile("sweep-03.vmdk", BuildCowd(pieces[2]));
  // The read starts 100 bytes before grain 3 of the second piece.
  const uint64_t at = 4192256ull * 512 + 3 * 65536 - 100;
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 fails the n-th allocation and pass 1 the n-th host read.
    int* hook = pass == 0 ? &g_memAllocFailAfter : &g_readAtFailAfter;
    for (int n = 1;; ++n) {
      // This bounds the loop in case a failure point keeps being reached.
      ASSERT_LT(n, 200);
      Image img;
      *hook = n;
      int rc = ImageOpenAs(img.h, Scratch("sweep.vmdk").c_str(), true, IMG_COWD_SET);
      // The hook reaching zero shows that the n-th step was reached and failed.
      bool triggered = *hook == 0;
      *hook = 0;
      if (rc != 0) {
        EXPECT_TRUE(triggered);
        // A failed open must leave the handle with no type.
        EXPECT_EQ(img.h->type, IMG_NONE);
        continue;
      }
      // An open that succeeded, even with a failure injected, must read correctly.
      ExpectRange(img.h, pieces, at, 300);
      // The first run with no injected failure covers every step, so the sweep ends.
      if (!triggered) break;
    }
  }
}
