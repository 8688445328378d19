/*
 * Reads a fixture's tab-separated manifest and turns fixture images into scratch paths tests can
 * open. LoadManifest fills the image name, the volume rows and the dir, link and file items.
 * FixtureImagePath finds the manifest's image beside it, then unpacks it (from .xz or by plain
 * copy) into the scratch folder. Once that file exists, later calls in any process reuse it.
 * FileSectors and Sha256Hex give the size and digest that tests compare with manifest rows.
 */
#include "tests/common/fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/sha256.h"

namespace {
// Splits at every tab and keeps empty fields, so "a\t\tb" gives "a", "", "b" and an empty line
// still gives one field, which lets callers read f[0] safely.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// "fs/x" gives "fs"; a path with no slash gives ".".
std::string DirOf(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? std::string(".") : p.substr(0, s);
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}
}  // namespace

bool LoadManifest(const std::string& relPath, Manifest* out) {
  std::ifstream in(std::string(MOX_FIXTURES_DIR) + "/" + relPath + ".manifest");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing CR so manifests with CRLF line endings parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '#') {
      out->comments.push_back(line);
      continue;
    }
    // Rows with an unknown tag or too few fields are skipped silently; a number that fails to
    // parse becomes 0.
    std::vector<std::string> f = SplitTabs(line);
    if (f[0] == "image" && f.size() >= 2) {
      out->image = f[1];
    } else if (f[0] == "volume" && f.size() >= 5) {
      out->volumes.push_back({std::atoi(f[1].c_str()), f[2], uint32_t(std::strtoul(f[3].c_str(), nullptr, 10)),
                              uint32_t(std::strtoul(f[4].c_str(), nullptr, 10))});
    } else if ((f[0] == "dir" || f[0] == "link") && f.size() >= 3) {
      ManifestItem it;
      it.kind = f[0];
      it.volume = std::atoi(f[1].c_str());
      it.path = f[2];
      out->items.push_back(it);
    } else if (f[0] == "file" && f.size() >= 6) {
      ManifestItem it;
      it.kind = "file";
      it.volume = std::atoi(f[1].c_str());
      it.path = f[2];
      it.size = std::strtoull(f[3].c_str(), nullptr, 10);
      it.sha256 = f[4];
      it.mtime = std::strtoll(f[5].c_str(), nullptr, 10);
      out->items.push_back(it);
    }
  }
  // Succeeds even when no row matched, so callers must check fields such as image themselves.
  return true;
}

namespace {
// Copies src (or un-xz's src.xz) into the scratch folder as <prefix><relPath
// with '/' made '_'>.img once per process; the path, or empty on failure.
std::string UnpackOnce(const std::string& src, const std::string& prefix, const std::string& relPath) {
  std::string flat = relPath;
  for (char& c : flat)
    if (c == '/') c = '_';
  std::string dst = std::string(MOX_TEST_TMP_DIR) + "/" + prefix + flat + ".img";
  // An existing file is reused without checking its contents.
  if (Exists(dst)) return dst;
  // A private name per process: test executables run in parallel.
  std::string tmp = dst + ".part." + std::to_string(getpid());
  std::string cmd;
  if (Exists(src + ".xz"))
    cmd = "xz -dc '" + src + ".xz' > '" + tmp + "'";
  else if (Exists(src))
    cmd = "cp '" + src + "' '" + tmp + "'";
  else
    return "";
  if (std::system(cmd.c_str()) != 0) return "";
  // The image only appears under its final name once it is complete, so no process opens a
  // half-written copy.
  if (std::rename(tmp.c_str(), dst.c_str()) != 0) return "";
  return dst;
}
}  // namespace

std::string FixtureImagePath(const std::string& relPath) {
  Manifest m;
  if (!LoadManifest(relPath, &m) || m.image.empty()) return "";
  return UnpackOnce(DirOf(std::string(MOX_FIXTURES_DIR) + "/" + relPath) + "/" + m.image, "fixture_", relPath);
}

std::string TestDataImagePath(const std::string& relPath) {
  return UnpackOnce(std::string(MOX_TEST_DATA_DIR) + "/" + relPath + ".img", "data_", relPath);
}

uint64_t FileSectors(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  // Counts whole 512-byte sectors, so 1500 bytes gives 2; a missing file gives 0.
  return uint64_t(st.st_size) / 512;
}

std::string Sha256Hex(const void* data, size_t size) {
  Sha256 s;
  Sha256Init(&s);
  Sha256Update(&s, data, size);
  return Sha256HexFinal(&s);
}
