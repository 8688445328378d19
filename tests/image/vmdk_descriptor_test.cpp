// The VMDK descriptor grammar, its keys and final checks, and reading a
// descriptor from a file.
#include <memory>

#include "image/vmdk_descriptor.h"
#include "image/vmdk_image.h"
#include "support/test_seams.h"
#include "tests/image/vmdk_test_util.h"

namespace {

// Copies a view into a std::string by its length, since a view into the middle of a text has no
// terminating NUL, so EXPECT_EQ can compare and print it.
std::string V(TextView v) { return std::string(v.data, v.length); }
// Wraps the string's bytes without copying them; the view is valid only while s lives and is not
// changed, and the length is cut to uint32_t.
TextView T(const std::string& s) { return MakeTextView(s.data(), uint32_t(s.size())); }
TextView T(const char* s) { return MakeTextView(s, uint32_t(strlen(s))); }

// The three header keys, with version first, which the parser requires (see "key before version"
// in BrokenRules).
const char kBaseHead[] = "version=1\nCID=fffffffe\nparentCID=ffffffff\n";
// Both keys are required for a base disk (see "no adapter" and "no hardware version"); hardware
// version "4" is stored as code 1.
const char kBaseDdb[] = "ddb.virtualHWVersion = \"4\"\nddb.adapterType = \"ide\"\n";

// Held on the heap through unique_ptr so that text never moves after parsing; moving a short
// string could relocate its bytes and leave the descriptor's views dangling.
struct Parsed {
  VmdkDescriptor d;
  std::string text;  // the views point here
  bool ok;
};

std::unique_ptr<Parsed> Parse(const std::string& text) {
  std::unique_ptr<Parsed> p(new Parsed);
  p->text = text;
  VmdkDescriptorInit(&p->d);
  // Parses p->text, not the argument, so the views in d stay valid after the caller's string is
  // gone.
  p->ok = VmdkParseDescriptor(&p->d, T(p->text));
  return p;
}

// A monolithicFlat base disk with one 100-sector FLAT extent at offset 0; middle goes between
// createType and the extent line so a test can add keys there.
std::string FlatBase(const std::string& middle) {
  return std::string(kBaseHead) + "createType=\"monolithicFlat\"\n" + middle + "RW 100 FLAT \"f.img\" 0\n" + kBaseDdb;
}

}  // namespace

TEST(VmdkDescriptorLines, CommentLines) {
  // A comment line is empty, blanks only, or has '#' as its first non-blank character; " x # y"
  // fails because text comes before the '#'.
  for (const char* line : {"", "   ", "\t \t", "# text", "  \t# = \"x\"", "#"}) EXPECT_TRUE(VmdkIsCommentLine(T(line))) << line;
  for (const char* line : {"a", " x # y", "RW 1 FLAT \"a\""}) EXPECT_FALSE(VmdkIsCommentLine(T(line))) << line;
}

TEST(VmdkDescriptorLines, KeyLineForms) {
  struct Case {
    const char* line;
    bool plain, quoted;
    const char* key;
    const char* value;
  };
  // plain is the result with the last argument false, quoted with true; plain takes one unquoted
  // word, possibly empty, while quoted needs double quotes and returns the inside with its blanks
  // and '#' intact, so "key =   " fits neither but "key=" fits plain.
  const Case cases[] = {
      {"version=1", true, false, "version", "1"},
      {"  CID = abc # note", true, false, "CID", "abc"},
      {"key=", true, false, "key", ""},
      {"key = # only a comment", true, false, "key", ""},
      {"key =   ", false, false, "", ""},         // blanks only: no form
      {"key = one two", false, false, "", ""},    // a second word
      {"key = a=b", false, false, "", ""},        // '=' right after the value
      {"key = a\"b\"", false, false, "", ""},     // quote right after the value
      {"createType=\"monolithicFlat\"", false, true, "createType", "monolithicFlat"},
      {"a = \" spaced # not a comment \"  # a comment", false, true, "a", " spaced # not a comment "},
      {"a = \"\"", false, true, "a", ""},
      {"a = \"open", false, false, "", ""},       // no closing quote
      {"a = \"x\" y", false, false, "", ""},      // text after the closing quote
      {"#a = 1", false, false, "", ""},
      {"\"a\" = 1", false, false, "", ""},        // key cannot hold a quote
      {"= 1", false, false, "", ""},
      {"a#b = 1", false, false, "", ""},
      {"noequals", false, false, "", ""},
  };
  for (const Case& c : cases) {
    TextView key, value;
    // The three null arguments are outputs this test does not use; key and value are checked only
    // when the call succeeds.
    EXPECT_EQ(VmdkParseKeyValueLine(T(c.line), nullptr, &key, nullptr, &value, nullptr, false), c.plain) << c.line;
    if (c.plain) {
      EXPECT_EQ(V(key), c.key);
      EXPECT_EQ(V(value), c.value);
    }
    EXPECT_EQ(VmdkParseKeyValueLine(T(c.line), nullptr, &key, nullptr, &value, nullptr, true), c.quoted) << c.line;
    if (c.quoted) {
      EXPECT_EQ(V(key), c.key);
      EXPECT_EQ(V(value), c.value);
    }
  }
  // Every out view may be null.
  EXPECT_TRUE(VmdkParseKeyValueLine(T("a=\"b\""), nullptr, nullptr, nullptr, nullptr, nullptr, true));
}

