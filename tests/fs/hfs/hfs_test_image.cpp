/*
 * Builds an in-memory HFS+ or HFSX volume from the folders and files that tests add, then writes
 * it out and mounts it. Build places each file's data in fragments with gaps between them and
 * creates catalog file and thread records. It sorts those records by parent and then name and
 * packs them with PackTree into B-tree nodes. It also builds the extents-overflow tree, the
 * allocation bitmap and the volume header at byte 1024. After Build, Locate and the node accessors
 * read or patch catalog nodes through the catalog's extents. Write adds startSector zero sectors
 * in front of the volume, and HfsTestMount opens and mounts the file that Write produced.
 */
#include "tests/fs/hfs/hfs_test_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "fs/hfs/hfs_internal.h"
#include "support/byte_order.h"
#include "support/memory.h"

namespace {

// Volume layout in blocks.
const uint32_t ALLOCATION_START = 4, ALLOCATION_BLOCKS = 4;
// The extents tree gets a fixed area of 16 nodes of 512 bytes starting at block 8. The catalog
// starts at block 64 and must end before dataStart, where file data begins.
const uint32_t EXTENTS_START = 8, EXTENTS_NODES = 16;
const uint32_t CATALOG_START = 64;
const uint16_t EXTENTS_NODE_SIZE = 512;

// The Put helpers overwrite bytes in place and the Append helpers grow the buffer; all of them
// write big-endian.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  Put32(b, at, uint32_t(v >> 32));
  Put32(b, at + 4, uint32_t(v));
}
void Append16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Append32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (24 - 8 * i)));
}

struct TreeRecord {
  std::vector<uint8_t> key;  // with its length field
  std::vector<uint8_t> data;
};

// The key length counts the bytes after the length field: 4 for the parent, 2 for the name length
// and 2 per UTF-16 unit. For example, "sub" gives 6 + 6 = 12, in a 14-byte key.
std::vector<uint8_t> CatalogKey(uint32_t parent, const std::u16string& name) {
  std::vector<uint8_t> k;
  Append16(k, 6 + 2 * uint32_t(name.size()));
  Append32(k, parent);
  Append16(k, uint32_t(name.size()));
  for (char16_t c : name) Append16(k, c);
  return k;
}

// Bytes 8–11 are left zero. Only the first eight extents fit in a fork record; any later extents
// go into overflow records, which Build writes.
void PutFork(std::vector<uint8_t>& b, size_t at, uint64_t logicalSize, uint32_t totalBlocks,
             const std::vector<HfsExtentDescriptor>& extents) {
  Put64(b, at, logicalSize);
  Put32(b, at + 12, totalBlocks);
  for (size_t i = 0; i < extents.size() && i < 8; ++i) {
    Put32(b, at + 16 + 8 * i, extents[i].startBlock);
    Put32(b, at + 20 + 8 * i, extents[i].blockCount);
  }
}

uint32_t SumBlocks(const std::vector<HfsExtentDescriptor>& e) {
  uint32_t s = 0;
  for (const auto& x : e) s += x.blockCount;
  return s;
}

