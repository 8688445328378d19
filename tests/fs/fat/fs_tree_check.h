// Test helper shared by the FAT and exFAT tests: a walked volume tree and its
// comparison with a fixture manifest.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include "fs/fat/dos_date_time.h"
#include "image/image.h"
#include "support/memory.h"
#include "support/text_buffer.h"
#include "support/text_convert.h"
#include "tests/common/fixture.h"

struct WalkedItem {
  std::string kind;  // dir, file
  uint64_t size = 0;
  std::string sha256;
  int64_t mtime = 0;
};
typedef std::map<std::string, WalkedItem> WalkedTree;

inline std::string Utf16LeName(const void* data, uint32_t length) {
  char out[1024];
  TextBuffer b;
  TextBufferInit(&b, out, 0, sizeof(out));
  if (Utf16LeToUtf8(MakeTextView(data, length), &b) < 0) return "<unconvertible>";
  return std::string(out, b.length);
}

// DOS date and time read as UTC (the fixtures were written with TZ=UTC).
inline int64_t DosToUnixUtc(uint16_t date, uint16_t time) {
  struct tm t = {};
  t.tm_year = int(DosDateYear(date)) + 80;
  t.tm_mon = int(DosDateMonth(date)) - 1;
  t.tm_mday = int(DosDateDay(date));
  t.tm_hour = int(DosTimeHour(time));
  t.tm_min = int(DosTimeMinute(time));
  t.tm_sec = int(DosTimeTwoSecondCount(time)) * 2;
  return int64_t(timegm(&t));
}

// Piece sizes for sequential reads: odd sizes and sizes across cluster
// boundaries as well as the extraction's 4096.
inline uint32_t PieceSize(uint64_t pieceIndex) {
  static const uint32_t kSizes[] = {4096, 1, 513, 65536, 3000, 32768, 7};
  return kSizes[pieceIndex % (sizeof(kSizes) / sizeof(kSizes[0]))];
}

struct OpenedImage {
  ImageHandle* handle = nullptr;
  bool Open(const std::string& path) {
    handle = ImageNew();
    if (!handle) return false;
    ImageInit(handle);
    ImageGeometry g{uint32_t(FileSectors(path)), 16, 63, 512};
    if (ImageOpenRaw(handle, path.c_str(), true, 0, g) != 0) return false;
    return true;
  }
  ~OpenedImage() {
    if (handle) {
      ImageClose(handle);
      MemFree(handle);
    }
  }
};

inline bool IsAllowedExtra(const std::string& path) {
  static const char* kExtras[] = {"System Volume Information", "lost+found", ".Trashes", ".fseventsd",
                                  ".Spotlight-V100"};
  for (const char* e : kExtras)
    if (path == e || path.rfind(std::string(e) + "/", 0) == 0) return true;
  return false;
}

// Every manifest item of the volume must be walked with its kind, size, hash
// and (within 2 s) mtime; nothing else may be walked but the allowed extras.
inline void ExpectTreeMatchesManifest(const Manifest& m, int volume, const WalkedTree& walked) {
  size_t expected = 0;
  for (const ManifestItem& it : m.items) {
    if (it.volume != volume) continue;
    ++expected;
    auto w = walked.find(it.path);
    if (w == walked.end()) {
      ADD_FAILURE() << "missing " << it.kind << " " << it.path;
      continue;
    }
    EXPECT_EQ(it.kind, w->second.kind) << it.path;
    if (it.kind == "file") {
      EXPECT_EQ(it.size, w->second.size) << it.path;
      EXPECT_EQ(it.sha256, w->second.sha256) << it.path;
      EXPECT_LE(std::llabs(it.mtime - w->second.mtime), 2) << it.path;
    }
  }
  std::set<std::string> listed;
  for (const ManifestItem& it : m.items)
    if (it.volume == volume) listed.insert(it.path);
  for (const auto& w : walked) {
    if (!listed.count(w.first) && !IsAllowedExtra(w.first)) ADD_FAILURE() << "unexpected " << w.second.kind << " " << w.first;
  }
  EXPECT_GT(expected, 0u);
}
