// The four per-type tables, indexed by ImageType 0 to 34.
#include "image/bochs_image.h"
#include "image/chain_image.h"
#include "image/cowd_image.h"
#include "image/d88_image.h"
#include "image/dcp_image.h"
#include "image/fict_image.h"
#include "image/floppy_headered.h"
#include "image/hard_disk_headered.h"
#include "image/image_dispatch.h"
#include "image/index_dat_image.h"
#include "image/legacy_vmdk_image.h"
#include "image/parallels_bundle.h"
#include "image/parallels_image.h"
#include "image/raw_image.h"
#include "image/qcow_image.h"
#include "image/vdi_image.h"
#include "image/vhd_dynamic.h"
#include "image/vhd_fixed.h"
#include "image/vhd_legacy.h"
#include "image/vmdk_image.h"
#include "image/zip_floppy_image.h"

// ImageOpenAsNamed uses the type code directly as the index into this table, so row n must open
// type n. The rows run in enum order from IMG_VMDK (0) to IMG_RAW_512K (34), exactly
// IMAGE_TYPE_COUNT entries; IMG_NONE at 35 is the first code without one. Each entry stores the
// record it opens in the handle. The read, geometry and close entries at the same index later cast
// that record, so all four tables must agree on the record type behind every index. Example:
// OpenAsHdi at 20 keeps a RawImage, which RawImageReadEntry at 20 expects.
const ImageOpenEntry IMAGE_OPEN_TABLE[IMAGE_TYPE_COUNT] = {
    OpenAsVmdk,                       //  0 IMG_VMDK
    OpenAsLegacyVmdkMonolithic,       //  1 IMG_LEGACY_VMDK_MONOLITHIC
    OpenAsLegacyVmdkSplit,            //  2 IMG_LEGACY_VMDK_SPLIT
    OpenAsLegacyVmdkMonolithicChild,  //  3 IMG_LEGACY_VMDK_MONOLITHIC_CHILD
    OpenAsLegacyVmdkSplitChild,       //  4 IMG_LEGACY_VMDK_SPLIT_CHILD
    OpenAsCowdSet,                    //  5 IMG_COWD_SET
    OpenAsCowdSetChild,               //  6 IMG_COWD_SET_CHILD
    OpenAsCowd,                       //  7 IMG_COWD
    OpenAsCowdChild,                  //  8 IMG_COWD_CHILD
    OpenAsVhd,                        //  9 IMG_VHD
    OpenAsVhdFixed,                   // 10 IMG_VHD_FIXED
    OpenAsLegacyVhdDynamic,           // 11 IMG_LEGACY_VHD_DYNAMIC
    OpenAsVhdFixedVariant,            // 12 IMG_VHD_FIXED_VARIANT
    OpenAsLegacyVhdDiff,              // 13 IMG_LEGACY_VHD_DIFF
    OpenAsParallels,                  // 14 IMG_PARALLELS
    OpenAsParallelsBundle,            // 15 IMG_PARALLELS_BUNDLE
    OpenAsBochs,                      // 16 IMG_BOCHS
    OpenAsChain,                      // 17 IMG_CHAIN
    OpenAsQcow,                       // 18 IMG_QCOW
    OpenAsVdi,                        // 19 IMG_VDI
    OpenAsHdi,                        // 20 IMG_HDI
    OpenAsThd,                        // 21 IMG_THD
    OpenAsNhd,                        // 22 IMG_NHD
    OpenAsHdd100,                     // 23 IMG_HDD100
    OpenAsRaw66M,                     // 24 IMG_RAW_66M
    OpenAsRawHn,                      // 25 IMG_RAW_HN
    OpenAsFdi,                        // 26 IMG_FDI
    OpenAsD88,                        // 27 IMG_D88
    OpenAsNfdR0,                      // 28 IMG_NFD_R0
    OpenAsNfdR1,                      // 29 IMG_NFD_R1
    OpenAsDcp,                        // 30 IMG_DCP
    OpenAsIndexDat,                   // 31 IMG_INDEX_DAT
    OpenAsFict,                       // 32 IMG_FICT
    OpenAsZipFloppy,                  // 33 IMG_ZIP_FLOPPY
    OpenAsRaw512K,                    // 34 IMG_RAW_512K
};

