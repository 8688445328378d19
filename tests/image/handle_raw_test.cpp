// The handle and its dispatch, the raw image with a given geometry and the
// ".mxi" descriptor.
#include "support/test_seams.h"
#include "tests/image/image_test_util.h"

namespace {

// Byte i holds i × 7 + i / 512 cut to 8 bits, so equal offsets in different sectors differ: byte 1
// is 7, byte 513 is 3592 mod 256 = 8. Writes the file under the scratch folder and returns its
// path.
std::string PatternFile(const std::string& name, size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7 + (i >> 9));
  std::string path = Scratch(name);
  WriteWholeFile(path, b);
  return path;
}

TEST(Handle, EmptyHandleAnswersNothing) {
  Image img;
  EXPECT_EQ(img.h->type, IMG_NONE);
  EXPECT_EQ(img.h->record, nullptr);
  uint8_t b;
  // With no open image even a zero-byte read at offset 0 is out of range, unlike an open image,
  // where a zero-byte read at the end succeeds.
  EXPECT_EQ(ImageRead(img.h, 0, 1, &b), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageRead(img.h, 0, 0, &b), ERR_OUT_OF_RANGE);
  // Sentinels: totalSectors 1 and bytesPerSector 4 reading back shows the call left the struct
  // alone.
  ImageGeometry g{1, 2, 3, 4};
  ImageGetGeometry(img.h, &g);
  EXPECT_EQ(g.totalSectors, 1u);
  EXPECT_EQ(g.bytesPerSector, 4u);
  // Closing an empty handle, even twice, keeps it empty.
  ImageClose(img.h);
  ImageClose(img.h);
  EXPECT_EQ(img.h->type, IMG_NONE);
  uint32_t count = 7;
  // Both sub-image calls on an empty handle answer ERR_BAD_FORMAT.
  EXPECT_EQ(ImageSelectSubImage(img.h, 0), ERR_BAD_FORMAT);
  EXPECT_EQ(ImageListSubImages(img.h, &count, nullptr), ERR_BAD_FORMAT);
}

TEST(Handle, OpenAsRefusesTypesWithoutTableEntry) {
  std::string path = PatternFile("any.bin", 4096);
  // IMG_RAW is refused too, though ImageOpenRaw and the descriptor open give that type; 40 and
  // -100 lie outside the type values.
  for (int32_t type : {int32_t(IMG_NONE), int32_t(IMG_RAW), int32_t(IMG_OVERLAY), int32_t(IMG_VIEW), 40, -100}) {
    Image img;
    EXPECT_EQ(ImageOpenAs(img.h, path.c_str(), true, type), ERR_OUT_OF_RANGE) << type;
    EXPECT_EQ(img.h->type, IMG_NONE);
    EXPECT_EQ(img.h->record, nullptr);
  }
}

// Formats that are not read yet answer "not this format" through their slot.
TEST(Handle, PendingFormatsAnswerNotThisFormat) {
  std::string path = PatternFile("any.bin", 4096);
  // For each listed slot the existing 4096-byte file must be refused, but neither with
  // ERR_OPEN_FAILED nor ERR_KEY_REQUIRED.
  for (int32_t type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 27, 30, 31, 32, 33}) {
    Image img;
    int rc = ImageOpenAs(img.h, path.c_str(), true, type);
    EXPECT_NE(rc, 0) << type;
    EXPECT_NE(rc, ERR_OPEN_FAILED) << type;
    EXPECT_NE(rc, ERR_KEY_REQUIRED) << type;
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
}

