// Every file system's stored time to the entries' 64-bit Unix seconds, at the
// ends of each format's range and past 2038-01-19 03:14:07 UTC, where 32-bit
// seconds wrap. FAT and exFAT rows are read in UTC.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "app/mox_names.h"
#include "fs/ext2/ext2_inode.h"
#include "fs/ntfs/ntfs.h"
#include "support/byte_order.h"
#include "tests/common/zone_scope.h"

namespace {

const int64_t kFiletimeUnixEpoch = 116444736000000000ll;  // 100-ns units from 1601 to 1970

int64_t Ntfs(uint64_t filetime) { return NtfsTimeToUnix(filetime); }
int64_t Hfs(uint64_t date) { return HfsTimeToUnix(uint32_t(date)); }
int64_t Xfs(uint64_t seconds) { return UnixSeconds32(uint32_t(seconds)); }

// Packs year, month, day, hour, minute, second into one number for the table.
uint64_t Dos(int year, int month, int day, int hour, int minute, int second) {
  uint16_t date = uint16_t(((year - 1980) << 9) | (month << 5) | day);
  uint16_t time = uint16_t((hour << 11) | (minute << 5) | (second / 2));
  return (uint64_t(date) << 16) | time;
}
int64_t Fat(uint64_t stamp) { return DosDateTimeToUnix(uint16_t(stamp >> 16), uint16_t(stamp), 0); }
// exFAT's creation time with a 10-ms increment of 199: one second more.
int64_t ExfatCreate(uint64_t stamp) { return DosDateTimeToUnix(uint16_t(stamp >> 16), uint16_t(stamp), 199 / 100); }

// An ext4 inode's i_mtime: the low 32 bits of `stamp` as the field, bits 32-63
// as i_mtime_extra, in an inode of `inodeSize` bytes with i_extra_isize `extra`.
std::function<int64_t(uint64_t)> Ext2Mtime(uint32_t inodeSize, uint16_t extra) {
  return [inodeSize, extra](uint64_t stamp) {
    uint8_t raw[256];
    std::memset(raw, 0, sizeof raw);
    WriteLe16(0x8000, raw);  // a regular file
    WriteLe32(uint32_t(stamp), raw + 0x10);
    WriteLe16(extra, raw + 0x80);
    WriteLe32(uint32_t(stamp >> 32), raw + 0x88);
    Ext2Inode inode;
    Ext2ParseInode(raw, inodeSize, false, &inode);
    return inode.mtime;
  };
}

uint64_t Ext4(uint32_t seconds, uint32_t extra) { return (uint64_t(extra) << 32) | seconds; }

struct Row {
  const char* what;
  std::function<int64_t(uint64_t)> convert;
  uint64_t stored;
  int64_t unixSeconds;
};

TEST(TimeConversion, EveryFileSystemPast2038) {
  ZoneScope zone;
  zone.Set("UTC");
  const std::vector<Row> rows = {
      {"NTFS 1970-01-01", Ntfs, uint64_t(kFiletimeUnixEpoch), 0},
      {"NTFS 1601-01-01", Ntfs, 0, -11644473600ll},
      {"NTFS 2040-06-01 12:00", Ntfs, uint64_t(kFiletimeUnixEpoch) + 22221648000000000ull, 2222164800},
      {"NTFS largest", Ntfs, ~0ull, 1844674407370ll - 11644473600ll},
      {"HFS+ 1970 and before", Hfs, 2082844800u, 0},
      {"HFS+ 1970-01-01 00:00:01", Hfs, 2082844801u, 1},
      {"HFS+ 2039-06-01 12:00", Hfs, 2082844800u + 2190542400u, 2190542400},
      {"HFS+ largest (2040-02-06)", Hfs, 0xFFFFFFFFu, 2212122495},
      {"XFS v4 2038-01-19 03:14:07", Xfs, 0x7FFFFFFF, 2147483647},
      {"XFS v4 1901-12-13", Xfs, 0x80000000u, -2147483648ll},
      {"XFS v4 1969-12-31 23:59:59", Xfs, 0xFFFFFFFFu, -1},
      {"FAT 1980-01-01", Fat, Dos(1980, 1, 1, 0, 0, 0), 315532800},
      {"FAT 2038-07-01 12:00", Fat, Dos(2038, 7, 1, 12, 0, 0), 2161598400},
      {"FAT 2107-12-31 23:59:58", Fat, Dos(2107, 12, 31, 23, 59, 58), 4354819198},
      {"exFAT create 2107-12-31 23:59:58 + 1.99 s", ExfatCreate, Dos(2107, 12, 31, 23, 59, 58), 4354819199},
      {"ext2 128-byte inode, signed", Ext2Mtime(128, 0), Ext4(0x84738B40u, 1), -2072802496},
      {"ext4 2040-06-01 12:00 (epoch 1)", Ext2Mtime(256, 32), Ext4(0x84738B40u, 1 | (123456789u << 2)),
       2222164800},
      {"ext4 1901-12-13 (epoch 0, negative)", Ext2Mtime(256, 32), Ext4(0x80000000u, 0), -2147483648ll},
      {"ext4 largest (epoch 3)", Ext2Mtime(256, 32), Ext4(0x7FFFFFFFu, 3), 2147483647 + (3ll << 32)},
      {"ext4 extra size covering i_mtime_extra exactly", Ext2Mtime(256, 12), Ext4(0x84738B40u, 1), 2222164800},
      {"ext4 extra size short of i_mtime_extra", Ext2Mtime(256, 8), Ext4(0x84738B40u, 1), -2072802496},
      {"ext4 extra size past the inode", Ext2Mtime(256, 132), Ext4(0x84738B40u, 1), -2072802496},
  };
  for (const Row& row : rows) EXPECT_EQ(row.unixSeconds, row.convert(row.stored)) << row.what;
}

}  // namespace