// Packs sorted leaf records into nodes (node 0 the header) and adds index
// levels above them.
std::vector<uint8_t> PackTree(const std::vector<TreeRecord>& records, uint16_t nodeSize, uint16_t maxKeyLength,
                              uint8_t compareType, uint32_t attributes, uint32_t perFirstLeaf, uint32_t perLeaf,
                              uint32_t perIndex, uint32_t minDepth, uint32_t minNodes, HfsTestTree* tree) {
  // Node 0 is reserved here for the header node, which is filled only after the root and depth are
  // known.
  std::vector<std::vector<uint8_t>> nodes(1);
  tree->levels.clear();
  tree->where.assign(records.size(), {0, 0});
  // A node holds a 14-byte descriptor, the record bytes and an offset table of count + 2 entries:
  // one per record, the new one included, and one free-space offset. For example, 14 + 400 + 80 +
  // 2·5 = 504 fits in 512.
  auto fits = [&](size_t used, size_t count, size_t more) { return 14 + used + more + 2 * (count + 2) <= nodeSize; };

  struct Pending {
    std::vector<TreeRecord> recs;
    std::vector<size_t> source;
  };
  // Numbers nodes consecutively after those already emitted and links siblings forward and back,
  // with 0 at each end. Records are laid out from byte 14, with their offsets stored backward from
  // the node's end. For leaves, each source record's node and slot are kept in tree->where.
  auto emit = [&](std::vector<Pending>& groups, int8_t kind, uint8_t height) {
    std::vector<uint32_t> numbers;
    for (size_t g = 0; g < groups.size(); ++g) numbers.push_back(uint32_t(nodes.size() + g));
    for (size_t g = 0; g < groups.size(); ++g) {
      std::vector<uint8_t> n(nodeSize, 0);
      Put32(n, 0, g + 1 < groups.size() ? numbers[g + 1] : 0);
      Put32(n, 4, g > 0 ? numbers[g - 1] : 0);
      n[8] = uint8_t(kind);
      n[9] = height;
      Put16(n, 10, uint32_t(groups[g].recs.size()));
      size_t at = 14;
      for (size_t r = 0; r < groups[g].recs.size(); ++r) {
        Put16(n, nodeSize - 2 * (r + 1), uint32_t(at));
        const TreeRecord& rec = groups[g].recs[r];
        std::copy(rec.key.begin(), rec.key.end(), n.begin() + at);
        at += rec.key.size();
        std::copy(rec.data.begin(), rec.data.end(), n.begin() + at);
        at += rec.data.size();
        if (kind == HFS_NODE_LEAF) tree->where[groups[g].source[r]] = {numbers[g], uint32_t(r)};
      }
      Put16(n, nodeSize - 2 * (groups[g].recs.size() + 1), uint32_t(at));  // free space
      nodes.push_back(n);
    }
    return numbers;
  };
  // A new node starts when the count limit is reached or the record would not fit. perFirst limits
  // only the first group, while it is the only group; a limit of 0 means only space decides.
  auto group = [&](const std::vector<TreeRecord>& recs, uint32_t perFirst, uint32_t per) {
    std::vector<Pending> groups;
    size_t used = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
      size_t size = recs[i].key.size() + recs[i].data.size();
      uint32_t limit = groups.size() == 1 && perFirst ? perFirst : per;
      if (groups.empty() || (limit && groups.back().recs.size() >= limit) ||
          !fits(used, groups.back().recs.size(), size)) {
        groups.push_back({});
        used = 0;
      }
      groups.back().recs.push_back(recs[i]);
      groups.back().source.push_back(i);
      used += size;
    }
    return groups;
  };

  uint32_t root = 0, depth = 0;
  if (!records.empty()) {
    std::vector<Pending> leaves = group(records, perFirstLeaf, perLeaf);
    std::vector<uint32_t> level = emit(leaves, HFS_NODE_LEAF, 1);
    tree->levels.push_back(level);
    std::vector<std::vector<uint8_t>> firstKeys;
    for (auto& g : leaves) firstKeys.push_back(g.recs[0].key);
    depth = 1;
    // Each index record holds a child's first key and its node number. Levels are added until one
    // node remains and minDepth is reached, so minDepth can force extra single-node index levels.
    while (level.size() > 1 || depth < minDepth) {
      std::vector<TreeRecord> index;
      for (size_t i = 0; i < level.size(); ++i) {
        TreeRecord r;
        r.key = firstKeys[i];
        Append32(r.data, level[i]);
        index.push_back(r);
      }
      std::vector<Pending> groups = group(index, 0, perIndex);
      firstKeys.clear();
      for (auto& g : groups) firstKeys.push_back(g.recs[0].key);
      ++depth;
      level = emit(groups, HFS_NODE_INDEX, uint8_t(depth));
      tree->levels.push_back(level);
    }
    root = level[0];
  }
  while (nodes.size() < minNodes) nodes.push_back(std::vector<uint8_t>(nodeSize, 0));

  // Header node: descriptor, header record, user data record, map record.
  std::vector<uint8_t>& h = nodes[0];
  // The header record starts at byte 14 and holds the depth, root, leaf record count, first and
  // last leaf, node size, maximum key length and total nodes. The free-node count is 0, and the
  // clump-size field gets the node size.
  h.assign(nodeSize, 0);
  h[8] = uint8_t(HFS_NODE_HEADER);
  Put16(h, 10, 3);
  size_t r = 14;
  Put16(h, r + 0, depth);
  Put32(h, r + 2, root);
  Put32(h, r + 6, uint32_t(records.size()));
  Put32(h, r + 10, records.empty() ? 0 : tree->levels[0].front());
  Put32(h, r + 14, records.empty() ? 0 : tree->levels[0].back());
  Put16(h, r + 18, nodeSize);
  Put16(h, r + 20, maxKeyLength);
  Put32(h, r + 22, uint32_t(nodes.size()));
  Put32(h, r + 26, 0);
  Put32(h, r + 32, nodeSize);
  h[r + 37] = compareType;
  Put32(h, r + 38, attributes);
  // The map record marks each node as used, most significant bit first, for up to 1600 nodes (200
  // bytes).
  for (uint32_t i = 0; i < nodes.size() && i < 8 * 200; ++i) h[248 + i / 8] |= uint8_t(0x80 >> (i % 8));
  // Record offsets: header record at 14, user data at 120, map at 248, and free space at nodeSize
  // − 8.
  Put16(h, nodeSize - 2, 14);
  Put16(h, nodeSize - 4, 120);
  Put16(h, nodeSize - 6, 248);
  Put16(h, nodeSize - 8, nodeSize - 8);

  tree->root = root;
  tree->depth = depth;
  // The padding nodes added for minNodes are included in the total.
  tree->totalNodes = uint32_t(nodes.size());
  std::vector<uint8_t> bytes;
  for (auto& n : nodes) bytes.insert(bytes.end(), n.begin(), n.end());
  return bytes;
}

}  // namespace

