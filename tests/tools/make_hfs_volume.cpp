// Builds an HFS+ volume image (no partition map) from a folder of folders and
// regular files, with the tests' volume builder: the extraction benchmark's
// HFS+ disk, since mkfs.hfsplus is not packaged here. Names must be ASCII;
// every file gets its modification time as its three dates.
//
//   make_hfs_volume SOURCE_DIR IMAGE
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fs/hfs/hfs_test_image.h"

namespace {

const uint16_t kCatalogNodeSize = 8192;
const uint32_t kBitmapBlocks = 4;  // the builder's allocation file
const uint32_t kFirstId = 16;  // the first catalog node ID of user files and folders

struct Totals {
  std::vector<uint64_t> fileSizes;
  uint64_t catalogBytes = 0;  // records and their threads
};

// Blocks of the files, with the builder's free block after each one.
uint64_t DataBlocks(const Totals& t, uint32_t blockSize) {
  uint64_t n = 0;
  for (uint64_t size : t.fileSizes) n += (size + blockSize - 1) / blockSize + 1;
  return n;
}

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool AddTree(HfsTestImage* image, const std::string& dir, uint32_t parent, uint32_t* nextId, Totals* totals) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = dir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !IsAscii(n)) return false;
    uint32_t id = (*nextId)++;
    totals->catalogBytes += 2 * (8 + 2 * n.size()) + 248 + 10 + 2 * n.size();
    if (S_ISDIR(st.st_mode)) {
      image->AddFolder(parent, id, U16(n.c_str()));
      if (!AddTree(image, path, id, nextId, totals)) return false;
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) return false;
      HfsTestEntry& entry = image->AddFile(parent, id, U16(n.c_str()), data);
      entry.modDate = HFS_EPOCH_OFFSET + uint32_t(st.st_mtime);
      totals->fileSizes.push_back(data.size());
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_hfs_volume SOURCE_DIR IMAGE\n");
    return 2;
  }
  HfsTestImage image;
  image.catalogNodeSize = kCatalogNodeSize;
  uint32_t nextId = kFirstId;
  Totals totals;
  if (!AddTree(&image, argv[1], 2, &nextId, &totals)) {
    std::fprintf(stderr, "make_hfs_volume: %s holds something other than ASCII-named folders and files\n", argv[1]);
    return 1;
  }
  // Room for the catalog with its nodes half full, then the data; the
  // smallest block (from 4 KiB) whose bitmap covers the volume.
  for (image.blockSize = 4096;; image.blockSize *= 2) {
    if (image.blockSize > 65536) return 1;
    uint64_t catalogBlocks = 2 * totals.catalogBytes / image.blockSize + 64;
    uint64_t blocks = 64 + catalogBlocks + DataBlocks(totals, image.blockSize) + 64;
    if (blocks > uint64_t(kBitmapBlocks) * image.blockSize * 8) continue;
    image.dataStart = uint32_t(64 + catalogBlocks);
    image.totalBlocks = uint32_t(blocks);
    break;
  }
  try {
    image.Build();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_hfs_volume: %s\n", e.what());
    return 1;
  }
  FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(image.volume.data(), 1, image.volume.size(), f) != image.volume.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_hfs_volume: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
