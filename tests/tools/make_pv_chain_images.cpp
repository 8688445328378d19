// Writes the two hostile partition maps of the LVM2 benchmark: four primary extended
// entries naming one chain of 256 EBRs, each EBR with three entries of type 0x8E
// that name one physical volume whose metadata text (one volume group, no logical
// volume) is padded with comment lines:
//   pv-chain-3m.img   raw, a 3,000,000-byte text;
//   pv-chain-16m.vhd  dynamic VHD of 4 KiB blocks, a text of 16 MiB whose padding
//                     blocks all name one stored block;
// and a third, one chain of 85 EBRs naming 255 physical volumes at distinct starts
// whose metadata areas all point at one text of 16 MiB:
//   pv-shared-text-16m.vhd  dynamic VHD of 4 KiB blocks, sharing blocks as above.
// Prints each file with the sector count of its disk. EBRS (1 to 256) and ENTRIES
// (1 to 3) make smaller shapes, to time one read of the text.
//
//   make_pv_chain_images OUT_DIR [EBRS [ENTRIES]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/volume/shared_block_vhd.h"
#include "tests/volume/volume_test_disk.h"

int main(int argc, char** argv) {
  uint32_t ebrs = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 256;
  uint32_t entries = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 3;
  if (argc < 2 || argc > 4 || ebrs < 1 || ebrs > 256 || entries < 1 || entries > 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR [EBRS [ENTRIES]]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  TestDisk raw = RepeatedPvChainDisk(ebrs, 3000000, entries);
  std::string rawPath = dir + "/pv-chain-3m.img";
  FILE* f = std::fopen(rawPath.c_str(), "wb");
  bool ok = f && std::fwrite(raw.bytes.data(), 1, raw.bytes.size(), f) == raw.bytes.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", rawPath.c_str());
    return 1;
  }
  std::printf("%s %u\n", rawPath.c_str(), raw.Sectors());

  TestDisk big = RepeatedPvChainDisk(ebrs, 16u << 20, entries);
  std::string vhdPath = dir + "/pv-chain-16m.vhd";
  if (!SaveAsSharedBlockVhd(big, vhdPath)) {
    std::fprintf(stderr, "cannot write %s\n", vhdPath.c_str());
    return 1;
  }
  std::printf("%s %u\n", vhdPath.c_str(), big.Sectors());

  TestDisk shared = SharedTextPvDisk(255, 16u << 20);
  std::string sharedPath = dir + "/pv-shared-text-16m.vhd";
  if (!SaveAsSharedBlockVhd(shared, sharedPath)) {
    std::fprintf(stderr, "cannot write %s\n", sharedPath.c_str());
    return 1;
  }
  std::printf("%s %u\n", sharedPath.c_str(), shared.Sectors());
  return 0;
}
