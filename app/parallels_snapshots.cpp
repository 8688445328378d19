#include "app/parallels_snapshots.h"

#include <algorithm>

#include "app/mox_directory.h"
#include "support/memory.h"
#include "support/text_buffer.h"

namespace {
const char NULL_GUID_TEXT[] = "{00000000-0000-0000-0000-000000000000}";

// A GUID text with what makes comparing it cheap: texts that compare equal
// ignoring ASCII case have the same length and the same hash of their
// case-folded bytes, so only those pairs need the full comparison.
struct GuidKey {
  TextView text;
  uint32_t hash;
};

GuidKey MakeKey(TextView text) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < text.length; ++i) h = (h ^ FoldAscii(uint8_t(text.data[i]))) * 16777619u;
  return GuidKey{text, h};
}

bool SameGuid(const GuidKey& a, const GuidKey& b) {
  return a.text.length == b.text.length && a.hash == b.hash &&
         TextCompareN(a.text, b.text, TEXT_WHOLE, true, ENC_UTF8) == 0;
}

// A row whose children are being looked for: the candidates still to test,
// a range of the snapshots sorted by the hash of their ParentGUID.
struct Frame {
  int32_t row;  // -1 for the top
  uint32_t next, end;
  GuidKey guid;
  uint32_t depth;  // of the row; 0 for the top
};

// The range of byParent whose ParentGUID hash is `hash`, in descriptor order.
void CandidateRange(const uint32_t* byParent, uint32_t n, const GuidKey* parents, uint32_t hash, uint32_t* begin,
                    uint32_t* end) {
  const uint32_t* first = std::lower_bound(byParent, byParent + n, hash,
                                           [parents](uint32_t i, uint32_t h) { return parents[i].hash < h; });
  const uint32_t* last = std::upper_bound(first, byParent + n, hash,
                                          [parents](uint32_t h, uint32_t i) { return h < parents[i].hash; });
  *begin = uint32_t(first - byParent);
  *end = uint32_t(last - byParent);
}
}  // namespace

TextView ParallelsNullGuid() { return MakeTextView(NULL_GUID_TEXT, sizeof NULL_GUID_TEXT - 1); }

void ParallelsSnapshotOrderInit(ParallelsSnapshotOrder* order) {
  order->items = nullptr;
  order->count = 0;
  order->complete = true;
}

void ParallelsSnapshotOrderFree(ParallelsSnapshotOrder* order) {
  MemFree(order->items);
  ParallelsSnapshotOrderInit(order);
}

int ParallelsSnapshotOrderBuild(ParallelsSnapshotOrder* order, const ParallelsSnapshotList* list, TextView topGuid) {
  ParallelsSnapshotOrderInit(order);
  const uint32_t n = list->count;
  if (n == 0) return 0;
  // Rows, the snapshots already shown, both key arrays, the snapshots by
  // ParentGUID and the path of frames.
  order->items = static_cast<ParallelsSnapshotItem*>(MemAlloc(size_t(n) * sizeof(ParallelsSnapshotItem)));
  bool* shown = static_cast<bool*>(MemAlloc(n));
  GuidKey* guids = static_cast<GuidKey*>(MemAlloc(size_t(n) * sizeof(GuidKey)));
  GuidKey* parents = static_cast<GuidKey*>(MemAlloc(size_t(n) * sizeof(GuidKey)));
  uint32_t* byParent = static_cast<uint32_t*>(MemAlloc(size_t(n) * sizeof(uint32_t)));
  Frame* path = static_cast<Frame*>(MemAlloc(size_t(PARALLELS_MAX_CHAIN) * sizeof(Frame)));
  int rc = 0;
  if (!order->items || !shown || !guids || !parents || !byParent || !path) {
    rc = ERR_NO_MEMORY;
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      shown[i] = false;
      guids[i] = MakeKey(list->guids[i]);
      parents[i] = MakeKey(list->parentGuids[i]);
      byParent[i] = i;
    }
    std::sort(byParent, byParent + n, [parents](uint32_t a, uint32_t b) {
      return parents[a].hash != parents[b].hash ? parents[a].hash < parents[b].hash : a < b;
    });
    uint32_t top = 0;  // frames in use
    Frame first = {-1, 0, 0, MakeKey(topGuid), 0};
    CandidateRange(byParent, n, parents, first.guid.hash, &first.next, &first.end);
    path[top++] = first;
    while (top > 0) {
      Frame& f = path[top - 1];
      if (f.next == f.end) {
        --top;
        continue;
      }
      const uint32_t i = byParent[f.next++];
      if (shown[i] || !SameGuid(parents[i], f.guid)) continue;
      bool onPath = false;
      for (uint32_t k = 0; k < top && !onPath; ++k) onPath = SameGuid(guids[i], path[k].guid);
      if (onPath) continue;
      if (list->guids[i].length >= PARALLELS_SNAPSHOT_LABEL_SIZE) {
        order->complete = false;
        break;
      }
      const int32_t row = int32_t(order->count++);
      order->items[row] = ParallelsSnapshotItem{i, f.row, false};
      shown[i] = true;
      if (f.row >= 0) order->items[f.row].hasChildren = true;
      // A row at the deepest openable level gets no children.
      if (f.depth + 1 < PARALLELS_MAX_CHAIN) {
        Frame child = {row, 0, 0, guids[i], f.depth + 1};
        CandidateRange(byParent, n, parents, child.guid.hash, &child.next, &child.end);
        path[top++] = child;
      }
    }
  }
  MemFree(shown);
  MemFree(guids);
  MemFree(parents);
  MemFree(byParent);
  MemFree(path);
  if (rc != 0) ParallelsSnapshotOrderFree(order);
  return rc;
}

// Every image is opened read-only, whatever the caller asks.
int ParallelsOpenSnapshotGuid(ImageHandle* image, const char* path, bool, TextView guid) {
  char bytes[PARALLELS_SNAPSHOT_GUID_SIZE];
  TextBuffer text;
  TextBufferInit(&text, bytes, 0, sizeof bytes);
  if (!TextBufferAppend(&text, guid) || !Utf8BufferTerminate(&text)) return ERR_OUT_OF_RANGE;
  return ImageOpenParallelsSnapshot(image, path, true, bytes);
}

int OpenParallelsSnapshotChoosing(ImageHandle* image, const char* path, bool readOnly, bool* handled,
                                  ParallelsSnapshotChooser choose, void* context) {
  *handled = false;
  ParallelsSnapshotList list;
  ParallelsSnapshotListInit(&list);
  int rc = ParallelsListSnapshots(&list, path);
  if (rc != 0) return rc;
  *handled = true;
  TextView guid = {nullptr, 0};
  rc = choose(context, &list, &guid);
  // The chosen view points into the list's text: copied out before it goes.
  if (rc == 0) rc = ParallelsOpenSnapshotGuid(image, path, readOnly, guid);
  ParallelsSnapshotListFree(&list);
  return rc;
}
