// An exFAT volume whose folders share one directory's clusters, built with
// ExfatTestImage. The same shape on a volume made by mkfs.exfat is
// tests/data/fs/exfat/exfat-shared-storage.img.xz (make_shared_storage.py
// --small), with the same cluster numbers.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fs/exfat/exfat_test_image.h"

// Root: Big, Share1, Share2, Alone, all without a FAT chain (stretches).
//   Big     clusters 16-23 (4,096 bytes): the empty files N00.TXT .. N39.TXT,
//           five three-entry sets and one deleted entry a cluster (N00-N04
//           in 16, N05-N09 in 17, ... N35-N39 in 23).
//   Share1  cluster 18, 3,072 bytes: inside Big, lists N10 .. N39.
//   Share2  cluster 21, 1,536 bytes: inside Big, lists N25 .. N39.
//   Alone   cluster 24, 512 bytes: a.txt (cluster 25, the 6 bytes "alone\n").
// Returns the written image's path.
inline std::string MakeSharedStorageExfat(const std::string& fileName = "exfat_shared_storage.img") {
  const uint32_t kBig = 16, kBigClusters = 8, kAlone = 24, kData = 25;
  const uint8_t kNoFatChain = 3;  // allocation possible, no FAT chain
  const uint64_t kCluster = ExfatTestImage::kSector;
  ExfatTestImage img;
  auto folder = [&](const char16_t* name, uint32_t first, uint32_t clusters) {
    return ExfatTestImage::FileSet(name, 0x10, first, kNoFatChain, clusters * kCluster, clusters * kCluster);
  };
  ExfatTestImage::Append(&img.root, folder(u"Big", kBig, kBigClusters));
  ExfatTestImage::Append(&img.root, folder(u"Share1", kBig + 2, kBigClusters - 2));
  ExfatTestImage::Append(&img.root, folder(u"Share2", kBig + 5, kBigClusters - 5));
  ExfatTestImage::Append(&img.root, folder(u"Alone", kAlone, 1));
  std::vector<ExfatTestImage::Entry> big;
  for (uint32_t i = 0; i < 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "N%02u.TXT", i);
    ExfatTestImage::Append(&big, ExfatTestImage::FileSet(std::u16string(name, name + 7), 0x20, 0, 1, 0, 0));
    if (i % 5 == 4) big.push_back(ExfatTestImage::Raw(0x05));  // a deleted file entry ends the cluster
  }
  std::vector<uint32_t> bigClusters;
  for (uint32_t c = 0; c < kBigClusters; ++c) bigClusters.push_back(kBig + c);
  img.WriteDirectory(big, bigClusters);
  img.WriteDirectory(ExfatTestImage::FileSet(u"a.txt", 0x20, kData, kNoFatChain, 6, 6), {kAlone});
  std::memcpy(img.Cluster(kData), "alone\n", 6);
  uint8_t* bitmap = img.Cluster(2);  // clusters 2-4 and 16-25 in use
  bitmap[0] = 0x07;
  bitmap[1] = 0xC0;
  bitmap[2] = 0xFF;
  return img.Write(fileName);
}
