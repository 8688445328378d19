// The NTFS browsing pair over the NTFS fixture volumes: visible names, kinds,
// size texts, modification times (exact UTC), attribute and identifier texts
// and copied bytes as the manifests give them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "app/extract_job.h"
#include "app/mox_ntfs_browse.h"
#include "app/volume_mount.h"
#include "image/image.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/common/raw_test_image.h"
#include "tests/common/sha256.h"

namespace {

// Sinks everything written into a running SHA-256 and a byte count, so a copied file is checked
// against the manifest's size and hash without touching disk; every block is reported as fully
// written.
class HashWriter : public FX::FXIO {
 public:
  HashWriter() { Sha256Init(&sha); }
  FX::FXival writeBlock(const void* data, FX::FXival count) override {
    Sha256Update(&sha, data, size_t(count));
    written += FX::FXulong(count);
    return count;
  }
  Sha256 sha;
  FX::FXulong written = 0;
};

// Progress callback that never asks the copy to stop.
bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }

// Points at the current Mounted's kept list while LoadDirectoryTree runs; KeepSub moves each
// subdirectory handed to it into that list, so they are freed with the mount. It must be set
// before the tree is loaded.
std::vector<std::unique_ptr<CMoxDirectory>>* g_kept = nullptr;
void KeepSub(CMoxDirectory*, int, CMoxDirectory* sub, void*) { g_kept->emplace_back(sub); }

// Walks visible entries depth-first, building slash-joined paths from the root (for example
// "dir/file.txt"); a hidden entry is skipped together with everything under it, and a path seen
// twice fails the test.
void Collect(CMoxDirectory* dir, const std::string& prefix, std::map<std::string, CMoxEntry*>* out) {
  CMoxEntryArray* entries = dir->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i) {
    CMoxEntry* e = (*entries)[i].get();
    if (!e->IsVisible()) continue;
    std::string path = prefix + e->GetName().text();
    EXPECT_EQ(out->count(path), 0u) << "shown twice: " << path;
    (*out)[path] = e;
    if (e->IsDirectory() && e->GetSubDirectory()) Collect(e->GetSubDirectory(), path + "/", out);
  }
}

struct Mounted {
  ImageHandle* image = nullptr;
  CMoxDirectory* root = nullptr;
  std::vector<std::unique_ptr<CMoxDirectory>> kept;
  // Unmount runs first, then the kept subdirectories and the root are freed, and the image is
  // closed last; the image is closed even when the mount failed and root is null.
  ~Mounted() {
    if (root) {
      root->Unmount();
      kept.clear();
      delete root;
    }
    CloseTestImage(image);
  }
  // Mounts the NTFS volume at the given sector start and count; on a failed mount the image stays
  // set so the destructor still closes it.
  bool Open(const std::string& path, FX::FXuint start, FX::FXuint count) {
    image = OpenTestImage(path);
    if (!image) return false;
    VolumeEntry entry = {start, count, FS_NTFS, nullptr};
    root = MountNtfs(image, &entry);
    return root != nullptr;
  }
};

struct FixtureVolume {
  // Fixture name and the manifest volume index to mount from it.
  const char* fixture;
  int volume;
};

class NtfsPairTest : public ::testing::TestWithParam<FixtureVolume> {};

