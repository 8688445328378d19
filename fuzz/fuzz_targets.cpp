/*
 * Names each fuzz target, which is also its folder under fuzz/corpus and fuzz/regressions, beside
 * its run function; FUZZ_TARGET_COUNT follows the array's length.
 */
#include "fuzz/fuzz_targets.h"

const FuzzTarget FUZZ_TARGETS[] = {
    {"image", FuzzImageOne}, {"volume", FuzzVolumeOne}, {"fat", FuzzFatOne}, {"exfat", FuzzExfatOne},
    {"ext2", FuzzExt2One},   {"ntfs", FuzzNtfsOne},     {"xfs", FuzzXfsOne}, {"hfs", FuzzHfsOne},
};
const size_t FUZZ_TARGET_COUNT = sizeof FUZZ_TARGETS / sizeof FUZZ_TARGETS[0];