// Each byte is widened to one UTF-16 unit, so only ASCII input gives the intended characters.
std::u16string U16(const char* ascii) {
  std::u16string s;
  for (const char* p = ascii; *p; ++p) s += char16_t(static_cast<unsigned char>(*p));
  return s;
}

HfsTestImage::HfsTestImage() {}

// Folders get mode 040755 (directory, rwxr-xr-x).
void HfsTestImage::AddFolder(uint32_t parent, uint32_t id, const std::u16string& name) {
  HfsTestEntry e;
  e.parent = parent;
  e.id = id;
  e.name = name;
  e.folder = true;
  e.mode = 040755;
  entries_.push_back(e);
}

// The returned reference lets tests set fragments, type and other fields. The next AddFile or
// AddFolder may reallocate entries_, which makes the reference invalid.
HfsTestEntry& HfsTestImage::AddFile(uint32_t parent, uint32_t id, const std::u16string& name,
                                    const std::string& data) {
  HfsTestEntry e;
  e.parent = parent;
  e.id = id;
  e.name = name;
  e.data = data;
  entries_.push_back(e);
  return entries_.back();
}

void HfsTestImage::Build() {
  volume.assign(size_t(totalBlocks) * blockSize, 0);
  std::vector<bool> used(totalBlocks, false);
  auto mark = [&](uint32_t start, uint32_t count) {
    for (uint32_t b = start; b < start + count && b < totalBlocks; ++b) used[b] = true;
  };
  // The first 1024 bytes plus the 512-byte header, rounded up to whole blocks: blocks 0–2 at
  // 512-byte blocks, or block 0 alone at 4096.
  uint32_t headerBlocks = (1024 + 512 + blockSize - 1) / blockSize;
  mark(0, headerBlocks);

  // File data, each file split into its fragments with a free block between them.
  std::vector<TreeRecord> overflow;
  // Overflow key: length 10, fork type, a pad byte, the file ID and the file-relative block where
  // these extents begin. The data holds eight 8-byte descriptors, and unused ones stay zero.
  auto overflowRecord = [&](uint8_t forkType, uint32_t fileId, uint32_t start, const HfsExtentDescriptor* ext,
                            size_t count) {
    TreeRecord r;
    Append16(r.key, 10);
    r.key.push_back(forkType);
    r.key.push_back(0);
    Append32(r.key, fileId);
    Append32(r.key, start);
    r.data.assign(64, 0);
    for (size_t j = 0; j < count && j < 8; ++j) {
      Put32(r.data, 8 * j, ext[j].startBlock);
      Put32(r.data, 8 * j + 4, ext[j].blockCount);
    }
    overflow.push_back(r);
  };
  // Each group of eight extents after the first eight gets a record keyed at the blocks the
  // earlier extents cover. For example, 40 one-block extents give records at 8, 16, 24 and 32,
  // which hold 32 extents.
  auto addOverflow = [&](uint32_t fileId, const std::vector<HfsExtentDescriptor>& ext) {
    uint32_t start = 0;
    for (size_t i = 0; i < ext.size(); ++i) {
      if (i >= 8 && i % 8 == 0) overflowRecord(HFS_DATA_FORK, fileId, start, &ext[i], ext.size() - i);
      start += ext[i].blockCount;
    }
  };
  for (const OverflowRecord& r : extraOverflow)
    overflowRecord(r.forkType, r.fileId, r.startBlock, r.extents.data(), r.extents.size());
  uint32_t next = dataStart;
  for (HfsTestEntry& e : entries_) {
    if (e.folder) continue;
    uint32_t blocks = uint32_t((e.data.size() + blockSize - 1) / blockSize);
    e.extents.clear();
    // Fragments are clamped to between 1 and the block count. Each chunk gets blocks/chunks blocks
    // and the last one takes the remainder, so 10 blocks in 3 fragments become 3, 3 and 4. An
    // empty file gets no extents.
    uint32_t chunks = std::max<uint32_t>(1, std::min(e.fragments, blocks));
    for (uint32_t p = 0, done = 0; p < chunks && done < blocks; ++p) {
      uint32_t count = p + 1 == chunks ? blocks - done : blocks / chunks;
      e.extents.push_back({next, count});
      for (uint32_t k = 0; k < count; ++k) {
        size_t from = size_t(done + k) * blockSize;
        // The last block may be partial; the rest of it stays zero.
        size_t n = std::min<size_t>(blockSize, e.data.size() - from);
        std::memcpy(&volume[size_t(next + k) * blockSize], e.data.data() + from, n);
      }
      mark(next, count);
      // Leaves one free block after each fragment, so no two extents of a file are contiguous.
      next += count + 1;
      done += count;
    }
    if (next > totalBlocks) throw std::runtime_error("volume too small");
    addOverflow(e.id, e.extents);
  }

  // Catalog records.
  struct CatRec {
    uint32_t parent;
    std::u16string name;
    TreeRecord rec;
  };
  std::vector<CatRec> cat;
  // Type at 0, valence at 4, ID at 8, the same date in three date fields, and mode at 42.
  auto folderRecord = [&](uint32_t id, uint32_t valence, uint32_t date, uint16_t mode) {
    std::vector<uint8_t> d(HFS_FOLDER_RECORD_SIZE, 0);
    Put16(d, 0, HFS_FOLDER_RECORD);
    Put32(d, 4, valence);
    Put32(d, 8, id);
    Put32(d, 12, date);
    Put32(d, 16, date);
    Put32(d, 24, date);
    Put16(d, 42, mode);
    return d;
  };
  // A thread record, keyed by (ID, empty name), leads from a node ID back to its parent and name.
  auto thread = [&](int16_t type, uint32_t parent, const std::u16string& name) {
    std::vector<uint8_t> d;
    Append16(d, uint16_t(type));
    Append16(d, 0);
    Append32(d, parent);
    Append16(d, uint32_t(name.size()));
    for (char16_t c : name) Append16(d, c);
    return d;
  };
  // Counts direct children by their parent field; the root's children are the entries whose parent
  // is 2.
  auto valence = [&](uint32_t id) {
    uint32_t n = 0;
    for (auto& e : entries_) n += e.parent == id;
    return n;
  };
  uint32_t date = HFS_EPOCH_OFFSET + 900000000u;
  // The root folder record is keyed under parent 1 with the volume name, and its thread under (2,
  // "").
  cat.push_back({HFS_ROOT_PARENT_ID, volumeName, {CatalogKey(1, volumeName), folderRecord(2, valence(2), date, 040755)}});
  cat.push_back({2, u"", {CatalogKey(2, u""), thread(HFS_FOLDER_THREAD_RECORD, 1, volumeName)}});
  for (auto& e : entries_) {
    if (e.folder) {
      cat.push_back({e.parent, e.name, {CatalogKey(e.parent, e.name), folderRecord(e.id, valence(e.id), date, e.mode)}});
      cat.push_back({e.id, u"", {CatalogKey(e.id, u""), thread(HFS_FOLDER_THREAD_RECORD, e.parent, e.name)}});
      continue;
    }
    // File record: ID at 8, dates, owner flags at 41, mode at 42, the special field at 44, type
    // and creator at 48 and 52, and the data fork at 88. Of the resource fork at 168, only
    // totalBlocks is set.
    std::vector<uint8_t> d(HFS_FILE_RECORD_SIZE, 0);
    Put16(d, 0, HFS_FILE_RECORD);
    Put32(d, 8, e.id);
    Put32(d, 12, e.modDate);
    Put32(d, 16, e.modDate);
    Put32(d, 24, e.modDate);
    d[41] = e.ownerFlags;
    Put16(d, 42, e.mode);
    Put32(d, 44, e.special);
    Put32(d, 48, e.fileType);
    Put32(d, 52, e.fileCreator);
    // A logicalSize of ~0 means the data's own length; any other value lets a test give a size
    // that differs from the stored data.
    PutFork(d, 88, e.logicalSize == ~0ull ? e.data.size() : e.logicalSize, SumBlocks(e.extents), e.extents);
    Put32(d, 168 + 12, e.resourceBlocks);
    cat.push_back({e.parent, e.name, {CatalogKey(e.parent, e.name), d}});
    cat.push_back({e.id, u"", {CatalogKey(e.id, u""), thread(HFS_FILE_THREAD_RECORD, e.parent, e.name)}});
  }
  // Binary name order is used only for HFSX with a non-folded compare type, and nameOrder
  // overrides both. stable_sort keeps equal keys in the order they were added.
  bool binary = hfsx && keyCompareType != HFS_KEY_COMPARE_FOLDED;
  std::stable_sort(cat.begin(), cat.end(), [&](const CatRec& a, const CatRec& b) {
    if (a.parent != b.parent) return a.parent < b.parent;
    std::vector<uint16_t> an(a.name.begin(), a.name.end()), bn(b.name.begin(), b.name.end());
    auto order = nameOrder ? nameOrder : binary ? HfsCompareNamesBinary : HfsCompareNamesFolded;
    return order(an.data(), uint32_t(an.size()), bn.data(), uint32_t(bn.size())) < 0;
  });
  std::vector<TreeRecord> catRecords;
  // catalogKeys_ runs parallel to catRecords, so index i in Locate matches catalog.where[i].
  catalogKeys_.clear();
  for (auto& c : cat) {
    catRecords.push_back(c.rec);
    catalogKeys_.push_back({c.parent, c.name});
  }
  std::vector<uint8_t> catBytes = PackTree(catRecords, catalogNodeSize, 516, hfsx ? keyCompareType : 0, 6,
                                           firstLeafRecords, leafRecords, indexRecords, minDepth, 0, &catalog);

  // Whole blocks of nodes.
  while (catBytes.size() % blockSize) catBytes.insert(catBytes.end(), catalogNodeSize, 0);
  // Catalog placement: one extent, or one per block with a gap after each.
  uint32_t catBlocks = uint32_t(catBytes.size() / blockSize);
  // A fragmented catalog puts block i at 64 + 2i, so 3 blocks land at 64, 66 and 68.
  catalogExtents.clear();
  if (fragmentCatalog) {
    for (uint32_t i = 0; i < catBlocks; ++i) catalogExtents.push_back({CATALOG_START + 2 * i, 1});
  } else {
    catalogExtents.push_back({CATALOG_START, catBlocks});
  }
  if (catalogExtents.back().startBlock + catalogExtents.back().blockCount > dataStart)
    throw std::runtime_error("catalog too large");
  for (auto& x : catalogExtents) mark(x.startBlock, x.blockCount);
  for (uint32_t i = 0; i < catBlocks; ++i) {
    uint64_t at = CatalogByte(uint64_t(i) * blockSize);
    std::memcpy(&volume[at], &catBytes[size_t(i) * blockSize], blockSize);
  }
  // Catalog extents past the eighth go into the overflow tree under the catalog's file ID.
  addOverflow(HFS_CATALOG_FILE_ID, catalogExtents);

  // Extents-overflow tree, sorted as its writers sort it: by file ID, fork
  // type, start block.
  auto overflowOrder = [](const TreeRecord& r) {
    // The file ID is at key byte 4, the fork type at byte 2 and the start block at byte 8.
    return std::make_tuple(ReadBe32(&r.key[4]), r.key[2], ReadBe32(&r.key[8]));
  };
  std::sort(overflow.begin(), overflow.end(),
            [&](const TreeRecord& a, const TreeRecord& b) { return overflowOrder(a) < overflowOrder(b); });
  // Padded to EXTENTS_NODES nodes, so the header's total node count is at least 16 even when the
  // tree is empty.
  std::vector<uint8_t> extBytes = PackTree(overflow, EXTENTS_NODE_SIZE, 10, 0, 2, 0, extentsLeafRecords, 0, 1,
                                           EXTENTS_NODES, &extents);
  uint32_t extBlocks = uint32_t(extBytes.size() / blockSize);
  // The reserved area is 16 × 512 = 8192 bytes, and the tree must fit inside it.
  if (extBlocks * blockSize > EXTENTS_NODES * EXTENTS_NODE_SIZE) throw std::runtime_error("extents tree too large");
  std::memcpy(&volume[size_t(EXTENTS_START) * blockSize], extBytes.data(), extBytes.size());
  mark(EXTENTS_START, extBlocks);
  mark(ALLOCATION_START, ALLOCATION_BLOCKS);

  // Allocation bitmap, most significant bit first.
  if (totalBlocks > uint64_t(ALLOCATION_BLOCKS) * blockSize * 8) throw std::runtime_error("bitmap too small");
  uint32_t usedCount = 0;
  for (uint32_t b = 0; b < totalBlocks; ++b) {
    if (!used[b]) continue;
    ++usedCount;
    volume[size_t(ALLOCATION_START) * blockSize + b / 8] |= uint8_t(0x80 >> (b % 8));
  }

  // Volume header.
  std::vector<uint8_t> vh(512, 0);
  Put16(vh, 0, hfsx ? HFS_SIGNATURE_X : HFS_SIGNATURE_PLUS);
  Put16(vh, 2, hfsx ? 5 : 4);
  uint32_t folders = 0;
  for (const HfsTestEntry& e : entries_) folders += e.folder;
  Put32(vh, 32, uint32_t(entries_.size()) - folders);  // file count
  Put32(vh, 36, folders);                              // folder count (the root not counted)
  Put32(vh, 40, blockSize);
  Put32(vh, 44, totalBlocks);
  // The free count is taken from the same marks as the bitmap, so the header and the bitmap agree.
  Put32(vh, 48, totalBlocks - usedCount);
  // Fork data for the allocation file at 112, the extents file at 192 and the catalog at 272.
  PutFork(vh, 112, uint64_t(ALLOCATION_BLOCKS) * blockSize, ALLOCATION_BLOCKS, {{ALLOCATION_START, ALLOCATION_BLOCKS}});
  PutFork(vh, 192, uint64_t(extBlocks) * blockSize, extBlocks, {{EXTENTS_START, extBlocks}});
  PutFork(vh, 272, catBytes.size(), catBlocks, catalogExtents);
  std::memcpy(&volume[1024], vh.data(), vh.size());
}

