// Partition maps: the MBR with its extended chains, GPT behind a protective MBR, and
// (through lvm_physical_volume.h) the logical volumes of an LVM2 physical volume.
//
// Every reader runs in two passes with the same arguments: with rows == null it only
// counts; with an array of at least the counted size it also fills. *rowCount is
// in/out: a row is stored at index *rowCount and *rowCount grows in both passes.
// Reaching maxRows ends the reader with 0 (later rows are dropped). Within one read of
// an MBR and its chains the maximum bounds the entries as well as the rows: a
// partition entry takes one unit, or as many as the rows it gives, so an entry of
// type 0x8E whose physical volume has no logical volume takes one unit and no row.
// Sectors are 512 bytes; all byte offsets are 64-bit.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "volume/partition_entry.h"

struct LvmPvCache;

// Reads the MBR at baseSector and everything it leads to. Sets *rowCount to 0 first.
// A partition of type 0x8E gives the rows of its LVM2 logical volumes, or itself as one
// plain row when it holds no readable physical volume; each physical volume is read
// once, however many entries name it. Primary extended entries that name the same
// first EBR walk that chain once; an extended entry naming another first EBR walks
// its own chain (its rows may then repeat rows of the first, which the volume list
// refuses as overlapping).
// ERR_BAD_FORMAT when the sector has no 0x55 0xAA signature (or an EBR of a chain, or
// the GPT header, is invalid); read errors of ImageRead are passed up unchanged.
int ReadPartitionTable(ImageHandle* image, uint32_t baseSector, uint32_t maxRows, uint32_t* rowCount,
                       PartitionEntry* rows);
// The same, keeping what it reads of physical volumes in `pvs`: the count pass and the
// fill pass of one map given the same cache read each physical volume once between them.
int ReadPartitionTableCached(ImageHandle* image, uint32_t baseSector, uint32_t maxRows, uint32_t* rowCount,
                             PartitionEntry* rows, LvmPvCache* pvs);

// Walks an extended chain from the EBR at ebrSector; links are relative to
// extendedBase (the chain's first EBR), logical partitions to their own EBR. Each EBR's
// four entries are visited in order, the whole chain behind a link before the entries
// after it. A link back to an EBR already visited and EBRs beyond
// EXTENDED_CHAIN_MAX_EBRS end that branch of the walk quietly; a link or a logical
// partition whose sector does not fit 32 bits is left out.
int ReadExtendedPartitions(ImageHandle* image, uint32_t ebrSector, uint32_t extendedBase, uint32_t maxRows,
                           uint32_t* rowCount, PartitionEntry* rows);

// Reads the GPT whose header is at LBA 1. Entries whose LBAs or length do not fit 32
// bits, or whose last LBA lies before the first, are left out.
int ReadGptPartitions(ImageHandle* image, uint32_t maxRows, uint32_t* rowCount, PartitionEntry* rows);

// Bound on the number of EBRs one extended chain may hold.
constexpr uint32_t EXTENDED_CHAIN_MAX_EBRS = 256;
