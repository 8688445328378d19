// Writes the split sparse VMDK sets whose descriptors name one small extent
// file many times (tests/image/vmdk_shared_extent.h) into a folder, for the
// benchmark of their open: shared-1000.vmdk over s1.vmdk (18 KiB) and
// shared-64.vmdk over s64.vmdk (515 KiB).
//
//   make_vmdk_shared_extent DIR
#include <cstdio>
#include <string>

#include "tests/image/vmdk_shared_extent.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_vmdk_shared_extent DIR\n");
    return 2;
  }
  std::string dir = std::string(argv[1]) + "/";
  for (const VmdkSharedExtentShape& s : {VMDK_SHARED_1000, VMDK_SHARED_64}) {
    std::vector<uint8_t> extent = VmdkSharedExtentFile(s);
    std::string descriptor = VmdkSharedExtentDescriptor(s);
    if (!WriteFile(dir + s.extentName, extent.data(), extent.size()) ||
        !WriteFile(dir + s.descriptorName, descriptor.data(), descriptor.size())) {
      fprintf(stderr, "cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
