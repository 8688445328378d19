// Extraction benchmark driver: opens an image the way the program does, loads
// every mounted volume's tree, then extracts each volume through the real
// progress dialog (worker thread, or --gui for the GUI thread) and prints the
// time the extraction took.
//
//   extract_bench_driver [--gui] IMAGE DEST
//
// Output line: "<mode> <seconds> <bytes> <files>". Needs a display (xvfb-run).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/extract_job.h"
#include "app/message_catalog.h"
#include "app/mox_names.h"
#include "app/open_road.h"
#include "app/volume_mount.h"
#include "support/memory.h"

namespace {
std::vector<std::unique_ptr<CMoxDirectory>> g_subDirectories;
void Keep(CMoxDirectory*, int, CMoxDirectory* sub, void*) { g_subDirectories.emplace_back(sub); }

// The files below dir and their bytes; the folders still to count wait on a
// stack of their own, so a tree of any depth counts.
void Count(CMoxDirectory* dir, FX::FXulong* bytes, FX::FXulong* files) {
  std::vector<CMoxDirectory*> pending(1, dir);
  while (!pending.empty()) {
    CMoxEntryArray* entries = pending.back()->GetEntries();
    pending.pop_back();
    for (FX::FXint i = 0; i < entries->no(); ++i) {
      CMoxEntry* e = (*entries)[i].get();
      if (!e->IsVisible()) continue;
      if (e->IsDirectory()) {
        if (e->GetSubDirectory()) pending.push_back(e->GetSubDirectory());
      } else {
        *bytes += e->GetSize();
        ++*files;
      }
    }
  }
}

// The raw-geometry dialog's preset values, taken as they stand (an image without
// a known format, such as a partitioned disk made with mke2fs and sfdisk).
bool AcceptGeometry(void*, uint32_t*, ImageGeometry*) { return true; }

// Every catalogue text is its own number; only the dialog's title and button show.
void LoadPlainCatalog() {
  std::string texts;
  for (int n = 0; n < 50; ++n) texts += (n == 28 ? std::string("Cancel") : "text " + std::to_string(n)) + "\n";
  g_messageCatalog.LoadText(texts.data(), uint32_t(texts.size()));
}
}  // namespace

int main(int argc, char** argv) {
  bool inGui = false;
  int i = 1;
  if (i < argc && !strcmp(argv[i], "--gui")) {
    inGui = true;
    ++i;
  }
  if (argc - i != 2) {
    fprintf(stderr, "usage: extract_bench_driver [--gui] IMAGE DEST\n");
    return 2;
  }
  const char* imagePath = argv[i];
  const char* destPath = argv[i + 1];
  // As the program does: the time zone is looked up once for the whole run.
  PinLocalTimeZone();

  FX::FXApp app("MOXBENCH", "oyvo");
  app.init(argc, argv);
  FX::FXMainWindow* owner = new FX::FXMainWindow(&app, "bench", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 400, 300);
  app.create();
  owner->show(FX::PLACEMENT_SCREEN);
  LoadPlainCatalog();

  ImageHandle* image = ImageNew();
  if (!image) return 1;
  ImageInit(image);
  OpenRoadQuestions questions = {nullptr, nullptr, nullptr, nullptr, AcceptGeometry};
  bool wholeDisk = false;
  int rc = OpenImageRoad(image, imagePath, &questions, &wholeDisk);
  if (rc != 0) {
    fprintf(stderr, "open failed: error %d\n", rc);
    return 1;
  }
  std::vector<MountedRoot> roots;
  int failureText = 0;
  VolumeList* list = MountVolumes(image, wholeDisk, &roots, &failureText);
  if (!list) {
    fprintf(stderr, "no volume mounted (message %d)\n", failureText);
    return 1;
  }

  int status = 0;
  double seconds = 0;
  FX::FXulong bytes = 0, files = 0;
  mkdir(destPath, 0700);
  for (const MountedRoot& r : roots) {
    rc = LoadDirectoryTree(r.root, Keep, nullptr);
    if (rc != 0) {
      fprintf(stderr, "volume %u: listing failed: error %d\n", r.volumeIndex, rc);
      status = 1;
      continue;
    }
    Count(r.root, &bytes, &files);
    FX::FXString dest = FX::FXString(destPath) + "/" + FX::FXStringVal(FX::FXuint(r.volumeIndex));
    mkdir(dest.text(), 0700);
    auto start = std::chrono::steady_clock::now();
    rc = r.root->Extract(r.root->GetEntries(), owner, &dest, inGui);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
      fprintf(stderr, "volume %u: extraction failed: error %d\n", r.volumeIndex, rc);
      status = 1;
    }
  }
  printf("%s %.3f %llu %llu\n", inGui ? "gui" : "worker", seconds, (unsigned long long)bytes,
         (unsigned long long)files);
  fflush(stdout);

  g_subDirectories.clear();
  for (const MountedRoot& r : roots) {
    r.root->Unmount();
    delete r.root;
  }
  FreeVolumeList(list);
  ImageClose(image);
  MemFree(image);
  return status;
}