// Types that keep a RawImage share its entries; 35 to 39 stay empty.
const ImageReadEntry IMAGE_READ_TABLE[IMAGE_TABLE_RESERVED] = {
    VmdkImageReadEntry,             //  0 IMG_VMDK
    GrainDiskReadEntry<LegacySparseExtent>, //  1 IMG_LEGACY_VMDK_MONOLITHIC
    GrainDiskReadEntry<LegacySparseExtent>, //  2 IMG_LEGACY_VMDK_SPLIT
    GrainDiskReadEntry<LegacySparseExtent>, //  3 IMG_LEGACY_VMDK_MONOLITHIC_CHILD
    GrainDiskReadEntry<LegacySparseExtent>, //  4 IMG_LEGACY_VMDK_SPLIT_CHILD
    GrainDiskReadEntry<CowdPiece>,  //  5 IMG_COWD_SET
    GrainDiskReadEntry<CowdPiece>,  //  6 IMG_COWD_SET_CHILD
    GrainDiskReadEntry<CowdPiece>,  //  7 IMG_COWD
    GrainDiskReadEntry<CowdPiece>,  //  8 IMG_COWD_CHILD
    VhdImageReadEntry,              //  9 IMG_VHD
    RawImageReadEntry,              // 10 IMG_VHD_FIXED
    LegacyVhdDynamicImageReadEntry, // 11 IMG_LEGACY_VHD_DYNAMIC
    RawImageReadEntry,              // 12 IMG_VHD_FIXED_VARIANT
    LegacyVhdDiffImageReadEntry,    // 13 IMG_LEGACY_VHD_DIFF
    ParallelsImageReadEntry,        // 14 IMG_PARALLELS
    ParallelsBundleImageReadEntry,  // 15 IMG_PARALLELS_BUNDLE
    BochsImageReadEntry,            // 16 IMG_BOCHS
    ChainImageReadEntry,            // 17 IMG_CHAIN
    QcowImageReadEntry,             // 18 IMG_QCOW
    VdiImageReadEntry,              // 19 IMG_VDI
    RawImageReadEntry,              // 20 IMG_HDI
    RawImageReadEntry,              // 21 IMG_THD
    RawImageReadEntry,              // 22 IMG_NHD
    RawImageReadEntry,              // 23 IMG_HDD100
    RawImageReadEntry,              // 24 IMG_RAW_66M
    RawImageReadEntry,              // 25 IMG_RAW_HN
    RawImageReadEntry,              // 26 IMG_FDI
    D88ImageReadEntry,              // 27 IMG_D88
    RawImageReadEntry,              // 28 IMG_NFD_R0
    RawImageReadEntry,              // 29 IMG_NFD_R1
    DcpImageReadEntry,              // 30 IMG_DCP
    IndexDatImageReadEntry,         // 31 IMG_INDEX_DAT
    FictImageReadEntry,             // 32 IMG_FICT
    ZipFloppyImageReadEntry,        // 33 IMG_ZIP_FLOPPY
    RawImageReadEntry,              // 34 IMG_RAW_512K
};

// Rows 1 to 4 use the grain-disk template instantiated for LegacySparseExtent, and rows 5 to 8 the
// same template for CowdPiece. Every type that keeps a RawImage shares the raw entry: 10, 12, 20
// to 26, 28, 29 and 34. Only 35 rows are listed, so aggregate initialisation leaves 35 to 39 null.
// HasTableEntry stops at 34, so those slots are never called.
const ImageGeometryEntry IMAGE_GEOMETRY_TABLE[IMAGE_TABLE_RESERVED] = {
    VmdkImageGeometryEntry,             //  0 IMG_VMDK
    GrainDiskGeometryEntry<LegacySparseExtent>, //  1 IMG_LEGACY_VMDK_MONOLITHIC
    GrainDiskGeometryEntry<LegacySparseExtent>, //  2 IMG_LEGACY_VMDK_SPLIT
    GrainDiskGeometryEntry<LegacySparseExtent>, //  3 IMG_LEGACY_VMDK_MONOLITHIC_CHILD
    GrainDiskGeometryEntry<LegacySparseExtent>, //  4 IMG_LEGACY_VMDK_SPLIT_CHILD
    GrainDiskGeometryEntry<CowdPiece>,  //  5 IMG_COWD_SET
    GrainDiskGeometryEntry<CowdPiece>,  //  6 IMG_COWD_SET_CHILD
    GrainDiskGeometryEntry<CowdPiece>,  //  7 IMG_COWD
    GrainDiskGeometryEntry<CowdPiece>,  //  8 IMG_COWD_CHILD
    VhdImageGeometryEntry,              //  9 IMG_VHD
    RawImageGeometryEntry,              // 10 IMG_VHD_FIXED
    LegacyVhdDynamicImageGeometryEntry, // 11 IMG_LEGACY_VHD_DYNAMIC
    RawImageGeometryEntry,              // 12 IMG_VHD_FIXED_VARIANT
    LegacyVhdDiffImageGeometryEntry,    // 13 IMG_LEGACY_VHD_DIFF
    ParallelsImageGeometryEntry,        // 14 IMG_PARALLELS
    ParallelsBundleImageGeometryEntry,  // 15 IMG_PARALLELS_BUNDLE
    BochsImageGeometryEntry,            // 16 IMG_BOCHS
    ChainImageGeometryEntry,            // 17 IMG_CHAIN
    QcowImageGeometryEntry,             // 18 IMG_QCOW
    VdiImageGeometryEntry,              // 19 IMG_VDI
    RawImageGeometryEntry,              // 20 IMG_HDI
    RawImageGeometryEntry,              // 21 IMG_THD
    RawImageGeometryEntry,              // 22 IMG_NHD
    RawImageGeometryEntry,              // 23 IMG_HDD100
    RawImageGeometryEntry,              // 24 IMG_RAW_66M
    RawImageGeometryEntry,              // 25 IMG_RAW_HN
    RawImageGeometryEntry,              // 26 IMG_FDI
    D88ImageGeometryEntry,              // 27 IMG_D88
    RawImageGeometryEntry,              // 28 IMG_NFD_R0
    RawImageGeometryEntry,              // 29 IMG_NFD_R1
    DcpImageGeometryEntry,              // 30 IMG_DCP
    IndexDatImageGeometryEntry,         // 31 IMG_INDEX_DAT
    FictImageGeometryEntry,             // 32 IMG_FICT
    ZipFloppyImageGeometryEntry,        // 33 IMG_ZIP_FLOPPY
    RawImageGeometryEntry,              // 34 IMG_RAW_512K
};