TEST(VmdkDescriptorLines, ExtentLineForms) {
  VmdkExtentLineParts p;
  // Access, size, type and quoted file name are required; the quotes are stripped from the name
  // and a missing offset leaves an empty view.
  ASSERT_TRUE(VmdkParseExtentLine(T("RW 65520 SPARSE \"disk name.vmdk\""), &p));
  EXPECT_EQ(V(p.access), "RW");
  EXPECT_EQ(V(p.size), "65520");
  EXPECT_EQ(V(p.type), "SPARSE");
  EXPECT_EQ(V(p.fileName), "disk name.vmdk");
  EXPECT_EQ(p.offset.length, 0u);
  // Lower-case access and type pass at the line level; leadingBlanks, blanks2 (the blanks before
  // the offset) and rest (the text after it, blanks included) keep the raw spacing.
  ASSERT_TRUE(VmdkParseExtentLine(T("\t rw\t7  flat \"f\"  123  # comment"), &p));
  EXPECT_EQ(V(p.leadingBlanks), "\t ");
  EXPECT_EQ(V(p.blanks2), "  ");
  EXPECT_EQ(V(p.offset), "123");
  EXPECT_EQ(V(p.rest), "  # comment");
  // In order: unquoted name, unclosed quote, no blank between size and type, offset glued to the
  // quote, '=' after the offset, two offsets, no type, '=' in the access field.
  for (const char* bad : {"RW 1 FLAT f.img", "RW 1 FLAT \"f", "RW 1FLAT \"f\"", "RW 1 FLAT \"f\"0",
                          "RW 1 FLAT \"f\" 0=", "RW 1 FLAT \"f\" 0 1", "RW 1 \"f\"", "RW=1 FLAT \"f\""})
    EXPECT_FALSE(VmdkParseExtentLine(T(bad), &p)) << bad;
  // The parts pointer may be null, and a '#' directly after the closing quote starts a comment,
  // unlike a digit there.
  EXPECT_TRUE(VmdkParseExtentLine(T("RW 1 FLAT \"f\"#x"), nullptr));
}

TEST(VmdkDescriptorParse, BaseDiskWithDefaults) {
  auto p = Parse(FlatBase(""));
  ASSERT_TRUE(p->ok);
  // monolithicFlat sets flat and leaves split clear; with no parentFileNameHint there is no
  // parent.
  EXPECT_EQ(p->d.flat, 1u);
  EXPECT_EQ(p->d.split, 0u);
  EXPECT_EQ(p->d.hasParent, 0u);
  // With no geometry keys the descriptor reports 16 heads and 63 sectors per track, and cylinders
  // stays 0.
  EXPECT_EQ(p->d.heads, 16u);
  EXPECT_EQ(p->d.sectorsPerTrack, 63u);
  EXPECT_EQ(p->d.cylinders, 0u);
  EXPECT_EQ(p->d.virtualHwVersion, 1);
  EXPECT_EQ(p->d.adapterType, uint32_t(VMDK_ADAPTER_IDE));
  // With no encoding key encodingMissing is set.
  EXPECT_EQ(p->d.encodingMissing, 1);
  ASSERT_EQ(p->d.extentCount, 1u);
  EXPECT_EQ(p->d.extents[0].sectors, 100u);
  EXPECT_EQ(V(p->d.extents[0].fileName), "f.img");
  EXPECT_EQ(V(p->d.cid), "fffffffe");
}

