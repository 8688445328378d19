// The in-memory FAT: the entries of FAT #1 that the clusters use (cluster count
// + 2, however large the FAT is declared), with one family of functions per FAT
// type (entry width, end-of-chain value, range test).
#pragma once
#include <cstdint>

#include "fs/fat/fat_boot_sector.h"
#include "image/image.h"

struct FatTable {
  uint8_t* bytes;        // the used part of FAT #1, owned (MemAlloc)
  uint32_t byteCount;    // at most the declared FAT size
  uint64_t dataOffset;   // data area (cluster 2), bytes from the volume start
  uint32_t clusterCount;
  uint32_t clusterSize;  // bytes
  // Cluster numbers below this are data clusters whose entry lies inside the
  // loaded FAT (at most cluster count + 2, and below the type's reserved values).
  uint32_t clusterLimit;
};

// Returned by the entry functions for a cluster outside the table: it ends
// every chain and marks the cluster used.
const uint32_t FAT_ENTRY_OUTSIDE = 0xFFFFFFFFu;

FatTable* Fat12TableNew();
FatTable* Fat16TableNew();
FatTable* Fat32TableNew();
void Fat12TableInit(FatTable* t);
void Fat16TableInit(FatTable* t);
void Fat32TableInit(FatTable* t);
void Fat12TableDestroy(FatTable* t);
void Fat16TableDestroy(FatTable* t);
void Fat32TableDestroy(FatTable* t);
// Loads the used part of FAT #1 (the entries of clusters 0 .. cluster count + 1)
// and checks that the same bytes of every other copy equal it.
int Fat12TableLoad(FatTable* t, const FatBootSector* bs, const FatLayout* layout, ImageHandle* image, uint64_t partitionOffset);
int Fat16TableLoad(FatTable* t, const FatBootSector* bs, const FatLayout* layout, ImageHandle* image, uint64_t partitionOffset);
int Fat32TableLoad(FatTable* t, const FatBootSector* bs, const FatLayout* layout, ImageHandle* image, uint64_t partitionOffset);
uint32_t Fat12TableEntry(const FatTable* t, uint32_t cluster);
uint32_t Fat16TableEntry(const FatTable* t, uint32_t cluster);
// Only the low 28 bits of a FAT32 entry are the cluster number; the top four are reserved.
uint32_t Fat32TableEntry(const FatTable* t, uint32_t cluster);
bool Fat12IsEndOfChain(uint32_t value);
bool Fat16IsEndOfChain(uint32_t value);
bool Fat32IsEndOfChain(uint32_t value);
// True when any cluster touched by [offset, offset + length) (bytes from the
// volume start) is allocated, or the range leaves the data area.
bool Fat12TableIsRangeUsed(const FatTable* t, uint64_t offset, uint32_t length);
bool Fat16TableIsRangeUsed(const FatTable* t, uint64_t offset, uint32_t length);
bool Fat32TableIsRangeUsed(const FatTable* t, uint64_t offset, uint32_t length);

// The families, indexed by FatType.
struct FatTableOps {
  FatTable* (*create)();
  void (*init)(FatTable* t);
  void (*destroy)(FatTable* t);
  int (*load)(FatTable* t, const FatBootSector* bs, const FatLayout* layout, ImageHandle* image, uint64_t partitionOffset);
  uint32_t (*entry)(const FatTable* t, uint32_t cluster);
  bool (*isEndOfChain)(uint32_t value);
  bool (*isRangeUsed)(const FatTable* t, uint64_t offset, uint32_t length);
};
extern const FatTableOps FAT_TABLE_OPS[3];

// Allocates, zeroes and loads the table of the given type. On failure nothing
// stays allocated and *out is null.
int FatTableCreate(const FatBootSector* bs, const FatLayout* layout, int32_t type, ImageHandle* image,
                   uint32_t partitionStart, FatTable** out);
// Frees the FAT bytes and the record itself.
void FatTableRelease(FatTable* t, int32_t type);

inline bool FatTableIsDataCluster(const FatTable* t, uint32_t cluster) {
  return cluster >= 2 && cluster < t->clusterLimit;
}
// Follows the chain from `first` in memory. The chain ends at an end-of-chain
// value or at any number that is no data cluster (free, reserved, bad, beyond
// the volume). *length is the number of clusters in it (0 when `first` is no
// data cluster). A chain longer than the volume's cluster count must loop:
// ERR_BAD_LAYOUT.
int FatTableChainLength(const FatTable* t, int32_t type, uint32_t first, uint32_t* length);
