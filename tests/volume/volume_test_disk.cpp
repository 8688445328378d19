/*
 * Builds disk images byte by byte in a memory buffer for the volume tests, then writes them to the
 * scratch folder and opens them as raw images. TestDisk fills boot-record entries, a GPT header
 * and its entries. WriteLvmPhysicalVolume lays an LVM2 label, PV header, metadata area header and
 * metadata text over a partition. LvmText and PaddedLvmText produce that text, and
 * RepeatedPvChainDisk and SharedTextPvDisk combine all of these into whole maps. A test builds a
 * TestDisk, calls Save, then opens the returned path through OpenImage.
 */
#include "tests/volume/volume_test_disk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "support/byte_order.h"
#include "volume/lvm_checksum.h"

// Only the 32 characters are copied into the PV header, never the NUL; the dashed form is what
// LvmText puts in pv0's id.
const char kTestPvUuid[] = "AbCdEf0123456789GhIjKlMnOpQrStUv";
const char kTestPvUuidDashed[] = "AbCdEf-0123-4567-89Gh-IjKl-MnOp-QrStUv";

namespace {
void WriteLe64(uint64_t v, uint8_t* dst) { std::memcpy(dst, &v, 8); }
}  // namespace

void TestDisk::Sign(uint32_t sector) {
  // Bytes 510 and 511 hold the boot-record signature; SetEntry calls this, so every record that
  // gets an entry is also signed.
  Sector(sector)[510] = 0x55;
  Sector(sector)[511] = 0xAA;
}

void TestDisk::SetEntry(uint32_t sector, int slot, uint8_t type, uint32_t start, uint32_t count, uint8_t status) {
  // The entry table starts at byte 446 with 16-byte entries, so slot 3 covers bytes 494-509 and
  // ends just before the signature; slot is not range-checked.
  uint8_t* e = Sector(sector) + 446 + slot * 16;
  std::memset(e, 0, 16);
  // Status is byte 0, type byte 4, start sector bytes 8-11 and sector count bytes 12-15; the CHS
  // bytes stay zero from the memset.
  e[0] = status;
  e[4] = type;
  WriteLe32(start, e + 8);
  WriteLe32(count, e + 12);
  Sign(sector);
}

// The entry covers sector 1 to the disk's end: a 100-sector disk gets start 1 and count 99.
void TestDisk::SetProtectiveMbr() { SetEntry(0, 0, 0xEE, 1, Sectors() - 1); }

void TestDisk::SetGptHeader(uint32_t entryCount, uint64_t entryLba) {
  uint8_t* h = Sector(1);
  // Clearing the whole sector leaves both CRC fields zero, which ReadGptPartitions never checks.
  std::memset(h, 0, 512);
  std::memcpy(h, "EFI PART", 8);
  WriteLe32(0x00010000, h + 8);
  WriteLe32(92, h + 12);
  WriteLe64(1, h + 24);
  WriteLe64(entryLba, h + 72);
  WriteLe32(entryCount, h + 80);
  WriteLe32(128, h + 84);
}

void TestDisk::SetGptEntry(uint32_t index, uint64_t firstLba, uint64_t lastLba, uint64_t entryLba) {
  // Entries are 128 bytes each from byte entryLba * 512; entry 3 with the default LBA 2 lies at
  // 1024 + 384 = 1408. The offset is not bounds-checked.
  uint8_t* e = At(entryLba * 512 + uint64_t(index) * 128);
  std::memset(e, 0, 128);
  // A nonzero type GUID makes the reader count the entry as used; index 0 gets bytes 0xA0 to 0xAF,
  // and each index gets different bytes.
  for (int i = 0; i < 16; ++i) e[i] = uint8_t(0xA0 + i + index);
  WriteLe64(firstLba, e + 32);
  WriteLe64(lastLba, e + 40);
}

std::string TestDisk::Save(const std::string& name) const {
  std::string path = std::string(MOX_TEST_TMP_DIR) + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  // An empty string is the failure result, for a failed open here and for a failed write or close
  // below.
  if (!f) return "";
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, and its own failure also makes the result empty.
  ok = std::fclose(f) == 0 && ok;
  return ok ? path : "";
}