TEST_P(NtfsPairTest, EntriesAndCopiesMatchTheManifest) {
  Manifest manifest;
  ASSERT_TRUE(LoadManifest(GetParam().fixture, &manifest));
  std::string path = FixtureImagePath(GetParam().fixture);
  ASSERT_FALSE(path.empty());
  const ManifestVolume* mv = nullptr;
  // Picks the manifest volume with the wanted index; if the index repeated, the last one would
  // win.
  for (const ManifestVolume& v : manifest.volumes)
    if (v.index == GetParam().volume) mv = &v;
  ASSERT_NE(mv, nullptr);
  ASSERT_EQ(mv->fs, "NTFS");
  Mounted m;
  ASSERT_TRUE(m.Open(path, mv->start, mv->count));
  CMoxDirectory* root = m.root;
  // Root name is the volume's start and count, e.g. start 2048 and count 8192 give
  // "NTFS(2048[8192])".
  EXPECT_EQ(std::string(root->GetName().text()),
            "NTFS(" + std::to_string(mv->start) + "[" + std::to_string(mv->count) + "])");
  EXPECT_TRUE(root->IsVolumeRoot());
  EXPECT_EQ(root->GetPartitionStart(), mv->start);
  // 5 is the MFT record number NTFS reserves for the root directory.
  EXPECT_EQ(root->GetDirectoryKey(), 5u);

  g_kept = &m.kept;
  ASSERT_EQ(LoadDirectoryTree(root, KeepSub, nullptr), 0);
  std::map<std::string, CMoxEntry*> listed;
  Collect(root, "", &listed);

  // Starts as every listed path; each manifest item removes its own, so what is left afterwards is
  // shown but not described by the manifest.
  std::map<std::string, CMoxEntry*> unchecked = listed;
  std::vector<char> buffer(4096);
  size_t checked = 0;
  for (const ManifestItem& item : manifest.items) {
    if (item.volume != mv->index) continue;
    auto it = listed.find(item.path);
    if (it == listed.end()) {
      ADD_FAILURE() << "missing: " << item.path;
      continue;
    }
    CMoxEntry* e = it->second;
    CMoxNtfsEntry* ne = static_cast<CMoxNtfsEntry*>(e);
    // Attribute text is the attribute word as eight uppercase hex digits; the identifier text is
    // the MFT record number in decimal.
    EXPECT_EQ(std::string(e->GetAttributeText().text()),
              std::string(FX::FXStringFormat("%08X", unsigned(ne->GetAttributes())).text()));
    EXPECT_EQ(std::string(e->GetIdText().text()), std::to_string(ne->GetRecordNumber()));
    EXPECT_GE(ne->GetRecordNumber(), 15u);
    if (item.kind == "dir") {
      EXPECT_TRUE(e->IsDirectory()) << item.path;
      // Directories carry no size and show the directory size text; files show the empty size
      // text, their size being checked through GetSize.
      EXPECT_FALSE(e->HasSize());
      EXPECT_EQ(e->GetSizeText(), g_sizeTextDir);
    } else {
      ASSERT_EQ(item.kind, "file");
      EXPECT_FALSE(e->IsDirectory()) << item.path;
      EXPECT_TRUE(e->HasSize()) << item.path;
      EXPECT_EQ(e->GetSizeText(), g_sizeTextNone);
      EXPECT_EQ(e->GetSize(), item.size) << item.path;
      EXPECT_EQ(e->GetModificationTime(), item.mtime) << item.path;
      // Parent path is everything before the last slash, so "a/b/c.txt" gives "a/b" and a
      // top-level "c.txt" gives "", which reads from the root.
      std::string parent = item.path.substr(0, item.path.rfind('/') == std::string::npos ? 0 : item.path.rfind('/'));
      CMoxDirectory* dir = parent.empty() ? root : listed[parent]->GetSubDirectory();
      ASSERT_NE(dir, nullptr) << item.path;
      HashWriter w;
      // Copies through a 4096-byte buffer into the hashing writer; both the byte count and the
      // hash must then match the manifest.
      EXPECT_EQ(dir->ReadFile(&w, e, buffer.data(), FX::FXuint(buffer.size()), GoOn, nullptr), 0) << item.path;
      EXPECT_EQ(w.written, item.size) << item.path;
      EXPECT_EQ(Sha256HexFinal(&w.sha), item.sha256) << item.path;
    }
    unchecked.erase(item.path);
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  // Whatever else is shown must be a metafile or System Volume Information.
  for (const auto& extra : unchecked) {
    // First path component, e.g. "$Extend/$Quota" gives "$Extend".
    std::string top = extra.first.substr(0, extra.first.find('/'));
    EXPECT_TRUE(top[0] == '$' || top == "System Volume Information") << "unexpected: " << extra.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsPairTest,
                         ::testing::Values(FixtureVolume{"fs/mbr-ntfs", 0}, FixtureVolume{"fs/mbr-ntfs-attrlist", 0},
                                           FixtureVolume{"fs/gap-sparse", 1}, FixtureVolume{"fs/mbr-extended", 2},
                                           FixtureVolume{"fs/gpt-multi", 2}),
                         [](const ::testing::TestParamInfo<FixtureVolume>& info) {
                           std::string out;
                           // Test names keep letters and digits and turn every other character
                           // into an underscore, so "fs/mbr-ntfs" becomes "fs_mbr_ntfs".
                           for (const char* c = info.param.fixture; *c; ++c)
                             out += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return out;
                         });

// Decompresses the named test image once and reuses it on later calls; it writes to a ".part" file
// and renames it only after xz succeeds, so a broken run never leaves a file the probe would
// accept. An empty string means failure.
std::string DataImage(const std::string& name) {
  std::string dst = std::string(MOX_TEST_TMP_DIR) + "/ntfs_pair_" + name + ".img";
  std::ifstream probe(dst);
  if (probe.good()) return dst;
  std::string tmp = dst + ".part";
  std::string cmd = "xz -dc '" + std::string(MOX_TEST_DATA_DIR) + "/fs/ntfs/" + name + ".img.xz' > '" + tmp + "'";
  if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), dst.c_str()) != 0) return "";
  return dst;
}

