// Split image sets over the FAT floppy: list files, piece headers, the
// uncompressed and the forward-only compressed reader, damaged headers,
// streams and lists, piece names that leave the list's directory or repeat,
// and the device-kind stubs.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include "image/device_image.h"
#include "image/image_geometry.h"
#include "image/split_image_set.h"
#include "support/test_seams.h"
#include "tests/image/floppy_test_util.h"

using namespace floppy_test;

namespace {

// Geometry fields in order: total sectors, heads, sectors per track, bytes per sector; 2880 × 512
// = 1,474,560 bytes, the size of the random disks these tests split.
const ImageGeometry FLOPPY = {2880, 2, 18, 512};

// Called once per piece with its index in the chain and its header before the CRC is stored, so a
// damaged field still carries a matching CRC and only that field's own check can reject it.
typedef std::function<void(size_t index, Bytes& header)> HeaderDamage;

// Lays out the 104-byte header little-endian: the magic at 0 and again at 102, version 2 at 2, the
// last flag at 4, the id at 5, the CRC at 9 (left zero for SetCrc), the kind at 13, the previous
// piece's id at 17, the data offset as two 32-bit halves at 21 and 25, the length at 29 and the
// geometry from 34 on. An offset of 0x100000005 puts 5 at 21 and 1 at 25.
Bytes PieceHeader(bool last, uint32_t id, uint32_t kind, uint32_t previous, uint64_t offset, uint32_t length,
                  const ImageGeometry& g) {
  Bytes h(104, 0);
  PutLe16(h, 0, 0xAA55);
  PutLe16(h, 2, 2);
  h[4] = last ? 1 : 0;
  PutLe32(h, 5, id);
  PutLe16(h, 13, uint16_t(kind));
  h[16] = 1;
  PutLe32(h, 17, previous);
  PutLe32(h, 21, uint32_t(offset));
  PutLe32(h, 25, uint32_t(offset >> 32));
  PutLe32(h, 29, length);
  h[33] = 7;
  PutLe32(h, 34, g.heads);
  PutLe32(h, 42, 0x1234);
  PutLe32(h, 50, g.sectorsPerTrack);
  PutLe32(h, 58, g.totalSectors);
  PutLe32(h, 66, g.bytesPerSector);
  PutLe16(h, 102, 0xAA55);
  return h;
}

// Zeroes the CRC field before checksumming, so the stored CRC32 covers all 104 bytes with that
// field as zero; it has to run after any damage, or the damage would break the CRC instead of the
// field under test.
void SetCrc(Bytes& h) {
  PutLe32(h, 9, 0);
  PutLe32(h, 9, uint32_t(crc32(0, h.data(), 104)));
}

// Lines the list reader has to pass over before any file= entry: a ';' comment, a blank line, an
// indented key with spaces around '=', a line with no '=' and an unknown key; every set built on
// it opens, so none of these is an error.
const char* LIST_PREAMBLE =
    "; a split set made by a test\r\n"
    "\r\n"
    "   max_size = 1000000\r\n"
    "a line without an equals sign\r\n"
    "other = value\r\n";

// Writes the pieces (data cut at `cuts`) and their list; returns the list's path.
std::string WriteSet(const std::string& prefix, const Bytes& whole, const std::vector<size_t>& cuts, uint32_t kind,
                     const ImageGeometry& g, const HeaderDamage& damage = nullptr) {
  std::string list = LIST_PREAMBLE;
  // Edges are the cuts with 0 and the data size added: cuts {100000, 100000, 777777, 1400000} over
  // 1,474,560 bytes give 6 edges and 5 pieces, the second empty because two cuts are equal.
  std::vector<size_t> edges = {0};
  edges.insert(edges.end(), cuts.begin(), cuts.end());
  edges.push_back(whole.size());
  uint32_t previous = 0;
  for (size_t i = 0; i + 1 < edges.size(); i++) {
    // Ids run 0x5000, 0x5003, 0x5006 and so on; previous is 0 for the first piece and then carries
    // the id just written, so each header names the one before it.
    uint32_t id = 0x5000 + uint32_t(i) * 3;
    // The last flag is set only when i + 2 equals the edge count, that is on the final piece (i =
    // 4 with 6 edges).
    Bytes piece = PieceHeader(i + 2 == edges.size(), id, kind, previous, edges[i], uint32_t(edges[i + 1] - edges[i]), g);
    if (damage) damage(i, piece);
    // The CRC is stored after the damage hook and before the data is appended, so it covers only
    // the header.
    SetCrc(piece);
    piece.insert(piece.end(), whole.begin() + edges[i], whole.begin() + edges[i + 1]);
    std::string name = prefix + "-" + std::to_string(i) + ".bin";
    WriteWholeFile(Tmp(name), piece);
    // Entries alternate between "file= " and "  file   =" and some end in trailing spaces, so the
    // reader must trim around both key and name; names are bare, in the list's own folder.
    list += (i % 2 ? "file= " : "  file   =") + name + (i % 3 ? "  \r\n" : "\r\n");
    previous = id;
  }
  WriteWholeFile(Tmp(prefix + ".lst"), Bytes(list.begin(), list.end()));
  return Tmp(prefix + ".lst");
}

void WriteList(const std::string& name, const std::string& text) {
  WriteWholeFile(Tmp(name), Bytes(text.begin(), text.end()));
}

Bytes Deflate(const Bytes& data) {
  // compress2 writes a zlib-wrapped stream at level 9 into a buffer of compressBound bytes, enough
  // for any input; size comes back as the bytes used and the buffer is cut to it.
  uLongf size = compressBound(uLong(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// Opens quietly: the list reader prints the piece paths.
int OpenRaw(SplitRawImage* r, const std::string& list) {
  // Each CaptureStdout is paired with GetCapturedStdout, which ends the capture; the text it
  // returns is dropped.
  testing::internal::CaptureStdout();
  int rc = SplitRawImageOpen(r, list.c_str(), true);
  testing::internal::GetCapturedStdout();
  return rc;
}

int OpenZip(SplitZipImage* z, const std::string& list) {
  testing::internal::CaptureStdout();
  int rc = SplitZipImageOpen(z, list.c_str(), true);
  testing::internal::GetCapturedStdout();
  return rc;
}

// Ties Init and Close to scope, so an ASSERT that leaves a test early still closes the set.
struct RawSet {
  SplitRawImage r;
  RawSet() { SplitRawImageInit(&r); }
  ~RawSet() { SplitRawImageClose(&r); }
};

struct ZipSet {
  SplitZipImage z;
  ZipSet() { SplitZipImageInit(&z); }
  ~ZipSet() { SplitZipImageClose(&z); }
};

// Opens and at once closes a raw set; only the open's return code is kept.
int OpenRawCode(const std::string& list) {
  RawSet s;
  return OpenRaw(&s.r, list);
}

}  // namespace

// With 5 pieces, the open prints one bracketed path per piece, the empty second piece included, so
// the first printed line and the newline count below check both order and count.
TEST(SplitSet, UncompressedPiecesReadAsTheWholeDisk) {
  Bytes disk = Floppy1440();
  // A piece of no data in the middle is part of the chain too.
  std::string list = WriteSet("raw", disk, {100000, 100000, 777777, 1400000}, SPLIT_KIND_RAW, FLOPPY);
  RawSet s;
  testing::internal::CaptureStdout();
  ASSERT_EQ(SplitRawImageOpen(&s.r, list.c_str(), true), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.substr(0, printed.find('\n') + 1), "[" + Tmp("raw-0.bin") + "]\n");
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 5);
  EXPECT_EQ(s.r.set.pieceCount, 5u);
  EXPECT_EQ(s.r.set.totalLength, disk.size());
  ImageGeometry g;
  SplitRawImageGetGeometry(&s.r, &g);
  EXPECT_EQ(g.totalSectors, 2880u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  uint8_t byte33;
  uint32_t word42, heads, spt;
  // The header fields come back as PieceHeader stored them: byte 33, the word at 42, heads and
  // sectors per track.
  SplitSetHeaderInfo(&s.r.set, &byte33, &word42, &heads, &spt);
  EXPECT_EQ(byte33, 7);
  EXPECT_EQ(word42, 0x1234u);
  EXPECT_EQ(heads, 2u);
  EXPECT_EQ(spt, 18u);

  Bytes got(disk.size());
  // Sizes cycle so reads start at odd offsets and cross piece borders: the first four end at 4096
  // + 1 + 513 + 99999 = 104,609, past the empty piece and the border at 100,000.
  static const uint32_t kPieces[] = {4096, 1, 513, 99999, 3000, 7};
  for (size_t pos = 0, i = 0; pos < disk.size(); i++) {
    // The last read is clipped to the bytes left.
    uint32_t n = std::min<size_t>(kPieces[i % 6], disk.size() - pos);
    ASSERT_EQ(SplitRawImageRead(&s.r, pos, n, got.data() + pos), 0) << pos;
    pos += n;
  }
  EXPECT_TRUE(got == disk);
  uint8_t b;
  // A 1-byte read at the end is out of range, a 0-byte read there succeeds, and writes are refused
  // with the out-of-range code.
  EXPECT_EQ(SplitRawImageRead(&s.r, disk.size(), 1, &b), ERR_OUT_OF_RANGE);
  EXPECT_EQ(SplitRawImageRead(&s.r, disk.size(), 0, &b), 0);
  EXPECT_EQ(SplitRawImageWrite(&s.r, 0, 1, &b), ERR_OUT_OF_RANGE);
  // A counter of 1 arms the seam so the next host read fails; setting it back to 0 disarms it for
  // the tests that follow.
  g_readAtFailAfter = 1;
  EXPECT_EQ(SplitRawImageRead(&s.r, 5, 10, got.data()), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
}

TEST(SplitSet, CompressedPiecesReadForward) {
  Bytes disk = Floppy1440();
  Bytes packed = Deflate(disk);
  // The last cut leaves a final piece of only 3 bytes and the other cuts fall inside the deflate
  // stream, so the reader must carry the stream across file borders.
  std::string list = WriteSet("zip", packed, {packed.size() / 4, packed.size() / 2, packed.size() - 3},
                              SPLIT_KIND_ZLIB, FLOPPY);
  ZipSet s;
  ASSERT_EQ(OpenZip(&s.z, list), 0);
  Bytes got(disk.size());
  // Requests range from 1 byte to 300,000, so some stay within one piece and some span several.
  static const uint32_t kPieces[] = {4096, 1, 513, 65536, 3000, 7, 300000};
  for (size_t pos = 0, i = 0; pos < disk.size(); i++) {
    uint32_t n = std::min<size_t>(kPieces[i % 7], disk.size() - pos);
    ASSERT_EQ(SplitZipImageRead(&s.z, pos, n, got.data() + pos), 0) << pos;
    // The same request again, and a part of it, come from the window.
    ASSERT_EQ(SplitZipImageRead(&s.z, pos, n, got.data() + pos), 0) << pos;
    // The later half of the request must come back too; for n = 513 that is 257 bytes from pos +
    // 256.
    ASSERT_EQ(SplitZipImageRead(&s.z, pos + n / 2, n - n / 2, got.data() + pos + n / 2), 0) << pos;
    pos += n;
  }
  EXPECT_TRUE(got == disk);
  uint8_t buf[1024];
  // Past the end is refused as for the raw reader, and writes are refused too.
  EXPECT_EQ(SplitZipImageRead(&s.z, disk.size(), 1, buf), ERR_OUT_OF_RANGE);
  EXPECT_EQ(SplitZipImageWrite(&s.z, 0, 1, buf), ERR_OUT_OF_RANGE);

  // Reads must move forward: before the window, or past its end, is refused.
  ZipSet t;
  ASSERT_EQ(OpenZip(&t.z, list), 0);
  // On a fresh reader nothing has been read yet, so a request at 512 would skip bytes and is
  // refused: the stream cannot jump ahead.
  EXPECT_EQ(SplitZipImageRead(&t.z, 512, 512, buf), ERR_OUT_OF_RANGE);
  ASSERT_EQ(SplitZipImageRead(&t.z, 0, 1024, buf), 0);
  // After 0..1023, a request at 2048 leaves a gap past the window's end and is refused.
  EXPECT_EQ(SplitZipImageRead(&t.z, 2048, 10, buf), ERR_OUT_OF_RANGE);
  // A request that starts in the window and runs past it keeps the overlap.
  ASSERT_EQ(SplitZipImageRead(&t.z, 1000, 1024, buf), 0);
  // Bytes 1000..2023 match the disk, the first 24 from the window and the rest from the stream.
  EXPECT_TRUE(std::equal(buf, buf + 1024, disk.begin() + 1000));
  // Byte 999 lay inside the window before the last request; now it is refused, so that read moved
  // the window's start forward.
  EXPECT_EQ(SplitZipImageRead(&t.z, 999, 10, buf), ERR_OUT_OF_RANGE);
}

TEST(SplitSet, DamagedStreams) {
  Bytes disk = Floppy1440();
  Bytes packed = Deflate(disk);
  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"cut short", Bytes(packed.begin(), packed.end() - 100)},
      {"the stream of half the disk", Deflate(Bytes(disk.begin(), disk.begin() + disk.size() / 2))},
      {"no zlib header", Bytes(packed.begin() + 2, packed.end())},
      {"garbage", RandomDisk(50000, 3)},
  };
  // Each stream is good only up to some point: cut 100 bytes short, complete but ending after half
  // the disk, missing its 2-byte zlib header, or random bytes; read in 64 KiB steps, each case
  // must stop with ERR_BAD_FORMAT.
  for (const Case& c : cases) {
    // Two pieces, cut at the stream's middle.
    std::string list = WriteSet("bad", c.stream, {c.stream.size() / 2}, SPLIT_KIND_ZLIB, FLOPPY);
    ZipSet s;
    // Every case opens; the damage is found only by reads.
    ASSERT_EQ(OpenZip(&s.z, list), 0) << c.what;
    Bytes got(65536);
    int rc = 0;
    uint64_t pos = 0;
    while (pos < disk.size() && (rc = SplitZipImageRead(&s.z, pos, uint32_t(got.size()), got.data())) == 0)
      pos += got.size();
    EXPECT_EQ(rc, ERR_BAD_FORMAT) << c.what;
    // The failure sticks.
    EXPECT_EQ(SplitZipImageRead(&s.z, pos, 1, got.data()), ERR_BAD_FORMAT) << c.what;
  }
}

TEST(SplitSet, DamagedPieceHeaders) {
  Bytes disk = RandomDisk(1474560, 5);
  struct Case {
    const char* what;
    HeaderDamage damage;
  } cases[] = {
      {"magic", [](size_t i, Bytes& h) { if (i == 1) PutLe16(h, 0, 0x55AA); }},
      {"version", [](size_t i, Bytes& h) { if (i == 2) PutLe16(h, 2, 1); }},
      {"last flag in the middle", [](size_t i, Bytes& h) { if (i == 1) h[4] = 1; }},
      {"last flag missing", [](size_t i, Bytes& h) { if (i == 2) h[4] = 0; }},
      {"last flag 2", [](size_t i, Bytes& h) { if (i == 2) h[4] = 2; }},
      {"compressed kind", [](size_t, Bytes& h) { PutLe16(h, 13, 1); }},
      {"byte 15", [](size_t i, Bytes& h) { if (i == 0) h[15] = 1; }},
      {"byte 16", [](size_t i, Bytes& h) { if (i == 0) h[16] = 0; }},
      {"previous identifier", [](size_t i, Bytes& h) { if (i == 2) PutLe32(h, 17, 1); }},
      {"a first piece with a previous one", [](size_t i, Bytes& h) { if (i == 0) PutLe32(h, 17, 0x5000); }},
      {"data offset", [](size_t i, Bytes& h) { if (i == 1) PutLe32(h, 21, 1); }},
      {"data offset high word", [](size_t i, Bytes& h) { if (i == 1) PutLe32(h, 25, 1); }},
      {"byte 80", [](size_t i, Bytes& h) { if (i == 1) h[80] = 1; }},
      {"the u64 at 94", [](size_t i, Bytes& h) { if (i == 2) h[100] = 1; }},
      {"trailer", [](size_t i, Bytes& h) { if (i == 0) h[103] = 0; }},
      {"a length past the file", [](size_t i, Bytes& h) { if (i == 2) PutLe32(h, 29, 1474560 - 1000000 + 1); }},
      {"a length of 4 GiB - 1", [](size_t i, Bytes& h) { if (i == 0) PutLe32(h, 29, 0xFFFFFFFF); }},
      {"0 bytes per sector", [](size_t i, Bytes& h) { if (i == 0) PutLe32(h, 66, 0); }},
      {"1000 bytes per sector", [](size_t i, Bytes& h) { if (i == 0) PutLe32(h, 66, 1000); }},
      {"0 heads", [](size_t i, Bytes& h) { if (i == 0) PutLe32(h, 34, 0); }},
      {"a disk larger than the pieces", [](size_t i, Bytes& h) { if (i == 0) PutLe32(h, 58, 2881); }},
  };
  for (const Case& c : cases) {
    // Cuts at 300,000 and 1,000,000 give pieces of 300,000, 700,000 and 474,560 bytes; each case
    // damages one field of one header, or of all of them for the kind.
    std::string list = WriteSet("hdr", disk, {300000, 1000000}, SPLIT_KIND_RAW, FLOPPY, c.damage);
    // For example "a length past the file" gives piece 2 a length of 1474560 − 1000000 + 1 =
    // 474,561, one byte more than it holds, and "a disk larger than the pieces" claims 2,881
    // sectors, 512 bytes more than the pieces hold.
    EXPECT_EQ(OpenRawCode(list), ERR_BAD_FORMAT) << c.what;
  }
  // A header whose CRC no longer matches.
  std::string list = WriteSet("crc", disk, {300000, 1000000}, SPLIT_KIND_RAW, FLOPPY);
  // The CRC was valid; one flipped bit afterwards leaves the field checks passing, so only the CRC
  // comparison can reject the header.
  Bytes piece = ReadWholeFile(Tmp("crc-1.bin"));
  piece[40] ^= 1;  // a byte that is not read
  WriteWholeFile(Tmp("crc-1.bin"), piece);
  EXPECT_EQ(OpenRawCode(list), ERR_BAD_FORMAT);
  // A piece shorter than its header, and the uncompressed kind for the compressed reader.
  WriteWholeFile(Tmp("crc-1.bin"), Bytes(piece.begin(), piece.begin() + 50));
  EXPECT_EQ(OpenRawCode(list), ERR_READ_FAILED);
  ZipSet z;
  // No cuts gives a one-piece set of the raw kind, which the compressed reader refuses.
  EXPECT_EQ(OpenZip(&z.z, WriteSet("kind", disk, {}, SPLIT_KIND_RAW, FLOPPY)), ERR_BAD_FORMAT);
}

TEST(SplitSet, ListFiles) {
  Bytes disk = RandomDisk(1474560, 6);
  std::string good = WriteSet("good", disk, {500000}, SPLIT_KIND_RAW, FLOPPY);
  EXPECT_EQ(OpenRawCode(good), 0);
  EXPECT_EQ(OpenRawCode(Tmp("absent.lst")), ERR_OPEN_FAILED);
  struct Case {
    const char* what;
    std::string text;
    int expected;
  } cases[] = {
      {"no pieces", "; nothing\r\nmax_size = 5\r\n", ERR_BAD_FORMAT},
      {"an empty list", "", ERR_BAD_FORMAT},
      {"an empty name", "file =   \r\n", ERR_BAD_FORMAT},
      {"a missing piece", "file = good-0.bin\r\nfile = absent.bin\r\n", ERR_OPEN_FAILED},
      {"a piece listed twice", "file = good-0.bin\r\nfile = good-0.bin\r\n", ERR_BAD_FORMAT},
      {"the list as a piece", "file = self.lst\r\n", ERR_BAD_FORMAT},
      {"an absolute name", "file = /etc/passwd\r\n", ERR_BAD_FORMAT},
      {"a name leaving the folder", "file = ../good-0.bin\r\n", ERR_BAD_FORMAT},
      {"a name leaving the folder later", "file = sub/../../good-0.bin\r\n", ERR_BAD_FORMAT},
      {"a directory", "file = piecedir\r\n", ERR_OPEN_FAILED},
      {"a FIFO", "file = piece.fifo\r\n", ERR_OPEN_FAILED},
      {"a device", "file = zero.dev\r\n", ERR_OPEN_FAILED},
      {"a line of 2048 characters", "; " + std::string(2046, 'x') + "\r\nfile = good-0.bin\r\n", ERR_OUT_OF_RANGE},
      {"a last line of 2048 characters", "file = good-0.bin\r\n;" + std::string(2047, 'x'), ERR_OUT_OF_RANGE},
      {"513 pieces", [] {
         std::string t;
         for (int i = 0; i < 513; i++) t += "file=good-0.bin\r\n";
         return t;
       }(), ERR_BAD_FORMAT},
  };
  // Creates the directory, the FIFO and a symlink to /dev/zero that the cases name; none of them
  // opens as a piece.
  mkdir(Tmp("piecedir").c_str(), 0700);
  mkfifo(Tmp("piece.fifo").c_str(), 0600);
  symlink("/dev/zero", Tmp("zero.dev").c_str());
  for (const Case& c : cases) {
    // Only the self-reference case writes its list as self.lst, so that list names itself.
    std::string name = c.what == std::string("the list as a piece") ? "self.lst" : "case.lst";
    WriteList(name, c.text);
    // "; " plus 2,046 x's is a 2,048-character line, refused even though a good entry follows; an
    // unterminated last line of 1 + 2,047 characters is refused too.
    EXPECT_EQ(OpenRawCode(Tmp(name)), c.expected) << c.what;
  }
  // Lines of 2047 characters, the last one without CR LF, names in a
  // sub-folder and a list of exactly 64 KiB are fine.
  mkdir(Tmp("sub").c_str(), 0700);
  std::string moved = "sub/good-1.bin";
  // After the move good-1.bin is reachable only as sub/good-1.bin, so the entry shows a name may
  // go down into a sub-folder.
  rename(Tmp("good-1.bin").c_str(), Tmp("sub/good-1.bin").c_str());
  // "; " plus 2,045 x's is 2,047 characters, one below the refused length.
  std::string text = "; " + std::string(2045, 'x') + "\r\nfile = good-0.bin\r\nfile = " + moved;
  text += "\r\n";
  while (text.size() < 65536) {
    // Far from the end each line adds 2,002 bytes; the final one adds room + 2 and lands on
    // 65,536.
    size_t room = 65536 - text.size() - 2;  // a CR LF ends every line
    text += std::string(std::min<size_t>(room, 2000), ';') + "\r\n";
  }
  ASSERT_EQ(text.size(), 65536u);
  WriteList("edge.lst", text);
  EXPECT_EQ(OpenRawCode(Tmp("edge.lst")), 0);
  // One byte more, a lone space on an unterminated last line (a kind of line the preamble shows is
  // otherwise skipped), makes 65,537 bytes, which is refused.
  WriteList("edge.lst", text + " ");
  EXPECT_EQ(OpenRawCode(Tmp("edge.lst")), ERR_BAD_FORMAT);
  // The last entry has no CR LF and names the moved piece.
  WriteList("edge.lst", "file = good-0.bin\r\nfile = sub/good-1.bin");
  EXPECT_EQ(OpenRawCode(Tmp("edge.lst")), 0);
}

TEST(SplitSet, LineReader) {
  // "one" sits at 0..2 with CR LF at 3..4 and the empty line's CR LF at 5..6; the lone CR inside
  // the third line does not end it, and "last" has no terminator.
  std::string text = "one\r\n\r\n  two\rstill two\r\nlast";
  WriteList("lines.txt", text);
  FileHandle f;
  ASSERT_TRUE(FileOpen(Tmp("lines.txt").c_str(), true, &f));
  // The longest line is 15 characters; a buffer of 17 holds it with its CR LF.
  for (uint32_t capacity : {17u, 64u, 4096u}) {
    LineReader r;
    // Arguments are the file, the byte offset and length to read, and the buffer capacity; the 15
    // passed to each read is the longest line allowed.
    ASSERT_EQ(LineReaderOpen(&r, f, 0, text.size(), capacity), 0);
    std::vector<std::string> lines;
    TextView line;
    int rc;
    while ((rc = LineReaderReadLine(&r, 15, &line)) == 0) lines.push_back(std::string(line.data, line.length));
    LineReaderClose(&r);
    // 0 returns a line and 1 marks the end, reached after "last" came back without a terminator.
    EXPECT_EQ(rc, 1) << capacity;
    ASSERT_EQ(lines.size(), 4u) << capacity;
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "  two\rstill two");
    EXPECT_EQ(lines[3], "last");
  }
  for (uint32_t capacity : {8u, 17u, 4096u}) {
    LineReader r;
    ASSERT_EQ(LineReaderOpen(&r, f, 0, text.size(), capacity), 0);
    TextView line;
    EXPECT_EQ(LineReaderReadLine(&r, 6, &line), 0);
    EXPECT_EQ(LineReaderReadLine(&r, 6, &line), 0);
    // With a limit of 6, "one" and the empty line pass but the 15-character line is out of range,
    // with a buffer smaller than that line (8) or not.
    EXPECT_EQ(LineReaderReadLine(&r, 6, &line), ERR_OUT_OF_RANGE) << capacity;
    LineReaderClose(&r);
  }
  // A byte range inside the file.
  LineReader part;
  // Offset 5 and length 2 cover just the second CR LF, so the reader sees one empty line and then
  // the end.
  ASSERT_EQ(LineReaderOpen(&part, f, 5, 2, 64), 0);
  TextView line;
  EXPECT_EQ(LineReaderReadLine(&part, 100, &line), 0);
  EXPECT_EQ(line.length, 0u);
  EXPECT_EQ(LineReaderReadLine(&part, 100, &line), 1);
  LineReaderClose(&part);
  FileClose(f);
}

TEST(SplitSet, AllocationAndReadFailures) {
  Bytes disk = Floppy1440();
  Bytes packed = Deflate(disk);
  std::string rawList = WriteSet("fraw", disk, {700000}, SPLIT_KIND_RAW, FLOPPY);
  std::string zipList = WriteSet("fzip", packed, {packed.size() / 3}, SPLIT_KIND_ZLIB, FLOPPY);
  // which picks the raw or compressed reader, hook the allocation or host-read seam; the seam is
  // armed with a count that grows each pass.
  for (int which = 0; which < 2; which++) {
    for (int hook = 0; hook < 2; hook++) {
      int* counter = hook ? &g_readAtFailAfter : &g_memAllocFailAfter;
      bool fired = true;
      for (int n = 1; fired && n < 200; n++) {
        int rc;
        if (which == 0) {
          // The set is built before the seam is armed, so Init's own calls fall outside it.
          RawSet s;
          *counter = n;
          rc = OpenRaw(&s.r, rawList);
        } else {
          ZipSet s;
          *counter = n;
          rc = OpenZip(&s.z, zipList);
        }
        // A counter left at zero is taken as the seam having fired; one still nonzero means the
        // open finished before reaching it and must have succeeded.
        fired = *counter == 0;
        *counter = 0;
        // A fired seam must surface as its own code: ERR_READ_FAILED for host reads, ERR_NO_MEMORY
        // for allocations.
        EXPECT_EQ(rc, fired ? (hook ? ERR_READ_FAILED : ERR_NO_MEMORY) : 0) << which << " " << n;
      }
      // Within 199 passes the count must pass the open's last call, so every smaller count was
      // tried.
      EXPECT_FALSE(fired);
    }
  }
  // Reads of the compressed reader: a failed allocation or host read is
  // reported and sticks once bytes were taken from the stream.
  ZipSet s;
  ASSERT_EQ(OpenZip(&s.z, zipList), 0);
  Bytes buf(4096);
  g_memAllocFailAfter = 1;
  EXPECT_EQ(SplitZipImageRead(&s.z, 0, 4096, buf.data()), ERR_NO_MEMORY);
  g_memAllocFailAfter = 0;
  // The retry from offset 0 succeeds with the right bytes, so a failed allocation before any
  // stream data was taken does not stick.
  ASSERT_EQ(SplitZipImageRead(&s.z, 0, 4096, buf.data()), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), disk.begin()));
  ZipSet t;
  ASSERT_EQ(OpenZip(&t.z, zipList), 0);
  g_readAtFailAfter = 1;
  EXPECT_EQ(SplitZipImageRead(&t.z, 0, 4096, buf.data()), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  EXPECT_EQ(SplitZipImageRead(&t.z, 0, 4096, buf.data()), ERR_READ_FAILED);
}

