// The exFAT browsing pair: the exFAT fixture through the pair (names, kinds,
// size texts, modification times, copied bytes), and on a small built volume
// the valid data length and the create time's 10 ms increment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/mox_exfat_browse.h"
#include "app/volume_mount.h"
#include "image/image.h"
#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/common/raw_test_image.h"
#include "tests/common/sha256.h"
#include "tests/common/zone_scope.h"
#include "tests/fs/exfat/exfat_test_image.h"

namespace {

// Keeps every written byte and hashes it as it goes. writeBlock always reports the whole count as
// written, so the caller never sees a short write. The first test checks only the hash; the second
// compares the kept bytes.
class BytesWriter : public FX::FXIO {
 public:
  BytesWriter() { Sha256Init(&sha); }
  FX::FXival writeBlock(const void* data, FX::FXival count) override {
    Sha256Update(&sha, data, size_t(count));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
    return count;
  }
  Sha256 sha;
  std::vector<uint8_t> bytes;
};

// Progress callback for ReadFile that always answers true, so a copy is never stopped partway.
bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }

// The tree loader is given nullptr as context, so KeepSub reaches the test's vector through this
// pointer, which each test sets before loading. The vector takes ownership of every subdirectory
// handed over.
std::vector<std::unique_ptr<CMoxDirectory>>* g_kept = nullptr;
void KeepSub(CMoxDirectory*, int, CMoxDirectory* sub, void*) { g_kept->emplace_back(sub); }

// Flattens the loaded tree into slash-joined paths such as "dir/file.txt", the form the manifest
// uses, and skips hidden entries. A later entry with the same path replaces an earlier one.
void Collect(CMoxDirectory* dir, const std::string& prefix, std::map<std::string, CMoxEntry*>* out) {
  CMoxEntryArray* entries = dir->GetEntries();
  for (FX::FXint i = 0; i < entries->no(); ++i) {
    CMoxEntry* e = (*entries)[i].get();
    if (!e->IsVisible()) continue;
    std::string path = prefix + e->GetName().text();
    (*out)[path] = e;
    if (e->IsDirectory() && e->GetSubDirectory()) Collect(e->GetSubDirectory(), path + "/", out);
  }
}

// The listing and the copies are checked with the host zone set to UTC, so timestamps that depend
// on the host zone read the same on every machine.
TEST(ExfatPair, FixtureEntriesAndCopiesMatchTheManifest) {
  ZoneScope zone;
  zone.Set("UTC");
  Manifest manifest;
  ASSERT_TRUE(LoadManifest("fs/mbr-exfat", &manifest));
  std::string path = FixtureImagePath("fs/mbr-exfat");
  ASSERT_FALSE(path.empty());
  ImageHandle* image = OpenTestImage(path);
  ASSERT_NE(nullptr, image);
  // The mount covers exactly the start sector and sector count the manifest gives for its first
  // volume.
  VolumeEntry entry = {manifest.volumes.at(0).start, manifest.volumes[0].count, FS_EXFAT, nullptr};
  CMoxDirectory* root = MountExfat(image, &entry);
  ASSERT_NE(root, nullptr);
  // For a volume at sector 2048 with 100000 sectors, the expected root name is
  // exFAT(2048[100000]).
  EXPECT_EQ(std::string(root->GetName().text()),
            "exFAT(" + std::to_string(entry.start) + "[" + std::to_string(entry.count) + "])");
  EXPECT_TRUE(root->IsVolumeRoot());
  EXPECT_EQ(root->GetPartitionStart(), entry.start);

  std::vector<std::unique_ptr<CMoxDirectory>> kept;
  g_kept = &kept;
  // Loads every directory below the root. The subdirectories end up in kept, which must outlive
  // the entry pointers that Collect stores.
  ASSERT_EQ(LoadDirectoryTree(root, KeepSub, nullptr), 0);
  std::map<std::string, CMoxEntry*> listed;
  Collect(root, "", &listed);

  std::vector<char> buffer(4096);
  for (const ManifestItem& item : manifest.items) {
    auto it = listed.find(item.path);
    if (it == listed.end()) {
      ADD_FAILURE() << "missing: " << item.path;
      continue;
    }
    CMoxEntry* e = it->second;
    EXPECT_TRUE(e->GetAttributeText().empty());
    EXPECT_TRUE(e->GetIdText().empty());
    if (item.kind == "dir") {
      EXPECT_TRUE(e->IsDirectory()) << item.path;
      EXPECT_EQ(e->GetSizeText(), g_sizeTextDir);
    } else {
      EXPECT_TRUE(e->HasSize()) << item.path;
      EXPECT_EQ(e->GetSizeText(), g_sizeTextNone);
      EXPECT_EQ(e->GetSize(), item.size) << item.path;
      // Allows up to 2 s of difference.
      EXPECT_LE(std::llabs(int64_t(e->GetModificationTime()) - item.mtime), 2) << item.path;
      // Parent path: "a/b/c.txt" gives "a/b", and a top-level "c.txt" gives "", which is read from
      // the root.
      std::string parent = item.path.substr(0, item.path.rfind('/') == std::string::npos ? 0 : item.path.rfind('/'));
      CMoxDirectory* dir = parent.empty() ? root : listed[parent]->GetSubDirectory();
      ASSERT_NE(dir, nullptr) << item.path;
      BytesWriter w;
      w.bytes.reserve(size_t(item.size));
      // The copy goes through the directory that lists the entry, in chunks of at most 4096 bytes.
      EXPECT_EQ(dir->ReadFile(&w, e, buffer.data(), FX::FXuint(buffer.size()), GoOn, nullptr), 0) << item.path;
      EXPECT_EQ(Sha256HexFinal(&w.sha), item.sha256) << item.path;
    }
  }
  // Equal counts mean the listing shows nothing that the manifest lacks.
  EXPECT_EQ(manifest.items.size(), listed.size());
  // Unmount first, then free the kept subdirectories, then the root, and only then close the image
  // they read from.
  root->Unmount();
  kept.clear();
  delete root;
  CloseTestImage(image);
}

