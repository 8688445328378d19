#include "app/vbox_registry.h"

#include <fox-1.6/fx.h>
#include <tinyxml.h>

#include "app/mox_directory.h"
#include "support/host_file.h"
#include "support/memory.h"
#include "support/text_buffer.h"
#include "support/text_path.h"
#include "support/text_search.h"

namespace {
// Reads the whole file into a NUL-terminated buffer (MemAlloc). The size is
// checked by path first and again on the opened file, so a file that grows in
// between is refused too. Line ends become LF, as the parser's own file
// loader makes them.
bool LoadRegistryText(const char* path, char** text) {
  uint64_t size = 0;
  if (!GetFileSizeByPath(path, &size) || size > VIRTUALBOX_REGISTRY_MAX) return false;
  FileHandle file;
  // A registry is a regular file; this open cannot block on a FIFO.
  if (!FileOpenRegular(path, &file)) return false;
  bool ok = GetFileSize64(file, &size) && size <= VIRTUALBOX_REGISTRY_MAX;
  char* buffer = ok ? static_cast<char*>(MemAlloc(size_t(size) + 1)) : nullptr;
  ok = buffer && (size == 0 || ReadAt(file, 0, uint32_t(size), buffer));
  FileClose(file);
  if (!ok) {
    MemFree(buffer);
    return false;
  }
  uint32_t out = 0;
  for (uint32_t in = 0; in < uint32_t(size); ++in) {
    if (buffer[in] == '\r') {
      buffer[out++] = '\n';
      if (in + 1 < uint32_t(size) && buffer[in + 1] == '\n') ++in;
    } else {
      buffer[out++] = buffer[in];
    }
  }
  buffer[out] = '\0';
  *text = buffer;
  return true;
}

// What the parser would read: every '<' (start and end tags, comments,
// declarations, processing instructions, a stray one in text), the deepest
// nesting of elements (from the start tags that do not close themselves and
// the end tags), and the nesting depth at each '<' added up. TinyXML finds
// its document from each node it reads by walking up through the node's
// ancestors, so its work is about that sum. A '<' inside a comment counts as
// markup too, so the figures can only come out high. It also checks each
// attribute of a start tag against all the tag's earlier ones, so the pairs
// of attributes within each tag are added up too (every '=' outside a quoted
// value counts as an attribute; an attribute needs one).
struct MarkupScan {
  uint32_t marks;
  uint32_t deepest;
  uint64_t depthSum;
  uint64_t attributePairs;
};

void ScanMarkup(const char* text, MarkupScan* scan) {
  uint32_t depth = 0;
  *scan = MarkupScan{0, 0, 0, 0};
  for (const char* p = text; *p;) {
    if (*p++ != '<') continue;
    ++scan->marks;
    scan->depthSum += depth;
    if (*p == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (*p == '!' || *p == '?' || *p == '\0') continue;
    if (++depth > scan->deepest) scan->deepest = depth;
    // The rest of the start tag: a '/' before its '>' closes it again. A '>'
    // or '<' may stand inside a quoted attribute value, where the parser
    // reads it as text.
    char quote = 0, last = 0;
    uint64_t attributes = 0;
    for (; *p && (quote || *p != '<'); ++p) {
      if (quote) {
        if (*p == quote) quote = 0;
      } else if (*p == '"' || *p == '\'') {
        quote = *p;
      } else if (*p == '=') {
        ++attributes;
      } else if (*p == '>') {
        if (last == '/') --depth;
        ++p;
        break;
      }
      last = *p;
    }
    if (attributes > 1) scan->attributePairs += attributes * (attributes - 1) / 2;
  }
}

// The disk list element under the first layout that is present; *oldLayout
// tells which kind of HardDisk elements it holds.
const TiXmlElement* FindHardDisks(TiXmlDocument* document, bool* oldLayout) {
  TiXmlHandle root = TiXmlHandle(document).FirstChildElement("VirtualBox");
  const TiXmlElement* disks = root.FirstChildElement("Global").FirstChildElement("DiskRegistry")
                                  .FirstChildElement("HardDisks").ToElement();
  *oldLayout = disks != nullptr;
  if (!disks)
    disks = root.FirstChildElement("Global").FirstChildElement("MediaRegistry").FirstChildElement("HardDisks")
                .ToElement();
  if (!disks)
    disks = root.FirstChildElement("Machine").FirstChildElement("MediaRegistry").FirstChildElement("HardDisks")
                .ToElement();
  return disks;
}

// location resolved against the folder of the registry file (an absolute one
// is only normalised), NUL-terminated into out (VIRTUALBOX_PATH_SIZE bytes).
bool ResolveLocation(const char* location, const char* registryPath, char* out) {
  char scratchBytes[VIRTUALBOX_PATH_SIZE];
  TextBuffer scratch, result;
  TextBufferInit(&scratch, scratchBytes, 0, sizeof scratchBytes);
  TextBufferInit(&result, out, 0, VIRTUALBOX_PATH_SIZE);
  return PathResolve(Utf8View(location), Utf8View(registryPath), &scratch, &result) &&
         Utf8BufferTerminate(&result);
}

// One HardDisk element and the chain of first nested children below it, each
// entry the child of the one before. Old layout: the location is the filePath
// of the VirtualDiskImage child and the chain goes on through DiffHardDisk;
// new layout: the location attribute, the chain through HardDisk.
bool ReadHardDiskChain(const TiXmlElement* element, bool oldLayout, const char* registryPath,
                       VirtualBoxDiskList* list, int parentIndex) {
  for (; element; element = element->FirstChildElement(oldLayout ? "DiffHardDisk" : "HardDisk")) {
    const char* location = nullptr;
    if (oldLayout) {
      const TiXmlElement* image = element->FirstChildElement("VirtualDiskImage");
      if (image) location = image->Attribute("filePath");
    } else {
      location = element->Attribute("location");
    }
    if (!location) return false;
    VirtualBoxDiskEntry* entry = static_cast<VirtualBoxDiskEntry*>(MemAlloc(sizeof(VirtualBoxDiskEntry)));
    if (!entry) return false;
    entry->parentIndex = parentIndex;
    const int index = int(list->count);
    if (!ResolveLocation(location, registryPath, entry->path) || !AppendDiskEntry(list, entry)) {
      MemFree(entry);
      return false;
    }
    parentIndex = index;
  }
  return true;
}
}  // namespace

bool InitDiskEntryList(VirtualBoxDiskList* list) {
  list->items = nullptr;
  list->capacity = 0;
  list->count = 0;
  if (!FX::fxmalloc(reinterpret_cast<void**>(&list->items), VIRTUALBOX_LIST_INITIAL * sizeof(VirtualBoxDiskEntry*)))
    return false;
  list->capacity = VIRTUALBOX_LIST_INITIAL;
  return true;
}

bool AppendDiskEntry(VirtualBoxDiskList* list, VirtualBoxDiskEntry* entry) {
  if (list->count == list->capacity) {
    uint32_t capacity = list->capacity ? list->capacity * 2 : VIRTUALBOX_LIST_INITIAL;
    if (capacity <= list->capacity) return false;
    if (!FX::fxresize(reinterpret_cast<void**>(&list->items), capacity * sizeof(VirtualBoxDiskEntry*)))
      return false;
    list->capacity = capacity;
  }
  list->items[list->count++] = entry;
  return true;
}

void ClearDiskEntryList(VirtualBoxDiskList* list) {
  for (uint32_t i = 0; i < list->count; ++i) MemFree(list->items[i]);
  FX::fxfree(reinterpret_cast<void**>(&list->items));
  list->items = nullptr;
  list->capacity = 0;
  list->count = 0;
}

bool ReadVirtualBoxRegistry(const char* path, VirtualBoxDiskList* list) {
  char* text = nullptr;
  if (!LoadRegistryText(path, &text)) return false;
  MarkupScan scan;
  ScanMarkup(text, &scan);
  bool ok = scan.marks <= VIRTUALBOX_REGISTRY_MAX_MARKS && scan.deepest <= VIRTUALBOX_REGISTRY_MAX_DEPTH &&
            scan.depthSum <= VIRTUALBOX_REGISTRY_MAX_DEPTH_SUM &&
            scan.attributePairs <= VIRTUALBOX_REGISTRY_MAX_ATTRIBUTE_PAIRS;
  VirtualBoxDiskList found = {nullptr, 0, 0};
  if (ok) {
    TiXmlDocument document;
    document.Parse(text, nullptr, TIXML_ENCODING_UNKNOWN);
    bool oldLayout = false;
    const TiXmlElement* disks = document.Error() ? nullptr : FindHardDisks(&document, &oldLayout);
    ok = disks && InitDiskEntryList(&found);
    for (const TiXmlElement* disk = disks ? disks->FirstChildElement("HardDisk") : nullptr; ok && disk;
         disk = disk->NextSiblingElement("HardDisk"))
      ok = ReadHardDiskChain(disk, oldLayout, path, &found, -1);
  }
  MemFree(text);
  if (!ok) {
    ClearDiskEntryList(&found);
    return false;
  }
  ClearDiskEntryList(list);
  *list = found;
  return true;
}

// Every image is opened read-only, whatever the caller asks.
int OpenVirtualBoxDisk(ImageHandle* image, const VirtualBoxDiskList* list, uint32_t index, bool) {
  if (index >= list->count) return ERR_OUT_OF_RANGE;
  // Ancestors, nearest first. Parents precede their children, so a parent
  // index that does not point backwards is a damaged list, not a loop to walk.
  uint32_t ancestors = 0;
  for (int at = int(index), parent = list->items[index]->parentIndex; parent != -1;
       at = parent, parent = list->items[parent]->parentIndex) {
    if (parent < 0 || parent >= at) return ERR_BAD_FORMAT;
    ++ancestors;
  }
  const char** parents = nullptr;
  if (ancestors) {
    parents = static_cast<const char**>(MemAlloc(ancestors * sizeof(const char*)));
    if (!parents) return ERR_NO_MEMORY;
    uint32_t n = 0;
    for (int parent = list->items[index]->parentIndex; parent != -1; parent = list->items[parent]->parentIndex)
      parents[n++] = list->items[parent]->path;
  }
  const char* path = list->items[index]->path;
  FileHandle probe;
  int rc = ERR_OPEN_FAILED;
  if (FileOpenRegular(path, &probe)) {
    FileClose(probe);
    rc = ImageOpenVdiChain(image, path, true, ancestors, parents);
    // Not a VDI chain: the other formats find their parents themselves.
    if (rc != 0) rc = ImageOpen(image, path, true);
  }
  MemFree(parents);
  return rc;
}

int OpenVirtualBoxRegistryChoosing(ImageHandle* image, const char* path, bool readOnly, bool* handled,
                                   VirtualBoxDiskChooser choose, void* context) {
  *handled = false;
  VirtualBoxDiskList list = {nullptr, 0, 0};
  if (!ReadVirtualBoxRegistry(path, &list)) return ERR_BAD_FORMAT;
  *handled = true;
  int rc = ERR_BAD_FORMAT;
  if (list.count > 0) {
    uint32_t index = 0;
    rc = choose(context, &list, &index);
    if (rc == 0) rc = OpenVirtualBoxDisk(image, &list, index, readOnly);
  }
  ClearDiskEntryList(&list);
  return rc;
}