TEST(Handle, ReadBoundsAreExactAndWrapSafe) {
  std::string path = PatternFile("raw.bin", 64 * 512);
  Bytes all = ReadWholeFile(path);
  Image img;
  // Fields run total sectors, heads, sectors per track, bytes per sector: 64 sectors of 512 bytes
  // on one head, 32768 bytes.
  ASSERT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 0, ImageGeometry{64, 1, 64, 512}), 0);
  EXPECT_EQ(img.h->type, IMG_RAW);
  // One byte more than the disk, for the read that runs past its end.
  Bytes buf(64 * 512 + 1);
  EXPECT_EQ(ImageRead(img.h, 0, 64 * 512, buf.data()), 0);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), buf.begin()));
  // One byte past the end, by count or by offset, is refused.
  EXPECT_EQ(ImageRead(img.h, 0, 64 * 512 + 1, buf.data()), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageRead(img.h, 1, 64 * 512, buf.data()), ERR_OUT_OF_RANGE);
  // offset + count wraps to a small number in 64 bits.
  EXPECT_EQ(ImageRead(img.h, UINT64_MAX, 2, buf.data()), ERR_OUT_OF_RANGE);
  // (2^64 − 0x10000) + 0x10001 wraps to 1, so the bounds check must not rest on the wrapped sum.
  EXPECT_EQ(ImageRead(img.h, UINT64_MAX - 0xFFFF, 0x10001, buf.data()), ERR_OUT_OF_RANGE);
  // A zero-byte read at exactly the end is accepted.
  EXPECT_EQ(ImageRead(img.h, 64 * 512, 0, buf.data()), 0);
  // Unaligned pieces.
  EXPECT_EQ(ImageRead(img.h, 511, 3, buf.data()), 0);
  EXPECT_EQ(0, memcmp(buf.data(), all.data() + 511, 3));
  // Closing empties the handle; any later read is out of range.
  ImageClose(img.h);
  EXPECT_EQ(img.h->type, IMG_NONE);
  EXPECT_EQ(img.h->record, nullptr);
  EXPECT_EQ(ImageRead(img.h, 0, 1, buf.data()), ERR_OUT_OF_RANGE);
}

TEST(Handle, CompareFindsTheFirstDifference) {
  std::string path = PatternFile("cmp.bin", 2000);
  Bytes all = ReadWholeFile(path);
  Image img;
  // The disk is 3 sectors, 1536 bytes, of the 2000-byte file; the rest of the file lies outside
  // it.
  ASSERT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 0, ImageGeometry{3, 1, 3, 512}), 0);
  // 99 so that a result left unwritten would show.
  int result = 99;
  // Zero bytes compare equal.
  EXPECT_EQ(ImageCompare(all.data(), img.h, 0, 0, &result), 0);
  EXPECT_EQ(result, 0);
  // 1300 bytes: pieces of 512, 512 and a short last one of 276.
  Bytes mine(all.begin() + 100, all.begin() + 1400);
  EXPECT_EQ(ImageCompare(mine.data(), img.h, 100, 1300, &result), 0);
  EXPECT_EQ(result, 0);
  // all[1399] is 1399 × 7 + 2 = 9795, 67 in 8 bits; the caller's byte at 68 gives 1 and at 66
  // gives −1, so the sign is that of the caller's buffer against the image.
  mine.back() = uint8_t(all[1399] + 1);
  EXPECT_EQ(ImageCompare(mine.data(), img.h, 100, 1300, &result), 0);
  EXPECT_EQ(result, 1);
  mine.back() = uint8_t(all[1399] - 1);
  EXPECT_EQ(ImageCompare(mine.data(), img.h, 100, 1300, &result), 0);
  EXPECT_EQ(result, -1);
  // 1100 + 500 = 1600 passes the disk's 1536 bytes, though not the file's 2000.
  EXPECT_EQ(ImageCompare(all.data() + 1100, img.h, 1100, 500, &result), ERR_OUT_OF_RANGE);
}