TEST(VmdkDescriptorParse, CaseFoldingAndQuotingAreEquivalent) {
  // Keys, createType and adapter values match whatever their case, quoted and unquoted values are
  // equal, and the vmfs extent takes offset 3.
  std::string text =
      "VERSION=\"1\"\ncid=1\nPARENTcid=\"2\"\nCREATETYPE=MONOLITHICFLAT # c\nencoding = \"UTF-8\"\n"
      "rw 10 vmfs \"f\" 3\nDDB.VIRTUALHWVERSION=6\nddb.adaptertype=IDE\nddb.geometry.heads = 255\n"
      "ddb.uuid=\"60 00\"\n";
  auto p = Parse(text);
  ASSERT_TRUE(p->ok);
  EXPECT_EQ(p->d.heads, 255u);
  // virtualHWVersion 6 gives code 3.
  EXPECT_EQ(p->d.virtualHwVersion, 3);
  EXPECT_EQ(p->d.adapterType, uint32_t(VMDK_ADAPTER_IDE));
  EXPECT_EQ(p->d.extents[0].offset, 3u);
  EXPECT_EQ(p->d.encodingMissing, 0);
  EXPECT_EQ(V(p->d.encoding), "UTF-8");
  // A quoted uuid holding a blank counts as present.
  EXPECT_EQ(p->d.uuidMissing, 0);
  // CR LF and CR line ends, and a last line without a line break.
  std::string crlf = FlatBase("");
  std::string converted;
  // Every LF becomes CR LF.
  for (char c : crlf) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(Parse(converted)->ok);
  converted.clear();
  // Every LF becomes a bare CR.
  for (char c : crlf) converted += c == '\n' ? '\r' : c;
  EXPECT_TRUE(Parse(converted)->ok);
  // Dropping the final LF leaves the last line without a line break.
  crlf.pop_back();
  EXPECT_TRUE(Parse(crlf)->ok);
}

TEST(VmdkDescriptorParse, HardwareVersionAndAdapterCodes) {
  // Versions 3 to 7 give codes 0 to 4, and 21 also gives 4; version 0 is refused below.
  const std::pair<const char*, int> versions[] = {{"3", 0}, {"4", 1}, {"5", 2}, {"6", 3}, {"7", 4}, {"21", 4}};
  for (const auto& v : versions) {
    std::string t = std::string(kBaseHead) + "createType=monolithicFlat\nRW 1 FLAT \"f\"\nddb.virtualHWVersion=" +
                    v.first + "\nddb.adapterType=lsilogic\n";
    auto p = Parse(t);
    ASSERT_TRUE(p->ok) << v.first;
    EXPECT_EQ(p->d.virtualHwVersion, v.second);
    EXPECT_EQ(p->d.adapterType, uint32_t(VMDK_ADAPTER_LSILOGIC));
  }
  std::string t = std::string(kBaseHead) + "createType=monolithicFlat\nRW 1 FLAT \"f\"\nddb.virtualHWVersion=0\n" +
                  "ddb.adapterType=ide\n";
  EXPECT_FALSE(Parse(t)->ok);
  // FlatBase already ends with an adapter line, so this inserted one is a duplicate and is
  // refused.
  EXPECT_FALSE(Parse(FlatBase("ddb.adapterType=\"buslogic\"\n"))->ok) << "a second adapter line";
}

