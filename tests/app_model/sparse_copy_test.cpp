// Copies of files with holes. Where the file system stores no data (gaps of
// ext2/3/4 block maps and extent lists, unwritten extents, XFS gaps and
// unwritten extents, NTFS sparse runs, exFAT bytes past the valid data
// length), the host file is left with a hole: checked on the host through its
// size, its data regions (SEEK_DATA / SEEK_HOLE), its allocated blocks and its
// bytes. Progress still counts the holes' bytes, and a host that cannot hold
// the file fails the copy as a write failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/extract_job.h"
#include "app/volume_mount.h"
#include "image/error_code.h"
#include "support/test_seams.h"
#include "tests/common/fixture.h"
#include "tests/common/raw_test_image.h"
#include "tests/fs/exfat/exfat_test_image.h"

namespace {
typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;  // [start, end)

const uint64_t TIB = uint64_t(1) << 40;
// No copy here needs more progress reports than this (one per MiB of data and
// one per hole); a copy that wrote its holes would, and is stopped.
const size_t MAX_PROGRESS_CALLS = 64;

// Byte i of the pattern files of tests/data/fs/ext2 and tests/data/fs/xfs.
uint8_t PatternByte(uint64_t i, uint32_t seed) { return uint8_t(i * 13 + (i >> 9) + seed); }

// The numbered lines "TAG 00000000\n", ... cut to n bytes (tests/data/fs/ntfs).
std::string NumberedLines(size_t n, const std::string& tag) {
  std::string out;
  for (int i = 0; out.size() < n; ++i) {
    char line[64];
    snprintf(line, sizeof line, "%s %08d\n", tag.c_str(), i);
    out += line;
  }
  return out.substr(0, n);
}

std::string Scratch(const std::string& name) {
  std::string dir = std::string(MOX_TEST_TMP_DIR) + "/sparse_" + name;
  EXPECT_EQ(0, std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()));
  return dir;
}

// tests/data/<rel>.img.xz, decompressed once.
std::string DataImage(const std::string& rel) {
  std::string flat = rel;
  for (char& c : flat)
    if (c == '/') c = '_';
  std::string dst = std::string(MOX_TEST_TMP_DIR) + "/sparse_" + flat + ".img";
  struct stat st;
  if (stat(dst.c_str(), &st) == 0) return dst;
  std::string tmp = dst + ".part";
  std::string cmd = "xz -dc '" + std::string(MOX_TEST_DATA_DIR) + "/" + rel + ".img.xz' > '" + tmp + "'";
  if (std::system(cmd.c_str()) != 0 || rename(tmp.c_str(), dst.c_str()) != 0) return "";
  return dst;
}

// One volume of an image, mounted and loaded down to its leaves.
struct LoadedVolume {
  ImageHandle* image = nullptr;
  CMoxDirectory* root = nullptr;
  std::vector<std::unique_ptr<CMoxDirectory>> kept;

  bool Open(const std::string& path, int kind, uint32_t start = 0, uint32_t count = 0) {
    image = OpenTestImage(path);
    if (!image) return false;
    VolumeEntry entry = {start, count ? count : uint32_t(FileSectors(path)), kind, nullptr};
    root = MountVolume(image, &entry);
    return root && LoadDirectoryTree(root, Keep, this) == 0;
  }
  ~LoadedVolume() {
    if (root) {
      root->Unmount();
      kept.clear();
      delete root;
    }
    CloseTestImage(image);
  }
  // The directory and entry of a file in the root.
  CMoxEntryPtr Find(const std::string& name) const {
    CMoxEntryArray* entries = root->GetEntries();
    for (FX::FXint i = 0; i < entries->no(); ++i)
      if (name == (*entries)[i]->GetName().text()) return (*entries)[i];
    return CMoxEntryPtr();
  }
  static void Keep(CMoxDirectory*, int, CMoxDirectory* sub, void* self) {
    static_cast<LoadedVolume*>(self)->kept.emplace_back(sub);
  }
};