TEST(DeviceImage, EveryOperationFails) {
  DeviceImage* d = DeviceImageNew();
  ASSERT_TRUE(d);
  DeviceImageInit(d);
  // With no geometry set, even a 1-byte read is out of range.
  EXPECT_EQ(DeviceImageOpen(d, "/dev/sda", 0, 0), ERR_OUT_OF_RANGE);
  uint8_t buf[512];
  EXPECT_EQ(DeviceImageRead(d, 0, 1, buf), ERR_OUT_OF_RANGE);
  // 100 sectors of 512 bytes give 51,200 bytes: in-range reads and writes reach the stub and fail,
  // while 99 × 512 + 513 = 51,201 and a write at 51,200 run past the end.
  d->geometry = ImageGeometry{100, 2, 10, 512};
  EXPECT_EQ(DeviceImageRead(d, 0, 512, buf), ERR_READ_FAILED);
  EXPECT_EQ(DeviceImageRead(d, 99 * 512, 513, buf), ERR_OUT_OF_RANGE);
  EXPECT_EQ(DeviceImageWrite(d, 0, 512, buf), ERR_WRITE_FAILED);
  EXPECT_EQ(DeviceImageWrite(d, 100 * 512, 1, buf), ERR_OUT_OF_RANGE);
  DeviceImageClose(d);
  // Close clears the geometry; the object itself is freed with MemFree, pairing with
  // DeviceImageNew.
  EXPECT_EQ(d->geometry.totalSectors, 0u);
  MemFree(d);
}

