// Format detection: extension rows, the probe order and its outcomes, and
// images of other formats that must not pass for a raw or headered type.
#include "tests/image/image_test_util.h"

namespace {

// A THD image of one cylinder: found by its extension and by the probe.
Bytes ThdFile(uint8_t fill) {
  Bytes f(256 + 67584, fill);
  PutLe32(f, 0, 1);
  return f;
}

void WriteText(const std::string& path, const std::string& text) { WriteWholeFile(path, Bytes(text.begin(), text.end())); }

int32_t OpenType(const std::string& path, int* rc = nullptr) {
  Image img;
  int r = ImageOpen(img.h, path.c_str(), true);
  if (rc) *rc = r;
  return r == 0 ? img.h->type : IMG_NONE;
}

// The ".mxi" descriptor is looked for before the headered formats of the
// probe; an extension row is tried before the probe. Together they show
// which step took the file.
TEST(Detection, ExtensionsMatchIgnoringAsciiCase) {
  WriteWholeFile(Scratch("hd.THD"), ThdFile(1));
  WriteWholeFile(Scratch("hd.tHd"), ThdFile(1));
  WriteText(Scratch("hd.mxi"), "MXI\n0\n132\n1\n1\n512");
  EXPECT_EQ(OpenType(Scratch("hd.THD")), IMG_THD);
  EXPECT_EQ(OpenType(Scratch("hd.tHd")), IMG_THD);
}

TEST(Detection, OnlyTheLastDotOfTheFileNameCounts) {
  WriteWholeFile(Scratch("hd.thd.bak"), ThdFile(2));
  WriteText(Scratch("hd.thd.mxi"), "MXI\n0\n132\n1\n1\n512");
  EXPECT_EQ(OpenType(Scratch("hd.thd.bak")), IMG_RAW);  // probed: descriptor first
  mkdir(Scratch("img.thd").c_str(), 0700);
  WriteWholeFile(Scratch("img.thd/disk"), ThdFile(3));
  WriteText(Scratch("img.thd/disk.mxi"), "MXI\n0\n132\n1\n1\n512");
  EXPECT_EQ(OpenType(Scratch("img.thd/disk")), IMG_RAW);
  unlink(Scratch("img.thd/disk.mxi").c_str());
  EXPECT_EQ(OpenType(Scratch("img.thd/disk")), IMG_THD);
}

// Under every extension row, a file that the row's candidates refuse goes on
// to the probe, which finds it.
TEST(Detection, EveryExtensionRowFallsThroughToTheProbe) {
  const char* extensions[] = {"vmdk", "dsk", "vhd", "qcow", "hdd", "vdi", "hdi", "thd", "nhd", "h0",  "h1",
                              "h2",   "h3",  "h4",  "fdi",  "d88", "nfd", "dcu", "dcp", "2hd", "2dd", "2d",
                              "imz",  "rom", "bin", ""};
  Bytes thd = ThdFile(4);
  for (const char* e : extensions) {
    std::string path = Scratch(std::string("row") + (*e ? "." : "") + e);
    WriteWholeFile(path, thd);
    int rc;
    EXPECT_EQ(OpenType(path, &rc), IMG_THD) << e << " rc " << rc;
    unlink(path.c_str());
  }
}

TEST(Detection, RawHnOnlyByItsExtensions) {
  Bytes mib(1048576, 0);
  for (const char* e : {"h0", "H1", "h2", "h3", "h4"}) {
    std::string path = Scratch(std::string("disk.") + e);
    WriteWholeFile(path, mib);
    EXPECT_EQ(OpenType(path), IMG_RAW_HN) << e;
    unlink(path.c_str());
  }
  for (const char* e : {"h5", "h", "img", "h00"}) {
    std::string path = Scratch(std::string("disk.") + e);
    WriteWholeFile(path, mib);
    int rc;
    EXPECT_EQ(OpenType(path, &rc), IMG_NONE) << e;
    EXPECT_EQ(rc, ERR_OUT_OF_RANGE);
    unlink(path.c_str());
  }
}

TEST(Detection, RomSizedFileIsFoundByTheProbe) {
  WriteWholeFile(Scratch("x.img"), Bytes(524288, 0x12));
  EXPECT_EQ(OpenType(Scratch("x.img")), IMG_RAW_512K);
  // A descriptor beside it comes first.
  WriteText(Scratch("x.mxi"), "MXI\n0\n1024\n2\n8\n512\n");
  EXPECT_EQ(OpenType(Scratch("x.img")), IMG_RAW);
  // Its own extension comes before the descriptor.
  WriteWholeFile(Scratch("x.rom"), Bytes(524288, 0x12));
  EXPECT_EQ(OpenType(Scratch("x.rom")), IMG_RAW_512K);
}

TEST(Detection, Outcomes) {
  int rc;
  // A missing file ends the search at once.
  EXPECT_EQ(OpenType(Scratch("absent.thd"), &rc), IMG_NONE);
  EXPECT_EQ(rc, ERR_OPEN_FAILED);
  EXPECT_EQ(OpenType(Scratch("absent"), &rc), IMG_NONE);
  EXPECT_EQ(rc, ERR_OPEN_FAILED);
  // Nothing recognised: ERR_OUT_OF_RANGE, not the last candidate's code.
  for (size_t size : {size_t(0), size_t(1), size_t(2047), size_t(2048), size_t(70000)}) {
    WriteWholeFile(Scratch("junk.dat"), Bytes(size, 0));
    EXPECT_EQ(OpenType(Scratch("junk.dat"), &rc), IMG_NONE) << size;
    EXPECT_EQ(rc, ERR_OUT_OF_RANGE) << size;
  }
  // A directory is no image (and no read of it crashes).
  mkdir(Scratch("somedir.d").c_str(), 0700);
  EXPECT_EQ(OpenType(Scratch("somedir.d"), &rc), IMG_NONE);
  EXPECT_NE(rc, 0);
}

TEST(Detection, OpenIsReadOnlyAndAFailedOpenLeavesTheHandleEmpty) {
  std::string path = Scratch("ro.thd");
  WriteWholeFile(path, ThdFile(5));
  chmod(path.c_str(), 0400);
  Image img;
  // Even when the caller asks for write access, images are opened read-only.
  ASSERT_EQ(ImageOpen(img.h, path.c_str(), false), 0);
  EXPECT_EQ(img.h->type, IMG_THD);
  Image other;
  WriteWholeFile(Scratch("junk2.dat"), Bytes(100, 1));
  EXPECT_EQ(ImageOpen(other.h, Scratch("junk2.dat").c_str(), true), ERR_OUT_OF_RANGE);
  EXPECT_EQ(other.h->type, IMG_NONE);
  EXPECT_EQ(other.h->record, nullptr);
  // The same handle opens again after a failure.
  EXPECT_EQ(ImageOpen(other.h, path.c_str(), true), 0);
  EXPECT_EQ(other.h->type, IMG_THD);
}

// ---- container signatures ----

// A file of `size` zero bytes with `bytes` written at `at` (from the end when
// fromEnd is set).
Bytes Signed(size_t size, size_t at, const std::string& bytes, bool fromEnd = false) {
  Bytes f(size, 0);
  size_t offset = fromEnd ? size - at : at;
  memcpy(f.data() + offset, bytes.data(), bytes.size());
  return f;
}

TEST(ContainerSignature, KnownSignaturesAndNothingElse) {
  const std::string vdi("\x7F\x10\xDA\xBE", 4), qcow("QFI\xFB", 4);
  const struct {
    const char* name;
    Bytes file;
    bool signed_;
  } cases[] = {
      {"vmdk sparse", Signed(4096, 0, "KDMV"), true},
      {"vmdk descriptor", Signed(300, 0, "# Disk DescriptorFile\nversion=1\n"), true},
      {"cowd", Signed(4096, 0, "COWD"), true},
      {"vhd footer copy", Signed(1024, 0, "conectix"), true},
      {"vhd footer", Signed(4096, 512, "conectix", true), true},
      {"vhd footer of 511 bytes", Signed(4095, 511, "conectix", true), true},
      {"vhd-sized file of 511 bytes", Signed(511, 0, "conectix"), true},
      {"vdi", Signed(512, 64, vdi), true},
      {"qcow version 2", Signed(4096, 0, qcow + std::string("\0\0\0\x02", 4)), true},
      {"parallels", Signed(4096, 0, "WithoutFreeSpace"), true},
      {"parallels large", Signed(4096, 0, "WithouFreSpacExt"), true},
      {"bochs", Signed(4096, 0, "Bochs Virtual HD Image"), true},
      {"empty", Bytes(), false},
      {"zeros", Bytes(1 << 20, 0), false},
      {"mbr", Signed(4096, 510, "\x55\xAA"), false},
      {"cut-off magic", Signed(3, 0, "KDM"), false},
      {"vdi magic elsewhere", Signed(512, 60, vdi), false},
      {"vdi magic cut off", Signed(66, 64, vdi.substr(0, 2)), false},
      {"footer too far from the end", Signed(4096, 513, "conectix", true), false},
      {"descriptor without its first line", Signed(300, 0, "version=1\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Scratch("signature.bin");
    WriteWholeFile(path, c.file);
    EXPECT_EQ(c.signed_, ImageFileHasContainerSignature(path.c_str()));
  }
  EXPECT_FALSE(ImageFileHasContainerSignature(Scratch("no-such-file").c_str()));
}

// ---- images of other formats ----

struct ContainerCase {
  const char* name;     // test name
  const char* fixture;  // under MOX_FIXTURES_DIR/containers, .xz decompressed to scratch
};

const ContainerCase kContainers[] = {
    {"VmdkSparse", "vmdk-sparse.vmdk.xz"},
    {"VmdkChild", "vmdk-child.vmdk"},
    {"VmdkFlatDescriptor", "vmdk-flat.vmdk"},
    {"VmdkSparseExtent", "vmdk-2gbsparse-s002.vmdk"},
    {"VhdDynamic", "vhd-dynamic.vhd.xz"},
    {"VhdFixed", "vhd-fixed.vhd.xz"},
    {"VdiDynamic", "vdi-dynamic.vdi.xz"},
    {"VdiStatic", "vdi-static.vdi.xz"},
    {"QcowPlain", "qcow-plain.qcow.xz"},
    {"QcowAes", "qcow-aes.qcow.xz"},
    {"QcowChild", "qcow-child.qcow"},
    {"BochsGrowing", "bochs-growing.img.xz"},
    {"ParallelsQemu", "refused/parallels-qemu.hdd.xz"},
};

bool IsRawOrHeaderedType(int32_t type) {
  switch (type) {
    case IMG_RAW: case IMG_OVERLAY: case IMG_VIEW: case IMG_HDI: case IMG_THD: case IMG_NHD: case IMG_HDD100:
    case IMG_RAW_66M: case IMG_RAW_HN: case IMG_FDI: case IMG_NFD_R0: case IMG_NFD_R1: case IMG_RAW_512K:
      return true;
    default:
      return false;
  }
}

class OtherFormat : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(OtherFormat, IsNotTakenForARawOrHeaderedType) {
  const ContainerCase& c = GetParam();
  std::string src = std::string(MOX_FIXTURES_DIR) + "/containers/" + c.fixture;
  std::string base = c.fixture;
  base = base.substr(base.rfind('/') + 1);
  bool xz = base.size() > 3 && base.compare(base.size() - 3, 3, ".xz") == 0;
  if (xz) base.resize(base.size() - 3);
  std::string path = Scratch(base);
  std::string cmd = xz ? "xz -dkc '" + src + "' > '" + path + "'" : "cp '" + src + "' '" + path + "'";
  ASSERT_TRUE(RunShell(cmd)) << cmd;
  std::string probed = Scratch("probed.bin");
  ASSERT_EQ(link(path.c_str(), probed.c_str()), 0);

  // Whatever happens to its reader, such a file is never offered as a raw disk.
  EXPECT_TRUE(ImageFileHasContainerSignature(path.c_str())) << path;
  for (const std::string& p : {path, probed}) {
    // (IMG_RAW_HN has no signature: any file of whole mebibytes is one when
    // named so; detection reaches it only through its own extensions.)
    for (int32_t type : {IMG_HDI, IMG_THD, IMG_NHD, IMG_HDD100, IMG_RAW_66M, IMG_FDI, IMG_NFD_R0,
                         IMG_NFD_R1, IMG_RAW_512K}) {
      Image img;
      EXPECT_NE(ImageOpenAs(img.h, p.c_str(), true, type), 0) << p << " as " << type;
      EXPECT_EQ(img.h->type, IMG_NONE);
    }
    Image mxi;
    EXPECT_EQ(ImageOpenMxi(mxi.h, p.c_str(), true), ERR_OUT_OF_RANGE);
    // Detection gives the image's own format once it is read, and never one
    // of the raw or headered types.
    Image img;
    int rc = ImageOpen(img.h, p.c_str(), true);
    if (rc == 0) {
      EXPECT_FALSE(IsRawOrHeaderedType(img.h->type)) << p << " opened as " << img.h->type;
    } else {
      EXPECT_EQ(img.h->type, IMG_NONE);
    }
  }
  unlink(probed.c_str());
  unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Containers, OtherFormat, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<ContainerCase>& i) { return std::string(i.param.name); });

}  // namespace