void WriteLvmPhysicalVolume(TestDisk* disk, uint32_t partitionStart, const std::string& text,
                            const LvmPvLayout& layout) {
  // Byte offset of the physical volume; every later offset in this function is relative to it.
  uint64_t pv = uint64_t(partitionStart) * 512;
  uint8_t* label = disk->At(pv + layout.labelSector * 512);
  std::memset(label, 0, 512);
  std::memcpy(label, "LABELONE", 8);
  // Kept apart from labelSector so a test can make the label name another sector, which
  // IsLabelSector rejects.
  WriteLe64(layout.labelSectorField, label + 8);
  WriteLe32(layout.pvHeaderOffset, label + 20);
  std::memcpy(label + 24, "LVM2 001", 8);
  uint8_t* header = label + layout.pvHeaderOffset;
  // The header and its lists take up to 104 bytes past pvHeaderOffset; with less than 120 bytes
  // left in the sector only the label is written.
  if (layout.pvHeaderOffset + 120 <= 512) {
    std::memcpy(header, kTestPvUuid, 32);
    // Device size: the bytes from the partition start to the end of the disk.
    WriteLe64(uint64_t(disk->Sectors() - partitionStart) * 512, header + 32);
    uint8_t* list = header + 40;
    WriteLe64(1 << 20, list);  // data area at 1 MiB, size 0: to the end
    list += 32;                 // past the data area and its terminator
    WriteLe64(layout.mdaOffset, list);
    WriteLe64(layout.mdaSize, list + 8);
    list += 16;
    // A second metadata area takes the place of the list's zero terminator, and LvmFindPvHeader
    // rejects a header whose terminator slot has a nonzero offset.
    if (layout.secondMetadataArea) {
      WriteLe64(layout.mdaOffset + layout.mdaSize, list);
      WriteLe64(layout.mdaSize, list + 8);
    }
  }
  // The checksum covers bytes 20-511, so it is computed after the PV header is written; the
  // checksum field at 16 lies outside that range. Flipping bit 0 gives a value that never matches.
  uint32_t crc = LvmChecksum(LVM2_INITIAL_CRC, label + 20, 512 - 20);
  WriteLe32(layout.badLabelChecksum ? crc ^ 1 : crc, label + 16);

  // Areas placed outside the disk on purpose are not written.
  uint64_t area = pv + layout.mdaOffset;
  // The first test keeps a huge mdaOffset from making pv + mdaOffset + 512 wrap around and pass
  // the second test.
  if (layout.mdaOffset > disk->bytes.size() || area + 512 > disk->bytes.size()) return;
  uint8_t* mda = disk->At(area);
  std::memset(mda, 0, 512);
  std::memcpy(mda + 4, " LVM2 x[5A%r0N*>", 16);
  WriteLe32(1, mda + 20);
  WriteLe64(layout.mdaOffset, mda + 24);
  WriteLe64(layout.mdaSize, mda + 32);
  // The override lets the header state a size that differs from the text; by default the size
  // counts the text plus its NUL.
  uint64_t size = layout.textSizeOverride ? layout.textSizeOverride : text.size() + 1;
  WriteLe64(layout.textOffset, mda + 40);
  WriteLe64(size, mda + 48);
  WriteLe32(0x12345678, mda + 56);  // text checksum: not checked by the reader
  // Computed last, because it covers bytes 4-511 and so every field written above.
  uint32_t mcrc = LvmChecksum(LVM2_INITIAL_CRC, mda + 4, 512 - 4);
  WriteLe32(layout.badMdaChecksum ? mcrc ^ 1 : mcrc, mda);

  // The text and its NUL, continuing after the area header when it reaches the end.
  // Offsets inside the area header are only stated, never written.
  if (layout.textOffset < 512 || !layout.writeText) return;
  // The NUL goes onto the disk with the text, so the stored size and the bytes agree.
  std::string withNul = text + '\0';
  uint64_t at = layout.textOffset;
  for (char c : withNul) {
    // The ring wraps to byte 512, just past the area header. For example, with mdaSize 4096 and
    // textOffset 4000, the first 96 bytes fill 4000-4095 and the rest continue at 512.
    if (at >= layout.mdaSize) at = 512;
    // Text that reaches the disk's end is cut off there.
    if (area + at >= disk->bytes.size()) return;
    *disk->At(area + at) = uint8_t(c);
    ++at;
  }
}

