// Image walker: opens an image the way the GUI does (options in place of dialogs),
// prints the volume list and every visible entry, and extracts every mounted volume.
//
//   walk_image [--key PASSWORD] [--geometry OFFSET,SECTORS,HEADS,SPT,BPS] [--pick N] IMAGE DEST
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/extract_job.h"
#include "app/mox_hfs_browse.h"
#include "app/mox_names.h"
#include "app/open_road.h"
#include "app/parallels_snapshots.h"
#include "app/vbox_registry.h"
#include "app/volume_mount.h"
#include "support/memory.h"

namespace {
struct Options {
  const char* key = nullptr;
  bool haveGeometry = false;
  uint32_t dataOffset = 0;
  ImageGeometry geometry = {};
  int pick = -1;
  const char* image = nullptr;
  const char* dest = nullptr;
};

bool ParseU32(const char* s, uint32_t* out) {
  if (!*s) return false;
  uint64_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + uint64_t(*s - '0');
    if (v > UINT32_MAX) return false;
  }
  *out = uint32_t(v);
  return true;
}

bool ParseGeometry(const char* text, Options* o) {
  std::string s(text);
  uint32_t v[5];
  size_t pos = 0;
  for (int i = 0; i < 5; ++i) {
    size_t comma = s.find(',', pos);
    if ((i < 4) != (comma != std::string::npos)) return false;
    std::string field = s.substr(pos, i < 4 ? comma - pos : std::string::npos);
    if (!ParseU32(field.c_str(), &v[i])) return false;
    pos = comma + 1;
  }
  o->dataOffset = v[0];
  o->geometry = {v[1], v[2], v[3], v[4]};
  o->haveGeometry = true;
  return true;
}

bool AskKey(void* context, uint8_t key[16]) {
  const Options* o = static_cast<const Options*>(context);
  if (!o->key) return false;
  // As the password dialog makes it: the UTF-8 bytes, zero-filled to 16.
  memset(key, 0, 16);
  size_t n = strlen(o->key);
  memcpy(key, o->key, n < 16 ? n : 16);
  return true;
}

bool AskGeometry(void* context, uint32_t* dataOffset, ImageGeometry* geometry) {
  const Options* o = static_cast<const Options*>(context);
  if (!o->haveGeometry) return false;
  *dataOffset = o->dataOffset;
  *geometry = o->geometry;
  return true;
}

// Registries and bundles: --pick N takes item N of the selection dialog's list
// (0-based, top to bottom); without it only a list of one item is opened.
int PickItem(const Options* o, uint32_t count, const char* what, uint32_t* index) {
  if (o->pick < 0) {
    if (count == 1) {
      *index = 0;
      return 0;
    }
    fprintf(stderr, "the file lists %u %s: choose one with --pick N (0-based, as the dialog lists them)\n", count,
            what);
    return ERR_OUT_OF_RANGE;
  }
  if (uint32_t(o->pick) >= count) {
    fprintf(stderr, "--pick %d: the file lists only %u %s\n", o->pick, count, what);
    return ERR_OUT_OF_RANGE;
  }
  *index = uint32_t(o->pick);
  return 0;
}

int PickDisk(void* context, const VirtualBoxDiskList* list, uint32_t* index) {
  int rc = PickItem(static_cast<const Options*>(context), list->count, "disks", index);
  if (rc == 0) fprintf(stderr, "opening disk %u: %s\n", *index, list->items[*index]->path);
  return rc;
}

int PickSnapshot(void* context, const ParallelsSnapshotList* list, TextView* guid) {
  ParallelsSnapshotOrder order;
  int rc = ParallelsSnapshotOrderBuild(&order, list, ParallelsNullGuid());
  uint32_t index = 0;
  if (rc == 0) rc = PickItem(static_cast<const Options*>(context), order.count, "snapshots", &index);
  if (rc == 0) {
    *guid = list->guids[order.items[index].snapshot];
    fprintf(stderr, "opening snapshot %u: %.*s\n", index, int(guid->length), guid->data);
  }
  ParallelsSnapshotOrderFree(&order);
  return rc;
}

int OpenRegistry(void* context, ImageHandle* image, const char* path, bool* handled) {
  return OpenVirtualBoxRegistryChoosing(image, path, true, handled, PickDisk, context);
}

int OpenBundle(void* context, ImageHandle* image, const char* path, bool* handled) {
  return OpenParallelsSnapshotChoosing(image, path, true, handled, PickSnapshot, context);
}

const char* FsName(int32_t kind) {
  switch (kind) {
    case FS_NTFS: return "NTFS";
    case FS_EXT2: return "EXT2";
    case FS_FAT: return "FAT";
    case FS_XFS: return "XFS";
    case FS_EXFAT: return "EXFAT";
    case FS_HFS: return "HFS";
    case FS_VMFS: return "VMFS";
    default: return "NONE";
  }
}

std::vector<std::unique_ptr<CMoxDirectory>> g_subDirectories;

void Keep(CMoxDirectory*, int, CMoxDirectory* sub, void*) { g_subDirectories.emplace_back(sub); }

