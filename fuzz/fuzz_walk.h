// The walk every file-system target runs: list directories breadth first
// (both listing passes, each directory once, at most FUZZ_MAX_DIRECTORIES),
// and read every file from start to end with the sequential reader (bounded
// by the budget), into buffers of exactly the requested size so that a
// reader writing past the piece is caught.
#pragma once
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>

#include "fuzz/fuzz_common.h"
#include "support/memory.h"

// Fills a listing into exactly `capacity` records (none when 0); a fill
// that claims more than the array holds is a fault.
template <typename Record, typename ListFn>
Record* FuzzFillListing(ListFn list, uint64_t capacity, uint64_t* filled) {
  Record* records = static_cast<Record*>(FuzzAllocListing(capacity, sizeof(Record)));
  *filled = 0;
  if (records) {
    list(records, capacity, filled);
    if (*filled > capacity) abort();
  }
  return records;
}

// list(records, capacity, &count) is the driver's listing call for one
// directory; visit(record) is called for each filled record. A listing whose
// count pass fails is not filled, as a browser would not fill it. The fill
// also runs once into one record less than counted, as when the directory
// grew between the passes: it must stop at that array's end.
template <typename Record, typename ListFn, typename VisitFn>
void FuzzListDirectory(ListFn list, VisitFn visit) {
  uint64_t count = 12345;  // the driver sets it to 0 first
  int rc = list(static_cast<Record*>(nullptr), 0, &count);
  FuzzTrace("list: rc %d, %llu records\n", rc, (unsigned long long)count);
  if (rc != 0 || count == 0) return;
  uint64_t filled = 0;
  MemFree(FuzzFillListing<Record>(list, count - 1, &filled));
  Record* records = FuzzFillListing<Record>(list, count, &filled);
  if (!records) return;
  for (uint64_t i = 0; i < filled; ++i) visit(records[i]);
  MemFree(records);
}

// Reads `size` bytes (cut to the budget) with read(count, buffer) in
// consecutive pieces; stops at the first error.
template <typename ReadFn>
void FuzzReadFile(FuzzBudget* budget, uint64_t size, ReadFn read) {
  uint64_t left = FuzzTakeFileBytes(budget, size);
  uint64_t done = 0;
  int rc = 0;
  for (uint32_t piece = 0; left; ++piece) {
    uint32_t n = FuzzPieceSize(piece);
    if (n > left) n = uint32_t(left);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[n]);
    if ((rc = read(n, buffer.get())) != 0) break;
    left -= n;
    done += n;
  }
  FuzzTrace("file: %llu bytes, read %llu, rc %d\n", (unsigned long long)size, (unsigned long long)done, rc);
}

// Reads a file as the extraction copies it: skip(&skipped, &stored) steps
// over the unmapped bytes ahead, then read(count, buffer) takes the stored
// bytes that follow in pieces. Holes cost no budget; every step moves on, so
// the loop is bounded by the file's stored bytes and the budget. A skip that
// claims more than is left of the file is a fault of the driver.
template <typename SkipFn, typename ReadFn>
void FuzzReadFileSkippingHoles(FuzzBudget* budget, uint64_t size, SkipFn skip, ReadFn read) {
  uint64_t at = 0, readBytes = 0;
  uint32_t piece = 0;
  int rc = 0;
  while (at < size) {
    uint64_t skipped = 0, stored = 0;
    if ((rc = skip(&skipped, &stored)) != 0) break;
    if (skipped > size - at) abort();
    at += skipped;
    if (at == size) break;
    if (stored == 0 || stored > size - at) stored = size - at;
    uint64_t left = FuzzTakeFileBytes(budget, stored);
    if (left == 0) break;
    for (uint64_t end = at + left; at < end && rc == 0; ++piece) {
      uint32_t n = FuzzPieceSize(piece);
      if (n > end - at) n = uint32_t(end - at);
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[n]);
      if ((rc = read(n, buffer.get())) == 0) at += n, readBytes += n;
    }
    if (rc != 0 || left < stored) break;
  }
  FuzzTrace("file (holes skipped): %llu bytes, read %llu, at %llu, rc %d\n", (unsigned long long)size,
            (unsigned long long)readBytes, (unsigned long long)at, rc);
}

// Reads the `nth` file opened: every other one as the extraction copies it,
// stepping over its holes, the rest straight through.
template <typename SkipFn, typename ReadFn>
void FuzzReadFileEitherWay(FuzzBudget* budget, size_t nth, uint64_t size, SkipFn skip, ReadFn read) {
  if (nth & 1)
    FuzzReadFileSkippingHoles(budget, size, skip, read);
  else
    FuzzReadFile(budget, size, read);
}

// Breadth-first walk from `root`: listDir(id, queue) lists one directory and
// pushes the ids of its sub-directories.
template <typename Id, typename ListDirFn>
void FuzzWalkTree(FuzzBudget* budget, Id root, ListDirFn listDir) {
  std::deque<Id> queue{root};
  std::set<Id> seen{root};
  while (!queue.empty() && budget->directoriesLeft) {
    Id id = queue.front();
    queue.pop_front();
    budget->directoriesLeft--;
    std::deque<Id> found;
    listDir(id, &found);
    for (const Id& sub : found)
      if (seen.insert(sub).second) queue.push_back(sub);
  }
}

// A file is opened once even when several records name it.
template <typename Id>
bool FuzzTakeFile(FuzzBudget* budget, std::set<Id>* opened, const Id& id) {
  if (!budget->filesLeft || !opened->insert(id).second) return false;
  budget->filesLeft--;
  return true;
}