// The progress reports of the file being copied.
struct Progress {
  std::vector<std::pair<FX::FXulong, FX::FXulong>> calls;
};
bool Record(FX::FXulong done, FX::FXulong total, void* context) {
  Progress* p = static_cast<Progress*>(context);
  p->calls.push_back({done, total});
  return p->calls.size() < MAX_PROGRESS_CALLS;
}
bool NextFile(const FX::FXString*, FX::FXulong, FX::FXulong, void* context) {
  static_cast<Progress*>(context)->calls.clear();
  return true;
}
int AnswerYes(const FX::FXString*, int, void*) { return ANSWER_YES; }

// Extracts `entries` of `dir` (all of its entries when null) into dest.
int Extract(CMoxDirectory* dir, const std::string& dest, Progress* progress, CMoxEntryArray* entries = nullptr) {
  FX::FXString d(dest.c_str());
  ExtractJobData job = {dir, entries ? entries : dir->GetEntries(), &d};
  return ExtractEntries(&job, Record, progress, AnswerYes, nullptr, NextFile, progress);
}
int ExtractOne(LoadedVolume* v, const std::string& name, const std::string& dest, Progress* progress) {
  CMoxEntryArray one;
  one.append(v->Find(name));
  return one[0] ? Extract(v->root, dest, progress, &one) : ERR_OUT_OF_RANGE;
}

// The data regions of a host file, as SEEK_DATA and SEEK_HOLE find them.
Ranges HostData(const std::string& path) {
  Ranges out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  off_t at = 0;
  for (;;) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    out.push_back({uint64_t(data), uint64_t(hole)});
    at = hole;
  }
  close(fd);
  return out;
}

// Whether the host file system of `dir` keeps holes (and reports them), and
// holds a file of `size` bytes.
bool HostKeepsHoles(const std::string& dir, uint64_t size) {
  std::string probe = dir + "/probe";
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, off_t(size)) == 0 && pwrite(fd, "x", 1, 1 << 20) == 1;
  close(fd);
  Ranges data = ok ? HostData(probe) : Ranges();
  unlink(probe.c_str());
  return !data.empty() && data[0].first > 0;
}

// `ranges` widened to whole host blocks and joined where they meet.
Ranges HostBlocks(const Ranges& ranges, uint64_t block) {
  Ranges out;
  for (const auto& r : ranges) {
    uint64_t start = r.first / block * block, end = (r.second + block - 1) / block * block;
    if (!out.empty() && start <= out.back().second)
      out.back().second = std::max(out.back().second, end);
    else
      out.push_back({start, end});
  }
  return out;
}
bool Inside(const std::pair<uint64_t, uint64_t>& range, const Ranges& ranges) {
  for (const auto& r : ranges)
    if (range.first >= r.first && range.second <= r.second) return true;
  return false;
}

// Reads [start, end) of a host file.
std::string ReadHost(const std::string& path, uint64_t start, uint64_t end) {
  std::string out(size_t(end - start), '\0');
  int fd = open(path.c_str(), O_RDONLY);
  ssize_t got = fd < 0 ? -1 : pread(fd, &out[0], out.size(), off_t(start));
  if (fd >= 0) close(fd);
  EXPECT_EQ(got, ssize_t(out.size())) << path;
  return out;
}

// A file whose content is known by its data ranges: the ranges where the file
// system stores data (`stored`, whole blocks of the image) and the bytes of
// each range that holds any (`content`: start and bytes); zeros elsewhere.
struct Known {
  uint64_t size;
  Ranges stored;
  std::vector<std::pair<uint64_t, std::string>> content;
};

// The host file has the size and data only where the file system stores data
// (widened to host blocks).
void CheckHostLayout(const std::string& path, uint64_t size, const Ranges& stored) {
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
  EXPECT_EQ(off_t(size), st.st_size) << path;
  struct statvfs vfs;
  ASSERT_EQ(0, statvfs(path.c_str(), &vfs));
  Ranges blocks = HostBlocks(stored, vfs.f_bsize);
  for (const auto& r : HostData(path))
    EXPECT_TRUE(Inside(r, blocks)) << path << ": data at [" << r.first << ", " << r.second << ")";
}