// Each close entry releases what its type's open acquired and clears the record, but does not free
// it; ImageClose calls MemFree afterwards. The raw close entry therefore serves every RawImage
// type, just as in the read and geometry tables. Like the other reserved tables, slots 35 to 39
// stay null and no dispatch reaches them.
const ImageCloseEntry IMAGE_CLOSE_TABLE[IMAGE_TABLE_RESERVED] = {
    VmdkImageCloseEntry,             //  0 IMG_VMDK
    GrainDiskCloseEntry<LegacySparseExtent>, //  1 IMG_LEGACY_VMDK_MONOLITHIC
    GrainDiskCloseEntry<LegacySparseExtent>, //  2 IMG_LEGACY_VMDK_SPLIT
    GrainDiskCloseEntry<LegacySparseExtent>, //  3 IMG_LEGACY_VMDK_MONOLITHIC_CHILD
    GrainDiskCloseEntry<LegacySparseExtent>, //  4 IMG_LEGACY_VMDK_SPLIT_CHILD
    GrainDiskCloseEntry<CowdPiece>,  //  5 IMG_COWD_SET
    GrainDiskCloseEntry<CowdPiece>,  //  6 IMG_COWD_SET_CHILD
    GrainDiskCloseEntry<CowdPiece>,  //  7 IMG_COWD
    GrainDiskCloseEntry<CowdPiece>,  //  8 IMG_COWD_CHILD
    VhdImageCloseEntry,              //  9 IMG_VHD
    RawImageCloseEntry,              // 10 IMG_VHD_FIXED
    LegacyVhdDynamicImageCloseEntry, // 11 IMG_LEGACY_VHD_DYNAMIC
    RawImageCloseEntry,              // 12 IMG_VHD_FIXED_VARIANT
    LegacyVhdDiffImageCloseEntry,    // 13 IMG_LEGACY_VHD_DIFF
    ParallelsImageCloseEntry,        // 14 IMG_PARALLELS
    ParallelsBundleImageCloseEntry,  // 15 IMG_PARALLELS_BUNDLE
    BochsImageCloseEntry,            // 16 IMG_BOCHS
    ChainImageCloseEntry,            // 17 IMG_CHAIN
    QcowImageCloseEntry,             // 18 IMG_QCOW
    VdiImageCloseEntry,              // 19 IMG_VDI
    RawImageCloseEntry,              // 20 IMG_HDI
    RawImageCloseEntry,              // 21 IMG_THD
    RawImageCloseEntry,              // 22 IMG_NHD
    RawImageCloseEntry,              // 23 IMG_HDD100
    RawImageCloseEntry,              // 24 IMG_RAW_66M
    RawImageCloseEntry,              // 25 IMG_RAW_HN
    RawImageCloseEntry,              // 26 IMG_FDI
    D88ImageCloseEntry,              // 27 IMG_D88
    RawImageCloseEntry,              // 28 IMG_NFD_R0
    RawImageCloseEntry,              // 29 IMG_NFD_R1
    DcpImageCloseEntry,              // 30 IMG_DCP
    IndexDatImageCloseEntry,         // 31 IMG_INDEX_DAT
    FictImageCloseEntry,             // 32 IMG_FICT
    ZipFloppyImageCloseEntry,        // 33 IMG_ZIP_FLOPPY
    RawImageCloseEntry,              // 34 IMG_RAW_512K
};