// The whole test image `name` mounted into m, its root loaded.
bool MountDataImage(Mounted* m, const std::string& name) {
  std::string path = DataImage(name);
  // Start and count of 0 mount the whole image; only the root is loaded, not the tree.
  return !path.empty() && m->Open(path, 0, 0) && m->root->Load() == 0;
}

TEST(NtfsPair, DosTwinsAndMetafilesAreHidden) {
  Mounted m;
  ASSERT_TRUE(MountDataImage(&m, "ntfs-64k"));
  CMoxEntryArray* entries = m.root->GetEntries();
  int longShown = 0, dosShown = 0, dosListed = 0, mftShown = 0;
  for (FX::FXint i = 0; i < entries->no(); ++i) {
    CMoxNtfsEntry* e = static_cast<CMoxNtfsEntry*>((*entries)[i].get());
    std::string name = e->GetName().text();
    // Each entry's index must equal its position in the root's list.
    EXPECT_EQ(e->GetIndex(), i);
    if (name == "LongFileName.text") longShown += e->IsVisible();
    if (name == "LONGFI~1.TXT") {
      ++dosListed;
      dosShown += e->IsVisible();
      // Namespace 2 is the DOS namespace, the short-name twin of the long name.
      EXPECT_EQ(e->GetNameSpace(), 2);
    }
    if (name == "$MFT") mftShown += e->IsVisible();
  }
  EXPECT_EQ(longShown, 1);
  EXPECT_EQ(dosListed, 1);
  EXPECT_EQ(dosShown, 0);
  EXPECT_EQ(mftShown, 0);
}

// The cases expect attributes 0x06 to hide an entry unless 0x20 is also set, the DOS namespace to
// hide, and a record number below 15 to hide only while the high word is 0.
TEST(NtfsPair, VisibilityAndTimes) {
  struct Case {
    uint32_t attributes;
    uint8_t nameSpace;
    uint32_t low, high;
    bool visible;
  } cases[] = {
      {0x20, 1, 100, 0, true},     {0x06, 1, 100, 0, false},   {0x26, 1, 100, 0, true},
      {0x20, 2, 100, 0, false},    {0x20, 3, 100, 0, true},    {0x20, 0, 14, 0, false},
      {0x20, 0, 15, 0, true},      {0x20, 0, 3, 1, true},      {0x10000006, 1, 100, 0, false},
  };
  for (const Case& c : cases) {
    NtfsDirectoryEntry r = {};
    r.attributes = c.attributes;
    r.nameSpace = c.nameSpace;
    r.recordLow = c.low;
    r.recordHigh = c.high;
    r.name = MakeTextView(r.nameBuffer, 0);
    CMoxNtfsEntry e;
    e.Fill(r, 0);
    EXPECT_EQ(e.IsVisible(), c.visible) << std::hex << c.attributes << " " << int(c.nameSpace) << " " << c.low;
  }
  // 1970-01-01 00:00:00 UTC is 0, with no fixed offset; 2001-09-09 01:46:40 UTC.
  NtfsDirectoryEntry r = {};
  r.name = MakeTextView(r.nameBuffer, 0);
  r.modificationTime = 116444736000000000ull;
  r.creationTime = 116444736000000000ull + 1000000000ull * 10000000ull;
  r.recordLow = 0x12345678;
  r.recordHigh = 0x9;
  r.attributes = 0x10000000;
  CMoxNtfsEntry e;
  e.Fill(r, 7);
  EXPECT_EQ(e.GetModificationTime(), 0);
  EXPECT_EQ(e.GetCreationTime(), 1000000000);
  EXPECT_TRUE(e.IsDirectory());
  EXPECT_EQ(e.GetSizeText(), g_sizeTextDir);
  // The record number is high << 32 | low: 0x9 and 0x12345678 give 0x912345678, which is
  // 38960125560 in decimal.
  EXPECT_EQ(e.GetRecordNumber(), 0x912345678ull);
  EXPECT_EQ(std::string(e.GetIdText().text()), "38960125560");
  // 0x10000000 alone marks a directory and still prints as eight hex digits.
  EXPECT_EQ(std::string(e.GetAttributeText().text()), "10000000");
  EXPECT_EQ(e.GetIndex(), 7);
}