// Every byte of content lies in a data region of the host file and reads
// back there; the rest of each region reads as zeros.
void CheckHostBytes(const std::string& path, const Known& k) {
  Ranges data = HostData(path);
  for (const auto& c : k.content)
    EXPECT_TRUE(Inside({c.first, c.first + c.second.size()}, data)) << path << ": content at " << c.first << " in a hole";
  for (const auto& r : data) {
    std::string want(size_t(r.second - r.first), '\0');
    for (const auto& c : k.content)
      for (size_t i = 0; i < c.second.size(); ++i)
        if (c.first + i >= r.first && c.first + i < r.second) want[size_t(c.first + i - r.first)] = c.second[i];
    EXPECT_TRUE(ReadHost(path, r.first, r.second) == want) << path << ": bytes of [" << r.first << ", " << r.second << ")";
  }
}

void CheckHostFile(const std::string& path, const Known& k) {
  CheckHostLayout(path, k.size, k.stored);
  CheckHostBytes(path, k);
}

std::string Pattern(uint64_t start, uint64_t length, uint32_t seed) {
  std::string out(size_t(length), '\0');
  for (uint64_t i = 0; i < length; ++i) out[size_t(i)] = char(PatternByte(start + i, seed));
  return out;
}
// `ranges` of pattern bytes of `seed`, each also a stored range rounded out to `block`.
Known PatternFile(uint64_t size, uint32_t seed, const Ranges& ranges, uint64_t block) {
  Known k = {size, {}, {}};
  for (const auto& r : ranges) {
    k.stored.push_back({r.first / block * block, (r.second + block - 1) / block * block});
    k.content.push_back({r.first, Pattern(r.first, r.second - r.first, seed)});
  }
  return k;
}

struct ImageCase {
  const char* image;  // under tests/data
  int kind;
  const char* path;
  Known file;
};

// Holes of block maps, extent lists and unwritten extents (ext2/3/4, 1 KiB
// blocks), XFS gaps, an unwritten extent and a 1 TiB tail, an NTFS sparse run.
std::vector<ImageCase> ImageCases() {
  const uint64_t k = 1024;
  Ranges pieces;
  for (uint64_t i = 0; i < 12; ++i) pieces.push_back({i * 3072, i * 3072 + 1024});
  Known ntfs = {327680, {{0, 65536}, {262144, 327680}}, {}};
  ntfs.content = {{0, NumberedLines(65536, "s1")}, {262144, NumberedLines(65536, "s2")}};
  return {
      {"fs/ext2/ext4-features", FS_EXT2, "Sparse.bin", PatternFile(40960, 2, {{8192, 12288}, {30720, 33792}}, k)},
      {"fs/ext2/ext4-features", FS_EXT2, "Pieces.bin", PatternFile(34816, 3, pieces, k)},
      // blocks 4-7 unwritten
      {"fs/ext2/ext4-features", FS_EXT2, "Prealloc.bin", PatternFile(16384, 5, {{0, 4096}, {8192, 16384}}, k)},
      {"fs/ext2/ext4-features", FS_EXT2, "Huge.bin",
       PatternFile(4294968320, 4, {{4294967296, 4294968320}}, k)},
      {"fs/ext2/ext2-blockmap", FS_EXT2, "Holes.bin",
       PatternFile(400000, 7, {{0, 1024}, {12288, 14336}, {307200, 308700}}, k)},
      {"fs/ext2/ext2-blockmap", FS_EXT2, "OnlyHoles.bin", PatternFile(100000, 0, {}, k)},
      {"fs/ext2/ext2-blockmap", FS_EXT2, "Huge.bin", PatternFile(4294968320, 8, {{4294967296, 4294968320}}, k)},
      // blocks 2-3 a gap, 4-5 unwritten, a hole from block 8 to 1 TiB + 12345
      {"fs/xfs/sparse-4k", FS_XFS, "sparse.bin", PatternFile(TIB + 12345, 22, {{0, 8192}, {24576, 32768}}, 4096)},
      {"fs/ntfs/ntfs-64k", FS_NTFS, "Sparse.dat", ntfs},
  };
}

