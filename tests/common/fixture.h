// Test helpers for the third-party fixture images and their manifests.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ManifestVolume {
  int index;
  std::string fs;  // NTFS EXT2 FAT XFS EXFAT HFS
  uint32_t start;
  uint32_t count;
};

struct ManifestItem {
  std::string kind;  // dir, file, link
  int volume;
  std::string path;
  uint64_t size = 0;
  std::string sha256;
  int64_t mtime = 0;
};

struct Manifest {
  std::string image;  // relative to the manifest's folder
  std::vector<ManifestVolume> volumes;
  std::vector<ManifestItem> items;
  std::vector<std::string> comments;
};

// Parses FIXTURES_DIR/<relPath>.manifest; false when it cannot be read.
bool LoadManifest(const std::string& relPath, Manifest* out);

// Copies (and un-xz's) the fixture image named by the manifest into the test scratch
// folder once per process and returns its path; empty on failure.
std::string FixtureImagePath(const std::string& relPath);

// The same for the project's own test images: tests/data/<relPath>.img.xz.
std::string TestDataImagePath(const std::string& relPath);

// Total 512-byte sectors of a host file.
uint64_t FileSectors(const std::string& path);

// SHA-256 of a byte string, lower-case hex.
std::string Sha256Hex(const void* data, size_t size);
