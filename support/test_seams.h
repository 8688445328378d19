// Test seams: switches that let tests reach failure paths a healthy machine
// never takes. Nothing in the program sets them; each stays at its "off" value
// unless a test turns it on, and is read at exactly one place.
#pragma once

// When n > 0, the n-th following MemAlloc call fails (and the countdown stops);
// 0 disables it. Lets tests prove every allocation failure path. Read in
// support/memory.cpp.
extern int g_memAllocFailAfter;

// When n > 0, the n-th following ReadAt call fails as a host read error; 0
// disables it. Read in support/host_file.cpp.
extern int g_readAtFailAfter;

// When set, starting the extraction's worker thread fails as if the system
// refused it. Read in app/extract_dialog.cpp.
extern bool g_extractWorkerStartFails;

// When n != 0, the next directory listing of the browsing model counts n
// records fewer (n < 0: more) than its driver found, as if the directory
// gained (lost) n entries before the filling pass; then it returns to 0. Read
// in app/mox_directory_common.cpp.
extern int g_listingGrowsBy;

// When n > 0, the n-th following WriteAt call fails as a host write error; 0
// disables it. Only the image writers (a test-only library) write through
// WriteAt. Read in support/host_file.cpp.
extern int g_writeAtFailAfter;

// Counts ReadAt calls (host reads), so tests can count the host reads per
// mebibyte of a copy. Written in support/host_file.cpp; tests only read it.
#include <cstdint>
extern uint64_t g_readAtCalls;

// Counts the compressed VMDK grains inflated, so tests can see that each grain
// is inflated about once. Written in image/vmdk_sparse_extent.cpp; tests only
// read it.
extern uint64_t g_vmdkGrainInflations;

// Counts the LVM2 metadata texts parsed, so tests can see that a physical volume named
// many times is parsed once. Written in volume/lvm_physical_volume.cpp; tests only
// read it.
extern uint64_t g_lvmMetadataParses;
