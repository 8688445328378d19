// Helpers shared by the NTFS tests.
#pragma once
#include <cstdint>
#include <string>

#include "fs/ntfs/ntfs.h"

// UTF-16LE listing name to UTF-8 (lone surrogates become U+FFFD).
std::string NtfsTestNameUtf8(const NtfsDirectoryEntry& e);

// What the browsing model shows: no DOS-only twins, no hidden+system-only
// entries, no records 0-14.
bool NtfsTestVisible(const NtfsDirectoryEntry& e);

// The bytes make_images.sh writes into its files: numbered lines tagged by a
// word ("pin 00000000\n", ...), cut to n bytes.
std::string NtfsTestPattern(size_t n, const std::string& tag);