TEST(DeviceImage, PlatformStubsAndSmallHelpers) {
  EXPECT_EQ(DevicePlatformStart(), 0);
  // The handle starts pointing at itself so the check sees Find overwrite it with null.
  void* handle = &handle;
  EXPECT_EQ(DevicePlatformFind("/dev/sdb", 1, 2, &handle), ERR_OUT_OF_RANGE);
  EXPECT_EQ(handle, nullptr);
  // Starting at 99 shows QuerySectors writes 0.
  uint64_t sectors = 99;
  DevicePlatformQuerySectors(nullptr, &sectors);
  EXPECT_EQ(sectors, 0u);
  DevicePlatformRelease(nullptr);

  uint8_t buf[300];
  memset(buf, 0xAB, sizeof buf);
  // The offset 12345 and the null source play no part: exactly 200 bytes are zeroed.
  EXPECT_EQ(ZeroFillRead(nullptr, 12345, 200, buf), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[199], 0);
  EXPECT_EQ(buf[200], 0xAB);  // only count bytes
  // A count of 0 needs no buffer.
  EXPECT_EQ(ZeroFillRead(nullptr, 0, 0, nullptr), 0);

  SplitU32Pair pair = {1, 2};
  // Both halves are stored as given, the largest 32-bit value included.
  SplitSetU32Pair(&pair, 0xFFFFFFFFu, 7);
  EXPECT_EQ(pair.first, 0xFFFFFFFFu);
  EXPECT_EQ(pair.second, 7u);

  ImageGeometry a{1000, 16, 63, 512}, b{1, 2, 3, 4};
  // The destination comes first.
  ImageGeometryCopy(&b, &a);
  EXPECT_EQ(b.totalSectors, 1000u);
  EXPECT_EQ(b.bytesPerSector, 512u);
  ImageGeometryClear(&a);
  EXPECT_EQ(a.totalSectors + a.heads + a.sectorsPerTrack + a.bytesPerSector, 0u);
  // b kept its copy after a was cleared, so the copy shares no storage with its source.
  EXPECT_EQ(b.heads, 16u);
}
