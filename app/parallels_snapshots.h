// Choosing a snapshot of a Parallels disk bundle: the snapshots in the order
// of the selection tree (each one under the snapshot its ParentGUID names,
// siblings in descriptor order, depth first), and the open at the chosen one.
// No toolkit window is involved here; the snapshot dialog and the walker's
// --pick both sit on top of these.
#pragma once
#include <cstdint>

#include "image/image.h"
#include "image/parallels_bundle.h"
#include "support/text_view.h"

enum : uint32_t {
  PARALLELS_SNAPSHOT_LABEL_SIZE = 128,  // bytes of a tree label, terminator included
  PARALLELS_SNAPSHOT_GUID_SIZE = 64,    // bytes of the GUID handed to the open, terminator included
};

// The GUID that the roots name as their parent.
TextView ParallelsNullGuid();

// One row of the selection tree.
struct ParallelsSnapshotItem {
  uint32_t snapshot;  // index into the list's guids / parentGuids
  int32_t parent;     // the row of its parent, -1 for a row at the top
  bool hasChildren;   // rows follow with this one as their parent
};

struct ParallelsSnapshotOrder {
  ParallelsSnapshotItem* items;  // MemAlloc, the tree's rows from top to bottom
  uint32_t count;
  bool complete;  // false: a GUID too long for a label stopped the filling there
};

void ParallelsSnapshotOrderInit(ParallelsSnapshotOrder* order);
void ParallelsSnapshotOrderFree(ParallelsSnapshotOrder* order);

// The rows below topGuid (ParallelsNullGuid for the whole tree): the
// snapshots whose ParentGUID equals topGuid ignoring ASCII case, in
// descriptor order, each followed by its own rows. The filling stops at the
// first GUID of PARALLELS_SNAPSHOT_LABEL_SIZE bytes or more (complete false;
// the rows so far stay). Damaged descriptors cannot make it run away: a
// snapshot whose GUID is already on the path from the top (topGuid included)
// is left out with what would hang below it, every snapshot appears at most
// once, and rows deeper than PARALLELS_MAX_CHAIN (a chain the bundle could
// not open) are left out. 0, or ERR_NO_MEMORY with an empty order.
int ParallelsSnapshotOrderBuild(ParallelsSnapshotOrder* order, const ParallelsSnapshotList* list, TextView topGuid);

// Opens the bundle at path at the snapshot with this GUID (copied into a
// PARALLELS_SNAPSHOT_GUID_SIZE buffer: ERR_OUT_OF_RANGE when it does not fit).
int ParallelsOpenSnapshotGuid(ImageHandle* image, const char* path, bool readOnly, TextView guid);

// Chooses the snapshot to open: 0 with *guid set to one of the list's GUID
// views, RESULT_CANCELLED, or an ErrorCode.
typedef int (*ParallelsSnapshotChooser)(void* context, const ParallelsSnapshotList* list, TextView* guid);

// The bundle open flow without its dialog: *handled is false when the path
// cannot be read as a bundle (the listing's code is returned); otherwise
// *handled is true and the result is the chooser's RESULT_CANCELLED or error,
// or the open's result.
int OpenParallelsSnapshotChoosing(ImageHandle* image, const char* path, bool readOnly, bool* handled,
                                  ParallelsSnapshotChooser choose, void* context);