TEST(RawImage, OpenChecksInOrder) {
  std::string path = PatternFile("r.bin", 10 * 512);
  Image img;
  // The file is opened first: a missing file is ERR_OPEN_FAILED whatever the geometry.
  EXPECT_EQ(ImageOpenRaw(img.h, Scratch("nope.bin").c_str(), true, 0, ImageGeometry{10, 0, 1, 512}),
            ERR_OPEN_FAILED);
  // With the file present, zero heads, total sectors, sectors per track or bytes per sector each
  // give ERR_OUT_OF_RANGE.
  EXPECT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 0, ImageGeometry{10, 0, 1, 512}), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 0, ImageGeometry{0, 1, 1, 512}), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 0, ImageGeometry{10, 1, 0, 512}), ERR_OUT_OF_RANGE);
  EXPECT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 0, ImageGeometry{10, 1, 1, 0}), ERR_OUT_OF_RANGE);
  // A sector size that is no power of two would make every offset wrong.
  EXPECT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 0, ImageGeometry{5, 1, 1, 1000}), ERR_OUT_OF_RANGE);
  // One byte short of data offset + disk, and one byte more.
  EXPECT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 1, ImageGeometry{10, 1, 1, 512}), ERR_BAD_FORMAT);
  // An offset near 4 GiB puts the one sector far past the 5120-byte file.
  EXPECT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 0xFFFFFFFFu, ImageGeometry{1, 1, 1, 512}), ERR_BAD_FORMAT);
  // None of the refusals above left the handle open.
  EXPECT_EQ(img.h->type, IMG_NONE);
  // 511 + 9 × 512 = 5119 bytes fit the 5120-byte file, so a file one byte longer than offset plus
  // disk is accepted.
  ASSERT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 511, ImageGeometry{9, 1, 1, 512}), 0);
  Bytes all = ReadWholeFile(path);
  uint8_t b[512];
  ASSERT_EQ(ImageRead(img.h, 0, 512, b), 0);
  // Sector 0 comes from file offset 511.
  EXPECT_EQ(0, memcmp(b, all.data() + 511, 512));
}