// Maps a catalog-relative byte offset to a volume offset by walking the extents and subtracting
// each block count. With blocks at 64, 66 and 68, offset 1.5 blocks lands halfway into block 66.
// Throws past the catalog's end.
uint64_t HfsTestImage::CatalogByte(uint64_t offset) const {
  uint64_t block = offset / blockSize;
  for (const auto& x : catalogExtents) {
    if (block < x.blockCount) return (uint64_t(x.startBlock) + block) * blockSize + offset % blockSize;
    block -= x.blockCount;
  }
  throw std::runtime_error("offset past the catalog");
}

// Each byte is mapped separately, because in a fragmented catalog a node's bytes may span
// non-adjacent blocks.
uint32_t HfsTestImage::NodeU16(uint32_t node, uint32_t offset) const {
  uint64_t at = CatalogByte(uint64_t(node) * catalogNodeSize + offset);
  return (uint32_t(volume[at]) << 8) | volume[CatalogByte(uint64_t(node) * catalogNodeSize + offset + 1)];
}
uint32_t HfsTestImage::NodeU32(uint32_t node, uint32_t offset) const {
  return (NodeU16(node, offset) << 16) | NodeU16(node, offset + 2);
}
void HfsTestImage::SetNodeU16(uint32_t node, uint32_t offset, uint32_t value) {
  volume[CatalogByte(uint64_t(node) * catalogNodeSize + offset)] = uint8_t(value >> 8);
  volume[CatalogByte(uint64_t(node) * catalogNodeSize + offset + 1)] = uint8_t(value);
}
void HfsTestImage::SetNodeU32(uint32_t node, uint32_t offset, uint32_t value) {
  SetNodeU16(node, offset, value >> 16);
  SetNodeU16(node, offset + 2, value & 0xFFFF);
}
// The offset table grows backward from the node's end: index 0 is at nodeSize − 2.
uint32_t HfsTestImage::RecordOffset(uint32_t node, uint32_t index) const {
  return NodeU16(node, catalogNodeSize - 2 * (index + 1));
}
void HfsTestImage::SetRecordOffset(uint32_t node, uint32_t index, uint32_t value) {
  SetNodeU16(node, catalogNodeSize - 2 * (index + 1), value);
}
// The child pointer follows the key, which is 2 bytes of length field plus the key length. This
// patches the node number held by an index record.
void HfsTestImage::SetChild(uint32_t node, uint32_t index, uint32_t child) {
  uint32_t at = RecordOffset(node, index);
  SetNodeU32(node, at + 2 + NodeU16(node, at), child);
}

