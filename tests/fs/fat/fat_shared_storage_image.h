// A FAT12 volume whose folders share one directory's clusters, built with
// FatTestImage. The same shape on a volume made by mkfs.fat and mtools is
// tests/data/fs/fat/fat16-shared-storage.img.xz (make_shared_storage.py
// --small), with the same cluster numbers.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/fs/fat/fat_test_image.h"

// Root: BIG, SHARE1, SHARE2, ALONE.
//   BIG     chain 2-3-4: ".", "..", then the empty files N00.TXT .. N39.TXT
//           (16 entries a cluster: N00-N13 in 2, N14-N29 in 3, N30-N39 in 4).
//   SHARE1  first cluster 3, inside BIG's chain: lists N14 .. N39.
//   SHARE2  first cluster 4, inside BIG's chain: lists N30 .. N39.
//   ALONE   cluster 7: ".", "..", A.TXT (cluster 8, the 6 bytes "alone\n").
// Returns the written image's path.
inline std::string MakeSharedStorageFat(const std::string& fileName = "fat_shared_storage.img") {
  FatTestImage img;
  FatTestImage::ShortEntry(img.RootEntry(0), "BIG        ", 0x10, 2, 0);
  FatTestImage::ShortEntry(img.RootEntry(1), "SHARE1     ", 0x10, 3, 0);
  FatTestImage::ShortEntry(img.RootEntry(2), "SHARE2     ", 0x10, 4, 0);
  FatTestImage::ShortEntry(img.RootEntry(3), "ALONE      ", 0x10, 7, 0);
  img.Chain({2, 3, 4});
  FatTestImage::ShortEntry(img.ClusterEntry(2, 0), ".          ", 0x10, 2, 0);
  FatTestImage::ShortEntry(img.ClusterEntry(2, 1), "..         ", 0x10, 0, 0);
  for (uint32_t i = 0; i < 40; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "N%02u     TXT", i);
    uint32_t slot = i + 2;
    FatTestImage::ShortEntry(img.ClusterEntry(2 + slot / 16, slot % 16), name, 0x20, 0, 0);
  }
  img.Chain({7});
  FatTestImage::ShortEntry(img.ClusterEntry(7, 0), ".          ", 0x10, 7, 0);
  FatTestImage::ShortEntry(img.ClusterEntry(7, 1), "..         ", 0x10, 0, 0);
  FatTestImage::ShortEntry(img.ClusterEntry(7, 2), "A       TXT", 0x20, 8, 6);
  img.Chain({8});
  std::memcpy(img.Cluster(8), "alone\n", 6);
  return img.Write(fileName);
}