// The pair hands the record's valid data length to the reader, so the bytes
// past it come out as zeros; the create and modify times gain their 10 ms
// increments' whole seconds, and each time takes its own UtcOffset byte.
TEST(ExfatPair, ValidLengthIncrementsAndUtcOffsets) {
  ZoneScope zone;
  zone.Set("UTC");
  ExfatTestImage img;
  // Fills clusters 10 and 11 with 0xAB, so any zero in the copy past byte 300 comes from the
  // valid-length cut and not from the image.
  for (uint32_t c = 10; c < 12; ++c) std::memset(img.Cluster(c), 0xAB, 512);
  // The expected bytes below show 1000 bytes for partly.bin, of which only the first 300 are
  // valid.
  ExfatTestImage::Append(&img.root, ExfatTestImage::FileSet(u"partly.bin", 0x20, 10, 3, 1000, 300));
  auto set = ExfatTestImage::FileSet(u"early.bin", 0x20, 0, 1, 0, 0);
  // Byte 0x14 of the File entry is the create time's 10 ms increment. 99 is 0.99 s, so early.bin's
  // create time gains no second.
  set[0][0x14] = 99;  // below one second
  ExfatTestImage::Append(&img.root, set);
  // The same stamps as UTC +5:30, -5:00 and local time; modify increment 1.5 s.
  auto zoned = ExfatTestImage::FileSet(u"zoned.bin", 0x20, 0, 1, 0, 0);
  // A modify increment of 150 is 1.5 s and adds one whole second. Bytes 0x16, 0x17 and 0x18 are
  // the create, modify and access UtcOffset bytes.
  zoned[0][0x15] = 150;
  // Bit 7 set marks the offset valid, and the low seven bits are signed quarter hours: 0x16 is 22
  // quarters, which is +5:30.
  zoned[0][0x16] = 0x96;
  // 0xEC leaves 0x6C, which read as seven-bit two's complement is -20 quarters, so -5:00.
  zoned[0][0x17] = 0xEC;
  // With bit 7 clear, the access time is read as host local time.
  zoned[0][0x18] = 0x00;
  ExfatTestImage::Append(&img.root, zoned);
  ImageHandle* image = OpenTestImage(img.Write("exfat_pair_valid_length.img"));
  ASSERT_NE(nullptr, image);
  VolumeEntry entry = {0, ExfatTestImage::kTotalSectors, FS_EXFAT, nullptr};
  CMoxDirectory* root = MountExfat(image, &entry);
  ASSERT_NE(nullptr, root);
  ASSERT_EQ(0, root->Load());
  CMoxEntryArray* entries = root->GetEntries();
  // Entries come back in the order they were appended: partly, early, zoned.
  ASSERT_EQ(3, entries->no());
  CMoxEntry* partly = (*entries)[0].get();
  EXPECT_EQ(std::string("partly.bin"), partly->GetName().text());
  // A 256-byte buffer makes the copy take several chunks, and the valid-length boundary at 300
  // falls inside the second one (bytes 256 to 511).
  std::vector<char> buffer(256);
  BytesWriter w;
  ASSERT_EQ(0, root->ReadFile(&w, partly, buffer.data(), FX::FXuint(buffer.size()), GoOn, nullptr));
  std::vector<uint8_t> expected(1000, 0);
  std::fill(expected.begin(), expected.begin() + 300, 0xAB);
  // The 700 bytes past the valid length must read as zeros even though the clusters hold 0xAB.
  EXPECT_EQ(expected, w.bytes);
  // 2019-12-12 11:17:02 UTC, plus 199 / 100 = 1 s for the create time.
  EXPECT_EQ(1576149422 + 1, partly->GetCreationTime());
  EXPECT_EQ(1577877422, partly->GetModificationTime());
  EXPECT_EQ(1577923200, partly->GetAccessTime());
  // early.bin's increment of 99 adds nothing, so its create time is the bare stamp.
  EXPECT_EQ(1576149422, (*entries)[1]->GetCreationTime());
  // Listed in Berlin: the valid offsets ignore the host's zone, the clear one
  // reads as Berlin's winter time.
  zone.Set("Europe/Berlin");
  // A fresh mount and Load rebuild the entries, so their times are read with Berlin as the host
  // zone.
  root->Unmount();
  delete root;
  root = MountExfat(image, &entry);
  ASSERT_NE(nullptr, root);
  ASSERT_EQ(0, root->Load());
  CMoxEntry* zonedEntry = (*root->GetEntries())[2].get();
  EXPECT_EQ(std::string("zoned.bin"), zonedEntry->GetName().text());
  // Create stamp at +5:30: UTC is the wall time minus 19800 s, plus the second that the default
  // create increment adds.
  EXPECT_EQ(1576149422 + 1 - 19800, zonedEntry->GetCreationTime());
  // Modify stamp at -5:00: UTC is the wall time plus 18000 s, plus one second from increment 150.
  EXPECT_EQ(1577877422 + 1 + 18000, zonedEntry->GetModificationTime());
  // The clear access offset reads as Berlin winter time, which is one hour ahead of UTC, so 3600 s
  // come off.
  EXPECT_EQ(1577923200 - 3600, zonedEntry->GetAccessTime());
  root->Unmount();
  delete root;
  CloseTestImage(image);
}

}  // namespace