// Returns the leaf node and record slot where Build placed the (parent, name) record. Throws if
// there is no such record.
std::pair<uint32_t, uint32_t> HfsTestImage::Locate(uint32_t parent, const std::u16string& name) const {
  for (size_t i = 0; i < catalogKeys_.size(); ++i)
    if (catalogKeys_[i].first == parent && catalogKeys_[i].second == name) return catalog.where[i];
  throw std::runtime_error("no such catalog record");
}

std::string HfsTestImage::Write(const std::string& fileName) const {
  std::string path = std::string(MOX_TEST_TMP_DIR) + "/" + fileName;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  // startSector × 512 zero bytes come before the volume, so a volume that does not start at sector
  // 0 can be mounted.
  std::vector<uint8_t> zeros(size_t(startSector) * 512, 0);
  if (!zeros.empty()) std::fwrite(zeros.data(), 1, zeros.size(), f);
  std::fwrite(volume.data(), 1, volume.size(), f);
  std::fclose(f);
  return path;
}

HfsTestMount::HfsTestMount(const std::string& path, uint32_t startSector) {
  image = ImageNew();
  ImageInit(image);
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  // The sector count comes from the file's size. HfsMount is passed a count of 0.
  ImageGeometry g{uint32_t(size / 512), 16, 63, 512};
  status = ImageOpenRaw(image, path.c_str(), true, 0, g);
  if (status != 0) return;
  volume = HfsVolumeNew();
  HfsVolumeInit(volume);
  status = HfsMount(volume, image, startSector, 0);
}

// Unmounts whenever a volume was created, whatever the mount status.
HfsTestMount::~HfsTestMount() {
  if (volume) {
    HfsUnmount(volume);
    MemFree(volume);
  }
  if (image) {
    ImageClose(image);
    MemFree(image);
  }
}