TEST(RawImage, FailedAllocationIsNoMemory) {
  std::string path = PatternFile("r.bin", 512);
  Image img;
  // The first allocation of the open fails.
  g_memAllocFailAfter = 1;
  EXPECT_EQ(ImageOpenRaw(img.h, path.c_str(), true, 0, ImageGeometry{1, 1, 1, 512}), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  EXPECT_EQ(img.h->type, IMG_NONE);
}

// ---- the ".mxi" descriptor ----

struct MxiCase {
  std::string text;
  int expected;  // code of ImageOpenMxi over a 16-sector image of 512-byte sectors
};

// Writes a pattern image of 16 × 512 + 100 = 8292 bytes and the descriptor under mxiName, opens
// the image with ImageOpenMxi and checks the type fits the outcome; the descriptor is removed so
// no later case finds it.
int OpenMxi(const std::string& text, const std::string& imageName = "m.img", const std::string& mxiName = "m.mxi") {
  std::string image = PatternFile(imageName, 16 * 512 + 100);
  std::string mxi = Scratch(mxiName);
  WriteWholeFile(mxi, Bytes(text.begin(), text.end()));
  Image img;
  int rc = ImageOpenMxi(img.h, image.c_str(), true);
  if (rc == 0) {
    EXPECT_EQ(img.h->type, IMG_RAW);
  } else {
    EXPECT_EQ(img.h->type, IMG_NONE);
  }
  unlink(mxi.c_str());
  return rc;
}

TEST(Mxi, DescriptorTextCases) {
  // A descriptor is a first line starting with "MXI" (case matters), then data offset, total
  // sectors, heads, sectors per track and bytes per sector, one per line. LF, CRLF or CR ends, one
  // final line end and blanks or tabs around numbers are accepted; signs, inner blanks, values
  // past 32 bits, bad UTF-8 and anything after the fifth number are refused. With offset 100, 16
  // sectors exactly fill the 8292-byte image; zero heads and 500 answer ERR_OUT_OF_RANGE.
  const MxiCase cases[] = {
      {"MXI\n100\n16\n2\n8\n512", 0},
      {"MXI\n100\n16\n2\n8\n512\n", 0},
      {"MXI\r\n100\r\n16\r\n2\r\n8\r\n512\r\n", 0},
      {"MXI\r100\r16\r2\r8\r512", 0},
      {"MXIv2 anything here\n100\n16\n2\n8\n512", 0},
      {"MXI\n 100 \n\t16\t\n2\n8\n 512 ", 0},
      {std::string("MXI\n100\n16\n2\n8\n512\n\0garbage \xff\xfe", 31), 0},  // text ends at NUL
      {"mxi\n100\n16\n2\n8\n512", ERR_BAD_FORMAT},
      {"MX\n100\n16\n2\n8\n512", ERR_BAD_FORMAT},
      {"MXI\n100\n16\n2\n8\n512\n\n", ERR_BAD_FORMAT},
      {"MXI\n100\n16\n2\n8\n512\n7", ERR_BAD_FORMAT},
      {"MXI\n100\n16\n2\n8", ERR_BAD_FORMAT},
      {"MXI\n100\n16\n2\n8\n", ERR_BAD_FORMAT},
      {"MXI\n100\n\n2\n8\n512", ERR_BAD_FORMAT},
      {"MXI\n+100\n16\n2\n8\n512", ERR_BAD_FORMAT},
      {"MXI\n1 00\n16\n2\n8\n512", ERR_BAD_FORMAT},
      {"MXI\n100\n16\n2\n8\n512 x", ERR_BAD_FORMAT},
      {"MXI\n4294967396\n16\n2\n8\n512", ERR_BAD_FORMAT},  // 2^32 + 100 does not wrap to 100
      {"MXI\xc3\n100\n16\n2\n8\n512", ERR_BAD_FORMAT},     // cut UTF-8 character
      {"MXI\xc0\x80\n100\n16\n2\n8\n512", ERR_BAD_FORMAT}, // overlong form
      {"", ERR_BAD_FORMAT},
      {std::string("MXI\n100\n16\0\n2\n8\n512", 20), ERR_BAD_FORMAT},
      {"MXI\n100\n17\n2\n8\n512", ERR_BAD_FORMAT},          // larger than the file
      {"MXI\n100\n16\n0\n8\n512", ERR_OUT_OF_RANGE},         // zero heads
      {"MXI\n100\n16\n2\n8\n500", ERR_OUT_OF_RANGE},         // no power of two
  };
  // Each case writes a fresh image and descriptor.
  for (const MxiCase& c : cases) EXPECT_EQ(OpenMxi(c.text), c.expected) << c.text;
}

TEST(Mxi, DescriptorSizeLimit) {
  std::string ok = "MXI\n100\n16\n2\n8\n512\n";
  // ok is 19 bytes; the x padding sits on the first line, where any text is allowed, making
  // exactly 3 + 237 + 16 = 256 bytes.
  std::string pad = "MXI" + std::string(256 - ok.size(), 'x') + ok.substr(3);
  ASSERT_EQ(pad.size(), 256u);
  EXPECT_EQ(OpenMxi(pad), 0);
  // One more x, 257 bytes, is refused.
  EXPECT_EQ(OpenMxi("MXI" + std::string(257 - ok.size(), 'x') + ok.substr(3)), ERR_BAD_FORMAT);
}

TEST(Mxi, GeometryAndDataOffsetComeFromTheDescriptor) {
  std::string image = PatternFile("g.img", 16 * 512 + 100);
  std::string mxi = Scratch("g.mxi");
  std::string text = "MXI\n100\n16\n2\n8\n512\n";
  WriteWholeFile(mxi, Bytes(text.begin(), text.end()));
  Image img;
  // Plain detection finds the descriptor beside g.img and opens the image as raw.
  ASSERT_EQ(ImageOpen(img.h, image.c_str(), true), 0);
  EXPECT_EQ(img.h->type, IMG_RAW);
  ImageGeometry g = img.Geometry();
  EXPECT_EQ(g.totalSectors, 16u);
  EXPECT_EQ(g.heads, 2u);
  EXPECT_EQ(g.sectorsPerTrack, 8u);
  Bytes all = ReadWholeFile(image);
  // The disk starts at the descriptor's data offset of 100.
  ExpectDiskEquals(img.h, Bytes(all.begin() + 100, all.end()));
  unlink(mxi.c_str());
}

TEST(Mxi, DescriptorNameReplacesOrAppendsTheExtension) {
  std::string text = "MXI\n0\n16\n2\n8\n512";
  // The descriptor's name is the image name with its last extension replaced by ".mxi", or with
  // ".mxi" appended when there is none, so "two.mxi" is not found for "two.dots.img".
  EXPECT_EQ(OpenMxi(text, "noext", "noext.mxi"), 0);
  EXPECT_EQ(OpenMxi(text, "two.dots.img", "two.dots.mxi"), 0);
  EXPECT_EQ(OpenMxi(text, "two.dots.img", "two.mxi"), ERR_OUT_OF_RANGE);
  // A dot in a directory name gives no extension.
  mkdir(Scratch("dir.d").c_str(), 0700);
  EXPECT_EQ(OpenMxi(text, "dir.d/disk", "dir.d/disk.mxi"), 0);
}

TEST(Mxi, MissingDescriptorLetsDetectionGoOn) {
  std::string image = PatternFile("alone.img", 1024);
  Image img;
  // With no descriptor the answer is ERR_OUT_OF_RANGE, the code that lets detection try other
  // formats.
  EXPECT_EQ(ImageOpenMxi(img.h, image.c_str(), true), ERR_OUT_OF_RANGE);
  // A directory or FIFO in the descriptor's place is no descriptor.
  mkdir(Scratch("alone.mxi").c_str(), 0700);
  // A directory at the descriptor's name gets the same answer.
  EXPECT_EQ(ImageOpenMxi(img.h, image.c_str(), true), ERR_OUT_OF_RANGE);
  rmdir(Scratch("alone.mxi").c_str());
  ASSERT_EQ(mkfifo(Scratch("alone.mxi").c_str(), 0600), 0);
  EXPECT_EQ(ImageOpenMxi(img.h, image.c_str(), true), ERR_OUT_OF_RANGE);
  unlink(Scratch("alone.mxi").c_str());
  // None of these opens left an image in the handle.
  EXPECT_EQ(img.h->type, IMG_NONE);
}

TEST(Mxi, OverlongPathIsOutOfRange) {
  // A path of over 5000 characters answers ERR_OUT_OF_RANGE.
  std::string longPath = ScratchDir() + "/" + std::string(5000, 'a') + ".img";
  Image img;
  EXPECT_EQ(ImageOpenMxi(img.h, longPath.c_str(), true), ERR_OUT_OF_RANGE);
}

TEST(Mxi, ReadFailureOfTheDescriptor) {
  std::string image = PatternFile("rf.img", 16 * 512);
  std::string mxi = Scratch("rf.mxi");
  std::string text = "MXI\n0\n16\n2\n8\n512";
  WriteWholeFile(mxi, Bytes(text.begin(), text.end()));
  Image img;
  // Failing the first host read gives ERR_READ_FAILED; the same open succeeds once the hook is
  // cleared.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ImageOpenMxi(img.h, image.c_str(), true), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  EXPECT_EQ(ImageOpenMxi(img.h, image.c_str(), true), 0);
}

// With a descriptor beside it, a headered image found by the probe is read
// as the descriptor says; its extension still chooses its own format first.
TEST(Mxi, DescriptorComesBeforeTheHeaderedFormatsInTheProbe) {
  Bytes header(256, 0);
  // One cylinder of 8 heads × 33 sectors × 256 bytes is 67584 bytes, the body after the 256-byte
  // header.
  PutLe32(header, 0, 1);  // one THD cylinder
  Bytes file = Concat(header, Bytes(67584, 0x31));
  WriteWholeFile(Scratch("hd.thd"), file);
  WriteWholeFile(Scratch("hd.bin"), file);
  // hd.thd and hd.bin share the descriptor name hd.mxi; 132 sectors of 512 bytes, 67584, fit the
  // 67840-byte file from offset 0.
  std::string text = "MXI\n0\n132\n1\n1\n512";
  WriteWholeFile(Scratch("hd.mxi"), Bytes(text.begin(), text.end()));
  Image byExtension, byProbe;
  // The ".thd" extension picks THD despite the descriptor.
  ASSERT_EQ(ImageOpen(byExtension.h, Scratch("hd.thd").c_str(), true), 0);
  EXPECT_EQ(byExtension.h->type, IMG_THD);
  ASSERT_EQ(ImageOpen(byProbe.h, Scratch("hd.bin").c_str(), true), 0);
  // Under ".bin" the probe reaches the descriptor before THD, so the file opens raw with 132
  // sectors.
  EXPECT_EQ(byProbe.h->type, IMG_RAW);
  EXPECT_EQ(byProbe.Geometry().totalSectors, 132u);
}

}  // namespace