TEST(SparseCopy, HolesOfEachFileSystemStayHolesOnTheHost) {
  std::string dest = Scratch("images");
  if (!HostKeepsHoles(dest, 2 * TIB)) GTEST_SKIP() << "the host file system keeps no holes here";
  for (const ImageCase& c : ImageCases()) {
    SCOPED_TRACE(std::string(c.image) + ": " + c.path);
    LoadedVolume v;
    ASSERT_TRUE(v.Open(DataImage(c.image), c.kind));
    std::string out = Scratch("images/out");
    Progress progress;
    ASSERT_EQ(0, ExtractOne(&v, c.path, out, &progress));
    CheckHostFile(out + "/" + c.path, c.file);
  }
}

// An NTFS file of 8 TiB + 8 KiB whose hole is one run of 2^31 clusters (its
// length written in five bytes), and a file listed after it: the whole volume
// extracts, the hole stays a hole, the file after it is there.
TEST(SparseCopy, NtfsHoleOfTwoToTheThirtyFirstClustersAndTheFileAfterIt) {
  const uint64_t size = (uint64_t(1) << 43) + 8192;
  std::string dest = Scratch("long_run");
  if (!HostKeepsHoles(dest, size)) GTEST_SKIP() << "the host file system holds no 8 TiB file here";
  LoadedVolume v;
  ASSERT_TRUE(v.Open(DataImage("fs/ntfs/ntfs-long-run"), FS_NTFS));
  ASSERT_TRUE(v.Find("Sparse.dat"));
  EXPECT_EQ(size, v.Find("Sparse.dat")->GetSize());
  Progress progress;
  ASSERT_EQ(0, Extract(v.root, dest, &progress));
  Known big = {size, {{0, 4096}, {size - 4096, size}}, {}};
  big.content = {{0, NumberedLines(4096, "head")}, {size - 4096, NumberedLines(4096, "tail")}};
  CheckHostFile(dest + "/Sparse.dat", big);
  CheckHostFile(dest + "/Tail.txt", {3000, {{0, 4096}}, {{0, NumberedLines(3000, "next")}}});
}

// Third-party sparse files on ext4, NTFS and XFS (cp --sparse=always under a
// real kernel): the copies match the manifest's hashes and keep holes.
TEST(SparseCopy, FixtureSparseFilesKeepTheirHoles) {
  Manifest manifest;
  ASSERT_TRUE(LoadManifest("fs/gap-sparse", &manifest));
  std::string image = FixtureImagePath("fs/gap-sparse");
  ASSERT_FALSE(image.empty());
  std::string dest = Scratch("fixture");
  if (!HostKeepsHoles(dest, 1 << 30)) GTEST_SKIP() << "the host file system keeps no holes here";
  int checked = 0;
  for (const ManifestVolume& mv : manifest.volumes) {
    int kind = mv.fs == "EXT2" ? FS_EXT2 : mv.fs == "NTFS" ? FS_NTFS : FS_XFS;
    LoadedVolume v;
    ASSERT_TRUE(v.Open(image, kind, mv.start, mv.count)) << mv.fs;
    std::string out = dest + "/" + std::to_string(mv.index);
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    Progress progress;
    ASSERT_EQ(0, Extract(v.root, out, &progress)) << mv.fs;
    for (const ManifestItem& item : manifest.items) {
      if (item.volume != mv.index || item.kind != "file") continue;
      std::string path = out + "/" + item.path;
      SCOPED_TRACE(path);
      std::string bytes = ReadHost(path, 0, item.size);
      EXPECT_EQ(item.sha256, Sha256Hex(bytes.data(), bytes.size()));
      struct stat st;
      ASSERT_EQ(0, stat(path.c_str(), &st));
      EXPECT_EQ(off_t(item.size), st.st_size);
      uint64_t dataBytes = 0;
      for (const auto& r : HostData(path)) dataBytes += r.second - r.first;
      bool sparse = item.path.size() > 4 && item.path.substr(item.path.size() - 4) == ".dat";
      if (sparse) {
        EXPECT_LT(dataBytes, item.size);
      }
      if (item.path.find("Only Holes") != std::string::npos) {
        EXPECT_EQ(0u, dataBytes);
      }
      ++checked;
    }
  }
  EXPECT_EQ(15, checked);
  // The ext4 extents the manifest lists: blocks 0-15 and 64-79.
  CheckHostLayout(dest + "/0/SE Hole In The Middle.dat", 327680, {{0, 65536}, {262144, 327680}});
}

