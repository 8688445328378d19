// A dynamic VHD of 4 KiB blocks written from a byte-built disk: blocks of zeros are
// left unallocated and blocks with the same bytes share one stored block, so a disk
// that repeats itself (a long run of one pattern) makes a small file.
#pragma once
#include <string>

#include "tests/volume/volume_test_disk.h"

// Writes `disk` (padded with zeros to whole cylinders of 16 heads x 63 sectors) to
// `path`; false when the file cannot be written.
bool SaveAsSharedBlockVhd(const TestDisk& disk, const std::string& path);
