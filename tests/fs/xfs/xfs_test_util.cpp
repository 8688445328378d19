/*
 * Test helpers for the XFS driver. They prepare image files on the host: a fixture decompressed
 * once, sparse copies, big-endian byte patches and raw reads. They also drive a mounted volume
 * through the driver's directory and file calls. ListDirectory is the building block:
 * WalkDirectory and LookupPath list one directory at a time through it, and WalkDirectory hashes
 * each file and link via ReadWholeFile. MountedXfs ties an opened test image to a mounted volume
 * for the object's lifetime, and InodeOffset and PackExtent supply the offsets and record bytes
 * that patching tests write.
 */
#include "tests/fs/xfs/xfs_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/memory.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"

std::string XfsTestImagePath(const std::string& name) {
  std::string dst = std::string(MOX_TEST_TMP_DIR) + "/xfs_" + name + ".img";
  struct stat st;
  // An existing file is returned unchecked, so later calls skip the decompression.
  if (stat(dst.c_str(), &st) == 0) return dst;
  std::string src = std::string(MOX_TEST_DATA_DIR) + "/fs/xfs/" + name + ".img.xz";
  std::string tmp = dst + ".part";
  std::string cmd = "xz -dc '" + src + "' > '" + tmp + "'";
  // xz writes to a .part file that is renamed only on success, so an interrupted run never leaves
  // a partial image under the name the stat check above accepts; any failure returns the empty
  // string.
  if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), dst.c_str()) != 0) return "";
  return dst;
}

std::string CopyImage(const std::string& src, const std::string& copyName) {
  // The images are mostly zeros: copy them sparsely, which keeps the many
  // patched copies cheap.
  std::string dst = std::string(MOX_TEST_TMP_DIR) + "/xfs_copy_" + copyName + ".img";
  int in = open(src.c_str(), O_RDONLY);
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> chunk(1 << 16), zeros(1 << 16, 0);
  off_t at = 0;
  for (;;) {
    ssize_t n = read(in, chunk.data(), chunk.size());
    if (n <= 0) break;
    // An all-zero chunk is not written, which leaves a hole; at still advances, so the next data
    // lands at its true offset.
    bool zero = memcmp(chunk.data(), zeros.data(), size_t(n)) == 0;
    if (!zero && pwrite(out, chunk.data(), size_t(n), at) != n) break;
    at += n;
  }
  // Trailing zero chunks were never written, so the length is set here; without it, a copy ending
  // in zeros would be short.
  if (ftruncate(out, at) != 0) at = 0;
  close(in);
  close(out);
  return dst;
}

void PatchBytes(const std::string& path, uint64_t offset, const void* bytes, size_t count) {
  // Opening with both in and out keeps the existing bytes, whereas out alone would truncate the
  // image.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(static_cast<const char*>(bytes), std::streamsize(count));
}

void PatchBe16(const std::string& path, uint64_t offset, uint16_t value) {
  // Most significant byte first: 0x1234 is written as 12 34, and the wider variants below follow
  // the same order.
  uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  PatchBytes(path, offset, b, 2);
}

void PatchBe32(const std::string& path, uint64_t offset, uint32_t value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(value >> (24 - 8 * i));
  PatchBytes(path, offset, b, 4);
}

void PatchBe64(const std::string& path, uint64_t offset, uint64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(value >> (56 - 8 * i));
  PatchBytes(path, offset, b, 8);
}

std::vector<uint8_t> ReadImageBytes(const std::string& path, uint64_t offset, size_t count) {
  // The vector starts zeroed, so bytes past a short read come back as zeros.
  std::vector<uint8_t> out(count);
  std::ifstream f(path, std::ios::binary);
  f.seekg(std::streamoff(offset));
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(count));
  return out;
}

int ListDirectory(const XfsVolume* volume, uint64_t inode, std::vector<XfsDirectoryEntry>* records) {
  // 99 is only a placeholder; the first call, given no array, reports the entry count.
  uint64_t count = 99;
  int rc = XfsReadDirectory(volume, inode, nullptr, 0, &count);
  if (rc != 0) return rc;
  // At least one entry is allocated, so an empty directory still gets a real buffer.
  XfsDirectoryEntry* array = static_cast<XfsDirectoryEntry*>(MemAlloc(sizeof(XfsDirectoryEntry) * (count ? count : 1)));
  uint64_t filled = 99;
  rc = XfsReadDirectory(volume, inode, array, count, &filled);
  // The fill pass must return exactly the counted number of entries; any other count is reported
  // as -1.
  if (rc == 0 && filled != count) rc = -1;
  records->clear();
  if (rc == 0) {
    records->assign(array, array + count);
    // The copies' views must point at the copies' own bytes.
    for (XfsDirectoryEntry& r : *records) r.name = MakeTextView(r.nameBytes, r.name.length);
  }
  MemFree(array);
  return rc;
}