std::string LvmText(const std::vector<TestLv>& lvs, uint32_t extentSize, uint32_t peStart, uint32_t peCount,
                    const std::string& vgName) {
  // The volume group section lists one physical volume, pv0, and optionally logical volumes. The
  // top-level keys after it, version among them, are the ones LvmParseMetadata reads.
  std::string t;
  t += vgName + " {\nid = \"2aMlmh-R7wZ-jSBo-xAtN-OAK9-Q6sI-tcYj0J\"\nseqno = 3\nformat = \"lvm2\"\n";
  t += "status = [\"RESIZEABLE\", \"READ\", \"WRITE\"]\nflags = []\n";
  t += "extent_size = " + std::to_string(extentSize) + "\nmax_lv = 0\nmax_pv = 0\nmetadata_copies = 0\n\n";
  t += "physical_volumes {\n\npv0 {\nid = \"" + std::string(kTestPvUuidDashed) + "\"\n";
  t += "device = \"/dev/loop1\"\n\nstatus = [\"ALLOCATABLE\"]\nflags = []\n";
  t += "dev_size = 22528\npe_start = " + std::to_string(peStart) + "\npe_count = " + std::to_string(peCount) + "\n}\n}\n";
  // With no logical volumes the logical_volumes section is left out altogether, rather than
  // written empty.
  if (!lvs.empty()) {
    t += "\nlogical_volumes {\n";
    for (const TestLv& lv : lvs) {
      t += "\n" + lv.name + " {\nid = \"POnjbV-Vab2-zNIj-JKAW-ZTnO-DfEd-0hao59\"\n";
      t += "status = [\"READ\", \"WRITE\", \"VISIBLE\"]\nflags = []\ncreation_time = 1797261294\n";
      t += "creation_host = \"vm\"\nsegment_count = 1\n\nsegment1 {\nstart_extent = 0\n";
      // Each LV gets one striped segment with stripe_count 1 and one name/extent pair, so the
      // reader's stripe count and segment count both match.
      t += "extent_count = " + std::to_string(lv.extentCount) + "\n\ntype = \"striped\"\nstripe_count = 1\n\n";
      t += "stripes = [\n\"pv0\", " + std::to_string(lv.startExtent) + "\n]\n}\n}\n";
    }
    t += "}\n";
  }
  t += "\n}\n# Generated by LVM2 version 2.03.16(2) (2022-05-18): Mon Dec 14 15:14:54 2026\n\n";
  t += "contents = \"Text Format Volume Group\"\nversion = 1\n\n";
  // The escaped quotes exercise backslash handling in quoted values.
  t += "description = \"Write from lvcreate -n \\\"quoted\\\" vg.\"\n\n";
  t += "creation_host = \"vm\"\t# Linux vm 6.1\ncreation_time = 1797261294\t# Mon Dec 14 15:14:54 2026\n";
  return t;
}

std::string PaddedLvmText(uint64_t textAt, uint32_t textBytes) {
  // With no LVs the text is one volume group, and it ends with a newline, so the '#' below starts
  // a comment line.
  std::string text = LvmText({});
  text += "#";
  // Comment lines that end at each 4 KiB boundary of the disk.
  while (text.size() + 1 < textBytes) {
    // The disk offset modulo 4096 of the byte about to be appended; byte 4095 ends a comment line
    // and byte 0 of the next block starts one, so each whole block is the same.
    uint64_t inBlock = (textAt + text.size()) % 4096;
    text += inBlock == 4095 ? '\n' : inBlock == 0 ? '#' : 'x';
  }
  return text;
}