// exFAT stores nothing past the valid data length: those bytes read as zeros
// and are left as a hole.
TEST(SparseCopy, ExfatBytesPastTheValidLengthAreAHole) {
  ExfatTestImage img;
  for (uint32_t c = 10; c < 50; ++c) img.FillCluster(c);
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(u"valid.bin", 0x20, 10, 3, 20480, 1000));
  std::string dest = Scratch("exfat");
  if (!HostKeepsHoles(dest, 1 << 30)) GTEST_SKIP() << "the host file system keeps no holes here";
  LoadedVolume v;
  ASSERT_TRUE(v.Open(img.Write("sparse_exfat.img"), FS_EXFAT));
  Progress progress;
  ASSERT_EQ(0, ExtractOne(&v, "valid.bin", dest, &progress));
  Known k = {20480, {{0, 1000}}, {{0, std::string(reinterpret_cast<char*>(img.Cluster(10)), 1000)}}};
  CheckHostFile(dest + "/valid.bin", k);
}

// 15 TiB files (the most 4 KiB ext4 blocks address is 16 TiB) copy in a few
// steps and take only their data blocks; the progress counts every byte of
// the holes.
TEST(SparseCopy, FifteenTebibyteFilesTakeOnlyTheirDataBlocks) {
  const uint64_t size = 15 * TIB;
  LoadedVolume v;
  ASSERT_TRUE(v.Open(DataImage("fs/ext2/ext4-sparse"), FS_EXT2));
  std::string dest = Scratch("fifteen");
  if (!HostKeepsHoles(dest, size)) GTEST_SKIP() << "the host file system holds no 15 TiB file here";
  struct Case {
    const char* name;
    uint32_t seed;
    Ranges data;
    std::vector<FX::FXulong> progress;  // done of each report
  } cases[] = {
      // a block at each end, an unwritten extent of 16 blocks between them
      {"Big.bin", 20, {{0, 4096}, {size - 4096, size}}, {0, 4096, size - 4096, size}},
      {"Tail.bin", 21, {{0, 4096}}, {0, 4096, size}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Progress progress;
    uint64_t reads = g_readAtCalls;
    ASSERT_EQ(0, ExtractOne(&v, c.name, dest, &progress));
    EXPECT_LT(g_readAtCalls - reads, 16u);
    std::vector<FX::FXulong> done;
    for (const auto& call : progress.calls) {
      done.push_back(call.first);
      EXPECT_EQ(size, call.second);
    }
    EXPECT_EQ(c.progress, done);
    std::string path = dest + "/" + c.name;
    CheckHostFile(path, PatternFile(size, c.seed, c.data, 4096));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_LE(uint64_t(st.st_blocks) * 512, 65536u);
  }
}

// A host that cannot hold the file (here a file-size limit of 1 GiB, in a
// child process) fails the copy with ERR_WRITE_FAILED when the data past a
// hole is written, or when the size is set after a final hole; it fails at
// once, without writing zeros up to the limit.
TEST(SparseCopy, AFileTheHostCannotHoldIsAWriteFailure) {
  LoadedVolume v;
  ASSERT_TRUE(v.Open(DataImage("fs/ext2/ext4-sparse"), FS_EXT2));
  std::string dest = Scratch("limit");
  for (const char* name : {"Big.bin", "Tail.bin"}) {
    SCOPED_TRACE(name);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {1 << 30, 1 << 30};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
      Progress progress;
      int rc = ExtractOne(&v, name, dest, &progress);
      _exit(rc == ERR_WRITE_FAILED ? 0 : rc == RESULT_CANCELLED ? 1 : rc == 0 ? 2 : 3);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: stopped by the progress, 2: no failure, 3: another failure";
  }
}
}  // namespace