TEST(VmdkDescriptorParse, BrokenRules) {
  struct Case {
    const char* why;
    std::string text;
  };
  // The extent line and ddb keys shared by cases that change only the header.
  const std::string flatTail = "RW 100 FLAT \"f.img\" 0\n" + std::string(kBaseDdb);
  const Case cases[] = {
      {"version 2", "version=2\nCID=1\nparentCID=2\ncreateType=monolithicFlat\n" + flatTail},
      {"second CID", std::string(kBaseHead) + "CID=9\ncreateType=monolithicFlat\n" + flatTail},
      {"key before version", "CID=1\nversion=1\nparentCID=2\ncreateType=monolithicFlat\n" + flatTail},
      {"extent before version", "RW 1 FLAT \"f\"\nversion=1\nCID=1\nparentCID=2\ncreateType=monolithicFlat\n" +
                                    std::string(kBaseDdb)},
      {"no CID", "version=1\nparentCID=2\ncreateType=monolithicFlat\n" + flatTail},
      {"CID of blanks only", "version=1\nCID=   \nparentCID=2\ncreateType=monolithicFlat\n" + flatTail},
      {"no adapter", std::string(kBaseHead) + "createType=monolithicFlat\nRW 1 FLAT \"f\"\nddb.virtualHWVersion=4\n"},
      {"no hardware version", std::string(kBaseHead) + "createType=monolithicFlat\nRW 1 FLAT \"f\"\nddb.adapterType=ide\n"},
      {"unknown adapter", std::string(kBaseHead) + "createType=monolithicFlat\nRW 1 FLAT \"f\"\n"
                                                   "ddb.virtualHWVersion=4\nddb.adapterType=scsi\n"},
      {"access RDONLY", std::string(kBaseHead) + "createType=monolithicFlat\nRDONLY 1 FLAT \"f\"\n" + kBaseDdb},
      {"size not decimal", std::string(kBaseHead) + "createType=monolithicFlat\nRW 1x FLAT \"f\"\n" + kBaseDdb},
      {"size beyond 32 bits", std::string(kBaseHead) + "createType=monolithicFlat\nRW 4294967296 FLAT \"f\"\n" + kBaseDdb},
      {"unknown extent type", std::string(kBaseHead) + "createType=monolithicFlat\nRW 1 ZERO \"f\"\n" + kBaseDdb},
      {"unknown createType", std::string(kBaseHead) + "createType=custom\nRW 1 FLAT \"f\"\n" + kBaseDdb},
      {"two monolithic extents", std::string(kBaseHead) + "createType=monolithicFlat\nRW 1 FLAT \"f\"\nRW 1 FLAT \"g\"\n" + kBaseDdb},
      {"sparse extent in a flat type", std::string(kBaseHead) + "createType=twoGbMaxExtentFlat\nRW 1 SPARSE \"f\"\n" + kBaseDdb},
      {"sparse extent with offset", std::string(kBaseHead) + "createType=twoGbMaxExtentSparse\nRW 1 SPARSE \"f\" 1\n" + kBaseDdb},
      {"no extent", std::string(kBaseHead) + "createType=vmfs\n" + kBaseDdb},
      {"child with heads", std::string(kBaseHead) + "createType=monolithicSparse\nparentFileNameHint=p.vmdk\n"
                                                     "RW 1 SPARSE \"f\"\nddb.geometry.heads=16\n"},
      {"flat child", std::string(kBaseHead) + "createType=monolithicFlat\nparentFileNameHint=p.vmdk\nRW 1 FLAT \"f\"\n"},
      {"blank parent hint", std::string(kBaseHead) + "createType=monolithicSparse\nparentFileNameHint=\"  \"\n"
                                                      "RW 1 SPARSE \"f\"\n"},
  };
  // Each text breaks exactly one rule; why names it when a case parses.
  for (const Case& c : cases) EXPECT_FALSE(Parse(c.text)->ok) << c.why;
  // A quoted file name is required; an unquoted one is skipped, so the disk
  // then has no extent.
  EXPECT_FALSE(Parse(std::string(kBaseHead) + "createType=vmfs\nRW 1 FLAT f\n" + kBaseDdb)->ok);
}

TEST(VmdkDescriptorParse, ChildDiskAndSplitLayouts) {
  // A child disk needs no adapter key, unlike a base disk; the parent hint " p.vmdk " is kept
  // without its outer blanks.
  auto p = Parse(std::string(kBaseHead) + "createType=\"twoGbMaxExtentSparse\"\nparentFileNameHint = \" p.vmdk \"\n"
                                          "RW 10 SPARSE \"a\"\nRW 20 SPARSE \"b\"\nddb.virtualHWVersion=4\n");
  ASSERT_TRUE(p->ok);
  EXPECT_EQ(p->d.hasParent, 1u);
  EXPECT_EQ(p->d.split, 1u);
  EXPECT_EQ(p->d.flat, 0u);
  EXPECT_EQ(V(p->d.parentFileNameHint), "p.vmdk");
  EXPECT_EQ(p->d.extentCount, 2u);
  // At most 1000 extent lines.
  std::string many = std::string(kBaseHead) + "createType=vmfs\n" + kBaseDdb;
  for (int i = 0; i < 1000; ++i) many += "RW 1 FLAT \"f\"\n";
  EXPECT_TRUE(Parse(many)->ok);
  EXPECT_FALSE(Parse(many + "RW 1 FLAT \"f\"\n")->ok);
}