TestDisk RepeatedPvChainDisk(uint32_t ebrs, uint32_t textBytes, uint32_t pvEntries) {
  const uint32_t mdaOffset = 4096;
  const uint32_t textOffset = 512;
  std::string text = PaddedLvmText(uint64_t(kPvChainPvStart) * 512 + mdaOffset + textOffset, textBytes);
  // The area size is rounded up to 4 KiB: textBytes 10000 gives 512 + 10000 = 10512, rounded to
  // 12288.
  uint64_t mdaSize = (uint64_t(textOffset) + text.size() + 1 + 4095) / 4096 * 4096;
  // Disk size: PV start plus the area's end, plus 64 spare sectors.
  uint32_t sectors = uint32_t(kPvChainPvStart + (mdaOffset + mdaSize) / 512 + 64);
  TestDisk disk(sectors);
  uint32_t pvSectors = sectors - kPvChainPvStart;
  // All four primary slots name the same extended partition, starting at the first EBR.
  for (int slot = 0; slot < 4; ++slot) disk.SetEntry(0, slot, 0x05, kPvChainFirstEbr, sectors - kPvChainFirstEbr);
  for (uint32_t i = 0; i < ebrs; ++i) {
    uint32_t ebr = kPvChainFirstEbr + i;
    for (uint32_t slot = 0; slot < pvEntries && slot < 3; ++slot)
      disk.SetEntry(ebr, int(slot), 0x8E, kPvChainPvStart - ebr, pvSectors);
    if (i + 1 < ebrs) disk.SetEntry(ebr, 3, 0x05, i + 1, 1);  // links are relative to the first EBR
    // Signs EBRs that received no entry, such as when pvEntries is 0 and the EBR is the chain's
    // last.
    disk.Sign(ebr);
  }
  LvmPvLayout layout;
  layout.mdaOffset = mdaOffset;
  layout.mdaSize = mdaSize;
  layout.textOffset = textOffset;
  WriteLvmPhysicalVolume(&disk, kPvChainPvStart, text, layout);
  return disk;
}

TestDisk SharedTextPvDisk(uint32_t pvs, uint32_t textBytes) {
  const uint64_t textAt = uint64_t(kSharedTextSector) * 512;
  std::string text = PaddedLvmText(textAt, textBytes);
  // The disk holds the text at kSharedTextSector, plus 64 spare sectors.
  uint32_t sectors = uint32_t(kSharedTextSector + (text.size() + 1 + 511) / 512 + 64);
  TestDisk disk(sectors);
  const uint32_t firstEbr = 8;
  disk.SetEntry(0, 0, 0x05, firstEbr, sectors - firstEbr);
  for (uint32_t k = 0; k < pvs; ++k) {
    // Three PVs share each EBR, so PV k's entry is slot k % 3 of EBR 8 + k / 3.
    uint32_t ebr = firstEbr + k / 3;
    uint32_t start = SharedTextPvStart(k);
    // PV k is 8 sectors at 512 + 8k, stored relative to its EBR: k = 4 gives EBR 9 and start 535.
    disk.SetEntry(ebr, int(k % 3), 0x8E, start - ebr, 8);
    // The first PV of an EBR writes the link, and only when a later EBR holds another PV; pvs = 4
    // links EBR 8 to EBR 9 and leaves EBR 9 unlinked.
    if (k % 3 == 0 && k + 3 < pvs) disk.SetEntry(ebr, 3, 0x05, k / 3 + 1, 1);
    // Label in sector 1, area header in sector 2; the area reaches past the text.
    LvmPvLayout layout;
    layout.mdaOffset = 1024;
    // Chosen so that area start plus textOffset is textAt: PV 0 starts at byte 262144, its area at
    // 263168, so textOffset is 1310720 - 263168 = 1047552.
    layout.textOffset = textAt - (uint64_t(start) * 512 + layout.mdaOffset);
    // The area reaches 512 bytes past the text's end, so the text never wraps.
    layout.mdaSize = layout.textOffset + text.size() + 1 + 512;
    layout.textSizeOverride = text.size() + 1;
    layout.writeText = false;
    WriteLvmPhysicalVolume(&disk, start, text, layout);
  }
  // The shared text and its NUL are written once, here, since each PV's layout sets writeText to
  // false.
  std::memcpy(disk.At(textAt), text.c_str(), text.size() + 1);
  return disk;
}

int OpenImage::Open(const std::string& path, uint32_t totalSectors) {
  ImageGeometry g = {totalSectors, 16, 63, 512};
  return ImageOpenRaw(&handle, path.c_str(), true, 0, g);
}

int OpenImage::OpenAs(const std::string& path, int32_t type) {
  return ImageOpenAs(&handle, path.c_str(), true, type);
}

std::string TestFileName(const char* suffix) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("volume_") + info->test_suite_name() + "_" + info->name() + suffix;
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}