int ReadWholeFile(const XfsVolume* volume, uint64_t inode, uint64_t size, uint32_t piece, std::string* bytesOut,
                  std::string* shaOut) {
  XfsFile* file = XfsFileNew();
  XfsFileInit(volume, file);
  int rc = XfsFileOpen(volume, file, inode);
  if (rc != 0) {
    MemFree(file);
    return rc;
  }
  Sha256 sha;
  Sha256Init(&sha);
  std::vector<uint8_t> buffer(piece);
  // The loop stops at the first failed read. For size 10000 and piece 4096, it reads 4096, 4096
  // and 1808 bytes; size 0 reads nothing and yields the hash of no bytes.
  for (uint64_t done = 0; done < size && rc == 0;) {
    uint32_t n = size - done < piece ? uint32_t(size - done) : piece;
    rc = XfsFileRead(volume, file, n, buffer.data());
    if (rc == 0) {
      Sha256Update(&sha, buffer.data(), n);
      if (bytesOut) bytesOut->append(reinterpret_cast<char*>(buffer.data()), n);
      done += n;
    }
  }
  XfsFileClose(volume, file);
  MemFree(file);
  if (rc == 0 && shaOut) *shaOut = Sha256HexFinal(&sha);
  return rc;
}

namespace {

int WalkDirectory(const XfsVolume* volume, uint64_t inode, const std::string& prefix, int depth,
                  std::map<std::string, WalkedEntry>* out) {
  // Recursion past 64 levels returns -1, which bounds the walk when directories form a loop.
  if (depth > 64) return -1;
  std::vector<XfsDirectoryEntry> records;
  int rc = ListDirectory(volume, inode, &records);
  if (rc != 0) return rc;
  for (const XfsDirectoryEntry& r : records) {
    std::string name(r.name.data, r.name.length);
    if (name == "." || name == "..") continue;
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    WalkedEntry e;
    e.size = r.size;
    e.inode = r.inode;
    e.mtime = r.modifyTime;
    // These are the S_IFMT bits of the mode: 0x4000 directory, 0x8000 regular file, 0xA000
    // symbolic link.
    switch (r.mode & 0xF000) {
      case 0x4000: e.kind = "dir"; break;
      case 0x8000: e.kind = "file"; break;
      case 0xA000: e.kind = "link"; break;
      default: e.kind = "other";
    }
    if (e.kind == "file" || e.kind == "link") {
      rc = ReadWholeFile(volume, r.inode, r.size, 4096, nullptr, &e.sha256);
      if (rc != 0) return rc;
    }
    (*out)[path] = e;
    if (e.kind == "dir") {
      rc = WalkDirectory(volume, r.inode, path, depth + 1, out);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace

int WalkVolume(const XfsVolume* volume, std::map<std::string, WalkedEntry>* out) {
  return WalkDirectory(volume, XfsRootInode(volume), "", 0, out);
}

uint64_t LookupPath(const XfsVolume* volume, const std::string& path) {
  uint64_t inode = XfsRootInode(volume);
  size_t start = 0;
  // Each pass takes the text up to the next slash: for a/b, it finds a in the root, then b inside
  // a.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::vector<XfsDirectoryEntry> records;
    if (ListDirectory(volume, inode, &records) != 0) return 0;
    uint64_t found = 0;
    for (const XfsDirectoryEntry& r : records)
      if (std::string(r.name.data, r.name.length) == part) found = r.inode;
    // 0 also comes back when a directory along the way cannot be listed; if several entries match
    // a part, the last one listed wins.
    if (!found) return 0;
    inode = found;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return inode;
}

MountedXfs::MountedXfs(const std::string& path) {
  image = OpenTestImage(path);
  XfsVolumeInit(&volume);
  // Without an image, status keeps its initial -1; otherwise the mount spans every sector of the
  // file, starting at sector 0.
  if (image) status = XfsMount(&volume, image, 0, uint32_t(FileSectors(path)));
}

MountedXfs::~MountedXfs() {
  XfsUnmount(&volume);
  CloseTestImage(image);
}

uint64_t InodeOffset(const XfsVolume* volume, uint64_t inode) {
  uint64_t offset = 0;
  // A failed lookup leaves offset at 0, which is then returned.
  XfsInodeByteOffset(volume, inode, &offset);
  return offset;
}

void PackExtent(uint64_t fileOffset, uint64_t startBlock, uint32_t blockCount, bool unwritten, uint8_t out[16]) {
  // The 128 bits, most significant first, are: 1 unwritten flag, 54 bits of file offset, 52 bits
  // of start block (its top 9 end the high word) and 21 bits of block count. For offset 1, block
  // 0x100 and count 8, high is 0x200 and low is 0x20000008.
  uint64_t high = (uint64_t(unwritten) << 63) | (fileOffset << 9) | (startBlock >> 43);
  uint64_t low = (startBlock << 21) | (blockCount & 0x1FFFFF);
  for (int i = 0; i < 8; ++i) {
    out[i] = uint8_t(high >> (56 - 8 * i));
    out[8 + i] = uint8_t(low >> (56 - 8 * i));
  }
}
