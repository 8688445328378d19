// The sample floppy shipped in samples/ mounts and holds its three text files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fat/fat_volume.h"
#include "tests/fs/fat/fat_test_image.h"
#include "tests/fs/fat/fs_tree_check.h"

namespace {

// Reads the file in a single FatFileRead of its full size into a string sized beforehand; a failed
// open or read is only recorded, so the caller still gets a string of that size.
std::string ReadText(FatVolume* v, const FatDirectoryEntry& e) {
  std::string out(e.size, '\0');
  FatFile* f = FatFileNew();
  FatFileInit(v, f);
  EXPECT_EQ(0, FatFileOpen(v, f, e.firstCluster, e.size));
  EXPECT_EQ(0, FatFileRead(v, f, e.size, &out[0]));
  FatFileClose(v, f);
  MemFree(f);
  return out;
}

// Name -> record of one directory, labels and dot entries left out.
std::vector<FatDirectoryEntry> Visible(FatVolume* v, uint32_t cluster) {
  uint64_t count = 0;
  // Listing takes two passes: a null buffer only reports how many records exist, and the second
  // call fills the vector sized from that count.
  EXPECT_EQ(0, FatReadDirectory(v, cluster, nullptr, 0, &count));
  std::vector<FatDirectoryEntry> all(count), out;
  // The second call overwrites count with the number of records actually filled, which bounds the
  // loop below.
  EXPECT_EQ(0, FatReadDirectory(v, cluster, all.data(), all.size(), &count));
  for (uint64_t i = 0; i < count; ++i) {
    if (all[i].attributes & FAT_ATTR_VOLUME_ID) continue;
    // Any name starting with a dot is dropped, which removes the "." and ".." entries of
    // subdirectories.
    if (all[i].name.data[0] == '.') continue;
    out.push_back(all[i]);
  }
  // A record's name points into the record itself: copies must be re-pointed.
  for (FatDirectoryEntry& e : out) e.name.data = reinterpret_cast<const char*>(e.nameBytes);
  return out;
}

std::string NameOf(const FatDirectoryEntry& e) {
  // Long names are stored as UTF-16LE units and are converted here; short names are used byte for
  // byte.
  return e.longName ? Utf16LeName(e.name.data, e.name.length) : std::string(e.name.data, e.name.length);
}

// The repository's root, from this source file's own (absolute) path.
std::string RepositoryRoot() {
  std::string self = __FILE__;
  // The cut keeps the trailing slash before "tests/", so paths such as "samples/..." can be
  // appended directly.
  return self.substr(0, self.rfind("tests/fs/fat/"));
}

TEST(FatSample, FloppyHoldsItsTextFiles) {
  TestImageHandle image(RepositoryRoot() + "samples/sample-fat12.img");
  ASSERT_NE(nullptr, image.handle);
  FatVolume* v = FatVolumeNew();
  FatVolumeInit(v);
  ASSERT_EQ(0, FatMount(v, image.handle, 0, 2880));
  EXPECT_EQ(FAT_TYPE_12, v->fatType);
  auto root = Visible(v, FatRootCluster(v));
  ASSERT_EQ(3u, root.size());
  EXPECT_EQ("README.TXT", NameOf(root[0]));
  // A find result of 0 checks only that the text begins with this line; the rest is not compared.
  EXPECT_EQ(0u, ReadText(v, root[0]).find("MOX sample floppy\n"));
  EXPECT_EQ("Notes.txt", NameOf(root[1]));
  EXPECT_EQ("Long names are stored beside an 8.3 short name.\n", ReadText(v, root[1]));
  EXPECT_EQ("Docs", NameOf(root[2]));
  ASSERT_TRUE(root[2].attributes & FAT_ATTR_DIRECTORY);
  auto docs = Visible(v, root[2].firstCluster);
  ASSERT_EQ(1u, docs.size());
  EXPECT_EQ("Guide", NameOf(docs[0]));
  auto guide = Visible(v, docs[0].firstCluster);
  ASSERT_EQ(1u, guide.size());
  EXPECT_EQ("Usage.txt", NameOf(guide[0]));
  EXPECT_EQ("Select files or folders, then choose Extract.\n", ReadText(v, guide[0]));
  // The DOS date and time words are compared after conversion to Unix seconds in UTC.
  EXPECT_EQ(1577880000, DosToUnixUtc(guide[0].writeDate, guide[0].writeTime));
  FatUnmount(v);
  MemFree(v);
}

}  // namespace