namespace {

// Writes the bytes to a scratch file, reads its descriptor and returns the read's code, or -1 if
// the file will not open; the record comes from MemAlloc so it is the first allocation the failure
// seam counts.
int ReadDescriptorOf(const Bytes& file, std::string* text = nullptr) {
  std::string path = Scratch("descriptor.bin");
  WriteWholeFile(path, file);
  FileHandle f;
  if (!FileOpen(path.c_str(), true, &f)) return -1;
  VmdkDescriptor* d = static_cast<VmdkDescriptor*>(MemAlloc(sizeof(VmdkDescriptor)));
  TextBuffer t;
  int rc = VmdkReadDescriptor(f, d, &t);
  // The text buffer is handed over only on success, so it is freed only then.
  if (rc == 0) {
    if (text) *text = std::string(t.data, t.length);
    MemFree(t.data);
  }
  MemFree(d);
  FileClose(f);
  return rc;
}

// The string's bytes without a terminating NUL.
Bytes TextFile(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(VmdkDescriptorRead, SizeLimitsAndText) {
  std::string text = FlatBase("");
  Bytes file = TextFile(text);
  // Padding with line breaks to exactly 32768 bytes still reads; one byte more is refused as a bad
  // format.
  file.resize(32768, '\n');
  EXPECT_EQ(ReadDescriptorOf(file), 0);
  file.push_back('\n');
  EXPECT_EQ(ReadDescriptorOf(file), ERR_BAD_FORMAT);
  // The text ends at its first NUL; what follows is not looked at.
  Bytes nul = TextFile(text);
  // A NUL and then 0xFF, a byte that is never valid UTF-8, so success shows nothing past the NUL
  // is checked.
  nul.push_back(0);
  nul.push_back(0xFF);
  std::string got;
  EXPECT_EQ(ReadDescriptorOf(nul, &got), 0);
  EXPECT_EQ(got, text);
  // Invalid UTF-8 before the NUL is refused.
  Bytes bad = TextFile("# \xC3\x28\n" + text);
  EXPECT_EQ(ReadDescriptorOf(bad), ERR_BAD_FORMAT);
  // Text that does not parse answers as a failed read.
  EXPECT_EQ(ReadDescriptorOf(TextFile("hello\n")), ERR_READ_FAILED);
  // An empty file gives the same code as unparsable text.
  EXPECT_EQ(ReadDescriptorOf(Bytes()), ERR_READ_FAILED);
}

TEST(VmdkDescriptorRead, EmbeddedDescriptor) {
  SparseExtentSpec s;
  s.descriptor = MonolithicDescriptor(2048, "x.vmdk");
  Bytes file = BuildSparseExtent(s);
  std::string got;
  // The descriptor embedded in a sparse extent comes back byte for byte.
  EXPECT_EQ(ReadDescriptorOf(file, &got), 0);
  EXPECT_EQ(got, s.descriptor);
  // A split layout cannot be embedded.
  s.descriptor = std::string(kBaseHead) + "createType=twoGbMaxExtentSparse\nRW 10 SPARSE \"a\"\n" + kBaseDdb;
  EXPECT_EQ(ReadDescriptorOf(BuildSparseExtent(s)), ERR_BAD_FORMAT);
  // A header that fails its checks (descriptor of 65 sectors) makes the file
  // text, which is then too long.
  s.descriptor = MonolithicDescriptor(2048, "x.vmdk");
  s.descriptorSectors = 65;
  Bytes big = BuildSparseExtent(s);
  EXPECT_EQ(ReadDescriptorOf(big), ERR_BAD_FORMAT);
  // An extent without a descriptor (a piece of a split set) is refused.
  SparseExtentSpec piece;
  // A spec with no descriptor builds such a piece.
  EXPECT_EQ(ReadDescriptorOf(BuildSparseExtent(piece)), ERR_BAD_FORMAT);
  // A descriptor area that lies beyond the end of the file.
  s.descriptorSectors = 64;
  Bytes cut = BuildSparseExtent(s);
  // Cutting the file at 4096 bytes leaves the descriptor area incomplete; this is a failed read,
  // not a bad format.
  cut.resize(4096);
  EXPECT_EQ(ReadDescriptorOf(cut), ERR_READ_FAILED);
}

TEST(VmdkDescriptorRead, FailuresOfReadsAndAllocations) {
  Bytes file = TextFile(FlatBase(""));
  // The failure is put on a different read each time, and both surface as ERR_READ_FAILED;
  // resetting to 0 keeps the seam from affecting later tests.
  g_readAtFailAfter = 1;
  EXPECT_EQ(ReadDescriptorOf(file), ERR_READ_FAILED);
  g_readAtFailAfter = 2;
  EXPECT_EQ(ReadDescriptorOf(file), ERR_READ_FAILED);
  g_readAtFailAfter = 0;
  // The first MemAlloc is the test's own record; the second the text.
  g_memAllocFailAfter = 2;
  EXPECT_EQ(ReadDescriptorOf(file), ERR_NO_MEMORY);
  // Reset so later allocations in other tests succeed.
  g_memAllocFailAfter = 0;
}