// Answers yes to every question the job asks and never stops a file, so only the content decides
// each case.
int AnswerYes(const FX::FXString*, int, void*) { return ANSWER_YES; }
bool GoOnFile(const FX::FXString*, FX::FXulong, FX::FXulong, void*) { return true; }

// Files whose content lives behind a reparse point list with their sizes, and
// copying one fails the job: never a full-size file of zeros reported as done.
TEST(NtfsPair, FilesBehindReparsePointsFailTheCopy) {
  Mounted m;
  ASSERT_TRUE(MountDataImage(&m, "ntfs-reparse"));
  std::string dest = std::string(MOX_TEST_TMP_DIR) + "/ntfs_reparse_out";
  // The output directory is emptied on each run, so a file left by an earlier run cannot pass for
  // this one.
  ASSERT_EQ(std::system(("rm -rf '" + dest + "' && mkdir -p '" + dest + "'").c_str()), 0);
  FX::FXString destination(dest.c_str());
  struct Case {
    const char* name;
    FX::FXulong size;
    int rc;
  } cases[] = {
      {"Wof.dll", 100000, ERR_UNSUPPORTED}, {"Dedup.bin", 50000, ERR_UNSUPPORTED},
      {"Cloud.docx", 30000, ERR_UNSUPPORTED}, {"Hsm.dat", 20000, ERR_UNSUPPORTED},
      {"Symlink.txt", 0, 0},                {"LinkWithData.txt", 1000, 0},
  };
  CMoxEntryArray* entries = m.root->GetEntries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMoxEntryArray one;
    // Extracts one entry at a time, found by its exact name.
    for (FX::FXint i = 0; i < entries->no(); ++i)
      if (std::string((*entries)[i]->GetName().text()) == c.name) one.append((*entries)[i]);
    ASSERT_EQ(one.no(), 1);
    EXPECT_TRUE(one[0]->IsVisible());
    EXPECT_EQ(one[0]->GetSize(), c.size);
    ExtractJobData job = {m.root, &one, &destination};
    // Content behind the four reparse kinds must fail with ERR_UNSUPPORTED; the link without data
    // (size 0) and the link with 1000 bytes copy normally.
    EXPECT_EQ(ExtractEntries(&job, GoOn, nullptr, AnswerYes, nullptr, GoOnFile, nullptr), c.rc);
    struct stat st;
    std::string out = dest + "/" + c.name;
    if (c.rc == 0) {
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(FX::FXulong(st.st_size), c.size);
    } else if (stat(out.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_size, 0);  // nothing was written
    }
  }
}

TEST(NtfsPair, FailedMountGivesNoRoot) {
  // A fixture NTFS volume that MountNtfs refuses: Open must report failure and the destructor must
  // cope with a null root.
  std::string path = FixtureImagePath("fs/refuse-ntfs-4k-sectors");
  ASSERT_FALSE(path.empty());
  Mounted m;
  EXPECT_FALSE(m.Open(path, 2048, 8192));
}

}  // namespace
