// A FAT image whose directory entries were patched to hold names that are not a
// single path component ("..", "../x", "a/b", a NUL, an empty name): the
// extraction job writes every entry inside the destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/extract_job.h"
#include "app/open_road.h"
#include "app/volume_mount.h"
#include "support/memory.h"
#include "tests/common/scratch.h"

namespace {
// Reads the whole file as bytes. A file that cannot be opened yields an empty vector, which the
// size check in the test catches.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Truncates the file and writes the patched image bytes in its place.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Little-endian 16-bit read, the byte order of every FAT field used here.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The root directory of a FAT12/16 volume: its byte offset and entry count.
void RootDirectory(const std::vector<uint8_t>& img, size_t* offset, size_t* entries) {
  // Boot sector fields: bytes per sector at 11, reserved sectors at 14, FAT count at 16, root
  // entry count at 17 and sectors per FAT at 22.
  uint32_t bytesPerSector = Le16(&img[11]);
  uint32_t reserved = Le16(&img[14]);
  uint32_t fats = img[16];
  uint32_t rootEntries = Le16(&img[17]);
  // The fixed root directory follows the reserved sectors and all FATs. With 1 reserved sector, 2
  // FATs of 9 sectors and 512-byte sectors, it starts at (1 + 2*9)*512 = 9728.
  uint32_t sectorsPerFat = Le16(&img[22]);
  *offset = size_t(reserved + fats * sectorsPerFat) * bytesPerSector;
  *entries = rootEntries;
}

// Byte offsets of the 13 UTF-16 name slots of a long-name entry.
const size_t LFN_SLOTS[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Replaces the one-part long name `from` (at most 13 characters) by `to` (same
// limit, ASCII); the short name and the checksum stay as they are.
bool PatchLongName(std::vector<uint8_t>* img, const std::string& from, const std::string& to) {
  size_t root, count;
  RootDirectory(*img, &root, &count);
  // Scans only the fixed root area, and an entry whose first byte is 0 ends the directory.
  for (size_t i = 0; i < count; ++i) {
    uint8_t* e = &(*img)[root + 32 * i];
    if (e[0] == 0) break;
    // Only long-name entries (attribute 0x0F) whose sequence byte is 0x41, first and last at once,
    // qualify. So only names held in a single entry of at most 13 characters are found.
    if (e[11] != 0x0F || e[0] != 0x41) continue;
    std::string name;
    for (size_t s : LFN_SLOTS) {
      // Only the low byte of each UTF-16 unit is kept, which is exact for the ASCII names used. A
      // 0 ends the name and 0xFFFF is padding.
      uint16_t u = Le16(e + s);
      if (u == 0 || u == 0xFFFF) break;
      name += char(u);
    }
    if (name != from) continue;
    for (size_t k = 0; k < 13; ++k) {
      // The new name is laid out as its characters, then one 0 terminator if it is shorter than
      // 13, then 0xFFFF padding. ".." fills slots 0-1, puts 0 in slot 2 and 0xFFFF in slots 3-12.
      uint16_t u = k < to.size() ? uint8_t(to[k]) : k == to.size() ? 0 : 0xFFFF;
      e[LFN_SLOTS[k]] = uint8_t(u);
      e[LFN_SLOTS[k] + 1] = uint8_t(u >> 8);
    }
    return true;
  }
  return false;
}

// Replaces the 11 bytes of the short name `from` (in its padded 8.3 form).
bool PatchShortName(std::vector<uint8_t>* img, const char from[11], const char to[11]) {
  size_t root, count;
  RootDirectory(*img, &root, &count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* e = &(*img)[root + 32 * i];
    if (e[0] == 0) break;
    // Long-name entries are skipped. The match is on the raw 11 bytes, for example "SHORT   TXT"
    // for SHORT.TXT.
    if (e[11] == 0x0F || memcmp(e, from, 11) != 0) continue;
    memcpy(e, to, 11);
    return true;
  }
  return false;
}

std::vector<std::unique_ptr<CMoxDirectory>> g_kept;
// Takes ownership of each subdirectory the tree loader hands over; the test clears the vector
// before unmounting.
void Keep(CMoxDirectory*, int, CMoxDirectory* sub, void*) { g_kept.emplace_back(sub); }

bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }
// Answers every question the extraction asks with yes.
int Yes(const FX::FXString*, int, void*) { return ANSWER_YES; }
bool GoOnFile(const FX::FXString*, FX::FXulong, FX::FXulong, void*) { return true; }
}  // namespace

TEST(ExtractHostileNames, PatchedFatNamesNeverLeaveTheDestination) {
  // The image is built with mtools, so the test is skipped when mtools is missing.
  if (RunShell("command -v mformat >/dev/null && command -v mcopy >/dev/null") != 0)
    GTEST_SKIP() << "mtools not installed";
  std::string base = FreshScratchFolder("hostile-fat");
  std::string src = base + "/src", img = base + "/hostile.img", dest = base + "/out/dest";
  ASSERT_EQ(RunShell("mkdir -p '" + src + "/Dddddddddd.dd' '" + base + "/out/dest' && cd '" + src +
                  "' && echo escape > Aaaaaaaaa.txt && echo slashes > Bbbbbbbbb.txt && echo dots > "
                  "Ccccccccc.txt && echo single > Eeeeeeeee.txt && echo inside > Dddddddddd.dd/Inside.txt && "
                  "echo short > SHORT.TXT && echo nul > NUL1.TXT && echo blank > BLANK.TXT"),
            0);
  // MTOOLS_SKIP_CHECK=1 is set for every mtools command, and -f 1440 formats a 1.44 MB floppy.
  // mcopy -s copies the directory recursively.
  ASSERT_EQ(RunShell("export MTOOLS_SKIP_CHECK=1 && mformat -C -i '" + img + "' -f 1440 :: && cd '" + src +
                  "' && mcopy -s -i '" + img + "' Aaaaaaaaa.txt Bbbbbbbbb.txt Ccccccccc.txt Eeeeeeeee.txt "
                  "Dddddddddd.dd SHORT.TXT NUL1.TXT BLANK.TXT ::"),
            0);
  std::vector<uint8_t> bytes = ReadAll(img);
  // 1474560 = 1440 * 1024 bytes. Any other size means the build failed, and the root offsets read
  // below would not hold.
  ASSERT_EQ(bytes.size(), 1474560u);
  // Each long-name patch must find its 13-character name in a single long-name entry, or the test
  // stops here.
  ASSERT_TRUE(PatchLongName(&bytes, "Aaaaaaaaa.txt", "../escape.txt"));
  ASSERT_TRUE(PatchLongName(&bytes, "Bbbbbbbbb.txt", "a/b/c.txt"));
  ASSERT_TRUE(PatchLongName(&bytes, "Ccccccccc.txt", ".."));
  ASSERT_TRUE(PatchLongName(&bytes, "Eeeeeeeee.txt", "/x/"));
  ASSERT_TRUE(PatchLongName(&bytes, "Dddddddddd.dd", "../../outside"));
  // Short-name patches: a slash, an embedded NUL and an all-space name.
  ASSERT_TRUE(PatchShortName(&bytes, "SHORT   TXT", "SH/RT   TXT"));
  ASSERT_TRUE(PatchShortName(&bytes, "NUL1    TXT", "A\0B     TXT"));
  ASSERT_TRUE(PatchShortName(&bytes, "BLANK   TXT", "           "));
  // The patched bytes replace the image file before it is opened.
  WriteAll(img, bytes);

  ImageHandle* image = ImageNew();
  ASSERT_NE(image, nullptr);
  ImageInit(image);
  OpenRoadQuestions questions = {nullptr, nullptr, nullptr, nullptr, nullptr};
  bool wholeDisk = false;
  ASSERT_EQ(OpenImageRoad(image, img.c_str(), &questions, &wholeDisk), 0);
  std::vector<MountedRoot> roots;
  int failureText = 0;
  VolumeList* list = MountVolumes(image, wholeDisk, &roots, &failureText);
  ASSERT_NE(list, nullptr);
  // The formatted floppy must yield exactly one mounted root.
  ASSERT_EQ(roots.size(), 1u);
  CMoxDirectory* root = roots[0].root;
  ASSERT_EQ(LoadDirectoryTree(root, Keep, nullptr), 0);

  std::vector<std::string> names;
  for (FX::FXint i = 0; i < root->GetEntries()->no(); ++i)
    names.push_back(std::string((*root->GetEntries())[i]->GetName().text(),
                                size_t((*root->GetEntries())[i]->GetName().length())));
  // The listing keeps the stored names as they are, and only extraction changes them.
  EXPECT_NE(std::find(names.begin(), names.end(), "../escape.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "../../outside"), names.end());

  FX::FXString destination(dest.c_str());
  ExtractJobData job = {root, root->GetEntries(), &destination};
  EXPECT_EQ(ExtractEntries(&job, GoOn, nullptr, Yes, nullptr, GoOnFile, nullptr), 0);

  // Nothing beside the destination, and every entry inside it under a safe name.
  EXPECT_EQ(RunShell("test -z \"$(find '" + base + "/out' -mindepth 1 -not -path '" + dest + "' -not -path '" + dest +
                  "/*')\""),
            0);
  // Nothing may appear at the scratch base either, where "../../outside" taken literally from dest
  // would land.
  EXPECT_EQ(RunShell("test -z \"$(find '" + base + "' -maxdepth 1 -name 'escape.txt' -o -maxdepth 1 -name outside)\""),
            0);
  // Each '/' and NUL becomes '_': "../escape.txt" gives ".._escape.txt", "/x/" gives "_x_" and the
  // blank short name gives "_". Short names lose their padding, as in SH_RT.TXT.
  EXPECT_EQ(RunShell("cd '" + dest + "' && grep -qx escape .._escape.txt && grep -qx slashes a_b_c.txt && "
                  "grep -qx single _x_ && grep -qx blank _ && grep -qx inside .._.._outside/Inside.txt && grep -qx short SH_RT.TXT && "
                  "grep -qx nul A_B.TXT"),
              0);
  // The entry named ".." is not shown and not extracted; the blank short name is.
  EXPECT_EQ(RunShell("test \"$(ls -A '" + dest + "' | wc -l)\" -eq 7"), 0) << "got: " << RunShell("ls -A '" + dest + "'");

  // Teardown runs in order: kept subdirectories, root, volume list, then the image, which ImageNew
  // allocated and MemFree releases.
  g_kept.clear();
  root->Unmount();
  delete root;
  FreeVolumeList(list);
  ImageClose(image);
  MemFree(image);
}