// ext2/3/4 and XFS links show "[LINK]" in the size column; HFS+ links are listed
// like files and known only to their entry class.
bool IsLink(CMoxEntry* e) {
  if (!e->HasSize() && e->GetSizeText() == g_sizeTextLink) return true;
  CMoxHfsEntry* hfs = dynamic_cast<CMoxHfsEntry*>(e);
  return hfs && hfs->IsSymbolicLink();
}

// Prints every visible entry below dir with its whole path, depth first in
// entry order. The folders on the way down are kept on a stack of their own
// and their paths share one string, so any depth prints with memory in step
// with the depth.
void PrintTree(unsigned volume, CMoxDirectory* dir) {
  struct Level {
    CMoxEntryArray* entries;
    FX::FXint next;
    size_t pathLength;  // the folder's path and its '/', in `path`
  };
  std::string path;
  std::vector<Level> levels(1, Level{dir->GetEntries(), 0, 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next >= level.entries->no()) {
      levels.pop_back();
      continue;
    }
    CMoxEntry* e = (*level.entries)[level.next++].get();
    if (!e->IsVisible()) continue;
    path.resize(level.pathLength);
    path += SafeHostName(e->GetName()).text();
    if (e->IsDirectory()) {
      printf("dir\t%u\t%s\n", volume, path.c_str());
      if (e->GetSubDirectory()) {
        path += '/';
        levels.push_back(Level{e->GetSubDirectory()->GetEntries(), 0, path.size()});
      }
    } else if (IsLink(e)) {
      printf("link\t%u\t%s\n", volume, path.c_str());
    } else {
      printf("file\t%u\t%s\t%llu\t%lld\n", volume, path.c_str(), (unsigned long long)e->GetSize(),
             (long long)e->GetModificationTime());
    }
  }
}

bool GoOn(FX::FXulong, FX::FXulong, void*) { return true; }
int AnswerYes(const FX::FXString*, int, void*) { return ANSWER_YES; }
bool GoOnFile(const FX::FXString*, FX::FXulong, FX::FXulong, void*) { return true; }

int Usage() {
  fprintf(stderr, "usage: walk_image [--key PASSWORD] [--geometry OFFSET,SECTORS,HEADS,SPT,BPS] [--pick N] IMAGE DEST\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (i + 1 >= argc) return Usage();
    if (!strcmp(argv[i], "--key")) {
      o.key = argv[++i];
    } else if (!strcmp(argv[i], "--geometry")) {
      if (!ParseGeometry(argv[++i], &o)) return Usage();
    } else if (!strcmp(argv[i], "--pick")) {
      uint32_t n;
      if (!ParseU32(argv[++i], &n)) return Usage();
      o.pick = int(n);
    } else {
      return Usage();
    }
  }
  if (argc - i != 2) return Usage();
  o.image = argv[i];
  o.dest = argv[i + 1];
  // As the program does: the time zone is looked up once for the whole walk.
  PinLocalTimeZone();

  ImageHandle* image = ImageNew();
  if (!image) {
    fprintf(stderr, "error %d\n", ERR_NO_MEMORY);
    return 1;
  }
  ImageInit(image);
  OpenRoadQuestions questions = {&o, AskKey, OpenRegistry, OpenBundle, AskGeometry};
  bool wholeDisk = false;
  int rc = OpenImageRoad(image, o.image, &questions, &wholeDisk);
  if (rc != 0) {
    fprintf(stderr, "open failed: error %d\n", rc);
    MemFree(image);
    return 1;
  }

  std::vector<MountedRoot> roots;
  int failureText = 0;
  VolumeList* list = MountVolumes(image, wholeDisk, &roots, &failureText);
  if (!list) {
    fprintf(stderr, "no volume mounted (message %d)\n", failureText);
    ImageCloseOwned(&image);
    return 1;
  }
  for (uint32_t v = 0; v < list->count; ++v) {
    const VolumeEntry& e = list->entries[v];
    printf("volume\t%u\t%s\t%u\t%u\n", v, FsName(e.kind), e.start, e.count);
  }

  int status = 0;
  mkdir(o.dest, 0700);
  for (const MountedRoot& r : roots) {
    rc = LoadDirectoryTree(r.root, Keep, nullptr);
    if (rc != 0) {
      fprintf(stderr, "volume %u: listing failed: error %d\n", r.volumeIndex, rc);
      status = 1;
    }
    if (r.root->IsLoaded()) PrintTree(r.volumeIndex, r.root);
    if (rc != 0) continue;
    FX::FXString dest = FX::FXString(o.dest) + "/" + FX::FXStringVal(FX::FXuint(r.volumeIndex));
    if (mkdir(dest.text(), 0700) != 0 && errno != EEXIST) {
      fprintf(stderr, "cannot create %s\n", dest.text());
      status = 1;
      continue;
    }
    ExtractJobData job = {r.root, r.root->GetEntries(), &dest};
    rc = ExtractEntries(&job, GoOn, nullptr, AnswerYes, nullptr, GoOnFile, nullptr);
    if (rc != 0) {
      fprintf(stderr, "volume %u: extraction failed: error %d\n", r.volumeIndex, rc);
      status = 1;
    }
  }
  fflush(stdout);

  g_subDirectories.clear();
  for (const MountedRoot& r : roots) {
    r.root->Unmount();
    delete r.root;
  }
  FreeVolumeList(list);
  ImageCloseOwned(&image);
  return status;
}
