// Extraction through the real model and the real dialog: a FAT image made with
// mtools, opened, mounted and loaded the way the program does, extracted on the
// worker thread and in the GUI thread; both give the source's files, and ask the
// same questions with the same result when everything exists already.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/extract_dialog.h"
#include "app/open_road.h"
#include "app/volume_mount.h"
#include "gui_harness.h"
#include "image/error_code.h"
#include "support/memory.h"

namespace {
// One opened, mounted and fully loaded FAT image.
class LoadedImage {
 public:
  explicit LoadedImage(const std::string& path) {
    image_ = ImageNew();
    if (!image_) return;
    ImageInit(image_);
    OpenRoadQuestions questions = {nullptr, nullptr, nullptr, nullptr, nullptr};
    bool wholeDisk = false;
    if (OpenImageRoad(image_, path.c_str(), &questions, &wholeDisk) != 0) return;
    int failureText = 0;
    list_ = MountVolumes(image_, wholeDisk, &roots_, &failureText);
    if (!list_ || roots_.size() != 1) return;
    if (LoadDirectoryTree(roots_[0].root, Keep, this) != 0) return;
    root_ = roots_[0].root;
  }
  ~LoadedImage() {
    kept_.clear();
    for (const MountedRoot& r : roots_) {
      r.root->Unmount();
      delete r.root;
    }
    if (list_) FreeVolumeList(list_);
    if (image_) {
      ImageClose(image_);
      MemFree(image_);
    }
  }
  CMoxDirectory* Root() const { return root_; }

 private:
  static void Keep(CMoxDirectory*, int, CMoxDirectory* sub, void* self) {
    static_cast<LoadedImage*>(self)->kept_.emplace_back(sub);
  }
  ImageHandle* image_ = nullptr;
  VolumeList* list_ = nullptr;
  std::vector<MountedRoot> roots_;
  std::vector<std::unique_ptr<CMoxDirectory>> kept_;
  CMoxDirectory* root_ = nullptr;
};

// A small tree (mixed-case names, so each has a long name): files below, at and above one 4096-byte piece, an empty file,
// long mixed-case names and two levels of folders.
std::string MakeFatImage(const std::string& base) {
  std::string src = base + "/src", img = base + "/model.img";
  EXPECT_EQ(Shell("mkdir -p '" + src + "/Sub Folder/Deeper' && cd '" + src +
                  "' && head -c 300000 /dev/urandom > Big.bin && head -c 4096 /dev/urandom > Exactly4096.dat && "
                  "echo hello > README.TXT && : > Empty && head -c 10000 /dev/urandom > 'Sub Folder/Ten.bin' && "
                  "echo deep > 'Sub Folder/Deeper/Note.txt'"),
            0);
  EXPECT_EQ(Shell("export MTOOLS_SKIP_CHECK=1 && mformat -C -i '" + img + "' -f 1440 :: && cd '" + src +
                  "' && mcopy -s -i '" + img + "' Big.bin Exactly4096.dat README.TXT Empty 'Sub Folder' ::"),
            0);
  return img;
}

int Extract(CMoxDirectory* root, const std::string& dest, bool inGui) {
  FX::FXString d(dest.c_str());
  Watchdog watchdog(60000);
  int rc = root->Extract(root->GetEntries(), Gui()->owner, &d, inGui);
  EXPECT_FALSE(watchdog.Fired());
  return rc;
}
}  // namespace

TEST(ExtractThroughTheModel, WorkerAndGuiThreadGiveTheSameFilesQuestionsAndResult) {
  REQUIRE_GUI();
  if (Shell("command -v mformat >/dev/null && command -v mcopy >/dev/null") != 0)
    GTEST_SKIP() << "mtools not installed";
  std::string base = ScratchFolder("model");
  std::string img = MakeFatImage(base);
  LoadedImage loaded(img);
  ASSERT_NE(loaded.Root(), nullptr);

  std::string worker = base + "/worker", gui = base + "/gui";
  ASSERT_EQ(Shell("mkdir '" + worker + "' '" + gui + "'"), 0);
  EXPECT_EQ(Extract(loaded.Root(), worker, false), 0);
  EXPECT_EQ(Extract(loaded.Root(), gui, true), 0);
  EXPECT_EQ(Shell("diff -r '" + base + "/src' '" + worker + "'"), 0);
  EXPECT_EQ(Shell("diff -r '" + base + "/src' '" + gui + "'"), 0);
  EXPECT_EQ(Shell("test \"$(stat -c %a '" + worker + "/Big.bin' '" + gui + "/Sub Folder')\" = \"600\n700\""), 0);

  // Again into the filled folders: overwrite the first file, keep the second,
  // cancel at the third question.
  std::vector<std::vector<BoxRobot::Seen>> boxes;
  std::vector<int> results;
  for (const std::string& dest : {worker, gui}) {
    BoxRobot robot;
    robot.Queue({FX::FXMessageBox::ID_CLICKED_YES, FX::FXMessageBox::ID_CLICKED_NO,
                 FX::FXMessageBox::ID_CLICKED_CANCEL});
    results.push_back(Extract(loaded.Root(), dest, dest == gui));
    boxes.push_back(robot.Boxes());
  }
  EXPECT_EQ(results, (std::vector<int>{RESULT_CANCELLED, RESULT_CANCELLED}));
  ASSERT_EQ(boxes[0].size(), 3u);
  ASSERT_EQ(boxes[1].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(boxes[0][i].caption, CatalogTextOf(2));
    EXPECT_EQ(boxes[0][i].text.substr(0, 4), "Q40 ");
    // The same file asked about in each mode, under its own destination.
    EXPECT_EQ(boxes[0][i].text.substr(4 + worker.size()), boxes[1][i].text.substr(4 + gui.size()));
  }
  EXPECT_EQ(Shell("diff -r '" + worker + "' '" + gui + "'"), 0);
  EXPECT_EQ(Shell("diff -r '" + base + "/src' '" + worker + "'"), 0);
}

TEST(ExtractThroughTheModel, UnwritableDestinationFailsAtTheFirstEntry) {
  REQUIRE_GUI();
  if (Shell("command -v mformat >/dev/null && command -v mcopy >/dev/null") != 0)
    GTEST_SKIP() << "mtools not installed";
  std::string base = ScratchFolder("unwritable");
  LoadedImage loaded(MakeFatImage(base));
  ASSERT_NE(loaded.Root(), nullptr);
  for (bool inGui : {false, true}) {
    int rc = Extract(loaded.Root(), base + "/missing/folder", inGui);
    EXPECT_TRUE(rc == ERR_CREATE_FILE_FAILED || rc == ERR_CREATE_DIR_FAILED) << rc;
  }
}
