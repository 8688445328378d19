// VirtualBox media registries ("VirtualBox.xml") and machine files (".vbox"):
// the hard disks they list, with their chains of differencing disks, and the
// open of one chosen disk. No toolkit window is involved here; the disk
// selection dialog and the walker's --pick both sit on top of these.
//
// The disk list element is looked for under three layouts, in this order:
//   VirtualBox/Global/DiskRegistry/HardDisks   old layout: HardDisk elements with
//                                              a VirtualDiskImage child (filePath)
//                                              and nested DiffHardDisk children
//   VirtualBox/Global/MediaRegistry/HardDisks  new layout: HardDisk elements
//   VirtualBox/Machine/MediaRegistry/HardDisks (location) with nested HardDisk
//                                              children
// Only the first nested child of each disk is followed.
#pragma once
#include <cstdint>

#include "image/image.h"

enum : uint32_t {
  VIRTUALBOX_PATH_SIZE = 4096,            // bytes of a disk path, terminator included
  VIRTUALBOX_REGISTRY_MAX = 1048576,      // largest registry file read (exactly 1 MiB is read)
  VIRTUALBOX_LIST_INITIAL = 16,           // pointer slots of a new disk list
  // Most '<' a registry may hold (tags, end tags, comments, declarations),
  // the deepest nesting of its elements, and the nesting depths at every '<'
  // added up. The XML parser descends one stack frame per open element, and
  // walks up through every open element for each node it reads: its work
  // follows that sum. Registries and machine files are a few levels deep
  // with a few hundred elements; a chain of differencing disks nests one
  // level per disk (2,000 disks add up to about 4 million).
  VIRTUALBOX_REGISTRY_MAX_MARKS = 16384,
  VIRTUALBOX_REGISTRY_MAX_DEPTH = 2048,
  VIRTUALBOX_REGISTRY_MAX_DEPTH_SUM = 8388608,
  // Most pairs of attributes in one start tag, added up over the file: the
  // parser compares each attribute's name with every earlier one of its tag.
  // Registry elements carry a few attributes each (ten give 45 pairs).
  VIRTUALBOX_REGISTRY_MAX_ATTRIBUTE_PAIRS = 4194304,
};

struct VirtualBoxDiskEntry {
  int parentIndex;                   // index of the disk this one differences, -1 for a base disk
  char path[VIRTUALBOX_PATH_SIZE];   // resolved path, UTF-8, NUL-terminated
};

// Pointers to the entries, parents always before their children, so the
// order is the selection tree's order from top to bottom.
struct VirtualBoxDiskList {
  VirtualBoxDiskEntry** items;  // toolkit allocation (fxmalloc / fxresize)
  uint32_t capacity;
  uint32_t count;
};

// An empty list with room for VIRTUALBOX_LIST_INITIAL entries; false (and an
// empty list without room) when that allocation fails.
bool InitDiskEntryList(VirtualBoxDiskList* list);
// Appends an entry allocated with MemAlloc (the list owns it from then on);
// a full list doubles. False when growing fails.
bool AppendDiskEntry(VirtualBoxDiskList* list, VirtualBoxDiskEntry* entry);
// Frees every entry and the array; the list is empty and without room after.
void ClearDiskEntryList(VirtualBoxDiskList* list);

// Reads the registry or machine file at path: true when it is one and every
// listed disk could be read; the list then holds them (what it held before is
// freed). False leaves the list unchanged: a missing file, one larger than
// VIRTUALBOX_REGISTRY_MAX, with more than VIRTUALBOX_REGISTRY_MAX_MARKS '<',
// elements nested deeper than VIRTUALBOX_REGISTRY_MAX_DEPTH, depths adding
// up to more than VIRTUALBOX_REGISTRY_MAX_DEPTH_SUM, more than
// VIRTUALBOX_REGISTRY_MAX_ATTRIBUTE_PAIRS pairs of attributes, no XML, no disk list
// element, a disk without its location, a path that does not fit, no memory. Locations are resolved against the folder of
// path; nothing checks that the files exist.
bool ReadVirtualBoxRegistry(const char* path, VirtualBoxDiskList* list);

// Opens disk `index` of the list into the empty handle: as a VDI together with
// its ancestors (nearest first), and when that fails by format detection on
// the same path (which opens the parents the other formats name themselves).
// The listed file must be a regular file (ERR_OPEN_FAILED otherwise), so a
// registry cannot make the open wait on a FIFO or read a device.
// ERR_OUT_OF_RANGE for an index beyond the list, ERR_BAD_FORMAT for a list
// whose parent indices do not point backwards, ERR_NO_MEMORY, or the
// detection's code.
int OpenVirtualBoxDisk(ImageHandle* image, const VirtualBoxDiskList* list, uint32_t index, bool readOnly);

// Chooses the disk to open: 0 with *index set, RESULT_CANCELLED, or an
// ErrorCode. The list is never empty.
typedef int (*VirtualBoxDiskChooser)(void* context, const VirtualBoxDiskList* list, uint32_t* index);

// The registry open flow without its dialog: *handled is false (and the
// result ERR_BAD_FORMAT) when path is not a readable registry; otherwise
// *handled is true and the result is ERR_BAD_FORMAT for a registry without
// disks, the chooser's RESULT_CANCELLED or error, or the open's result.
int OpenVirtualBoxRegistryChoosing(ImageHandle* image, const char* path, bool readOnly, bool* handled,
                                   VirtualBoxDiskChooser choose, void* context);
