// The list's date column and its date order on volumes that the file systems'
// own tools wrote (tests/data/late_dates): dates past 2038-01-19 03:14:07 UTC
// on every file system that stores them, FAT wall-clock times, summer ones
// included, shown as stored in a zone with daylight-saving time, and exFAT
// times with their UTC offset, shown in that zone's time.
#include <string>
#include <vector>

#include "tests/common/fixture.h"
#include "gui_fixture.h"
#include "tests/common/zone_scope.h"

namespace {
using Names = std::vector<std::string>;

struct DatedFile {
  const char* image;  // tests/data/late_dates/IMAGE.img.xz
  const char* name;
  const char* date;  // the catalogue's format, "%Y-%m-%d %H:%M"
};

class FileTimesTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    UseProgramCatalogue();
    delete window_;
    window_ = new CMoxMain(app_);
    window_->create();
  }
  // Opens the image as a raw disk with the geometry dialog's defaults (each
  // volume fills its image) and lists the volume's root.
  void OpenAndList(const std::string& image) {
    std::string path = TestDataImagePath("late_dates/" + image);
    ASSERT_FALSE(path.empty()) << image;
    ModalScript script;
    script.Then(AcceptGeometry(nullptr));
    script.Start();
    window_->OpenImage(path.c_str());
    EXPECT_TRUE(script.Finished()) << image;
    ASSERT_TRUE(window_->IsImageOpen()) << image;
    FX::FXTreeItem* root = window_->GetTree()->getFirstItem();
    ASSERT_NE(nullptr, root) << image;
    window_->GetTree()->selectItem(root, TRUE);
  }
  // The date text of the row named `name`; empty when there is none.
  std::string DateOf(const std::string& name) {
    for (int i = 0; i < window_->GetList()->getNumItems(); ++i) {
      std::string row = Row(i);
      if (row.compare(0, name.size() + 1, name + "\t") == 0) return row.substr(row.rfind('\t') + 1);
    }
    return "";
  }
  void SortByDate() {
    CMoxList* list = window_->GetList();
    list->handle(list->getHeader(), FXSEL(FX::SEL_COMMAND, FX::FXIconList::ID_HEADER_CHANGE),
                 reinterpret_cast<void*>(FX::FXival(2)));
  }
  void ExpectDates(const std::vector<DatedFile>& files) {
    for (const DatedFile& f : files) {
      SCOPED_TRACE(std::string(f.image) + " " + f.name);
      OpenAndList(f.image);
      EXPECT_EQ(f.date, DateOf(f.name));
    }
  }
};

TEST_F(FileTimesTest, DatesPast2038OnEveryFileSystem) {
  ExpectDates({
      {"fat16-late", "summer-2038.txt", "2038-07-01 12:00"},
      {"fat16-late", "last-2107.txt", "2107-12-31 23:59"},
      {"exfat-late", "summer-2038.txt", "2038-07-01 12:00"},
      {"exfat-late", "last-2107.txt", "2107-12-31 23:59"},
      {"ext4-late", "late-2040.txt", "2040-06-01 12:00"},
      {"ext4-late", "ordinary-2021.txt", "2021-07-01 12:00"},
      {"ntfs-late", "late-2040.txt", "2040-06-01 12:00"},
      {"ntfs-late", "ordinary-2021.txt", "2021-07-01 12:00"},
      {"hfsplus-late", "late-2039.txt", "2039-06-01 12:00"},
      {"hfsplus-late", "ordinary-2021.txt", "2021-07-01 12:00"},
  });
}

TEST_F(FileTimesTest, SortingByDatePutsTheLateDatesLast) {
  OpenAndList("fat16-late");
  SortByDate();
  EXPECT_EQ((Names{"winter-2021.txt", "summer-2021.txt", "summer-2038.txt", "last-2107.txt"}), ListNames());
  SortByDate();
  EXPECT_EQ((Names{"last-2107.txt", "summer-2038.txt", "summer-2021.txt", "winter-2021.txt"}), ListNames());
  OpenAndList("ext4-late");
  SortByDate();
  // Folders first: lost+found, which mke2fs made.
  EXPECT_EQ((Names{"lost+found", "ordinary-2021.txt", "late-2040.txt"}), ListNames());
}

// FAT keeps the writer's wall-clock time: in Berlin a file written at noon in
// summer or in winter shows noon. exFAT's stamps here carry a valid UTC offset
// of +0:00, so they are noon UTC and show in Berlin's summer or winter time.
TEST_F(FileTimesTest, WallClockAndUtcTimesInBerlin) {
  ZoneScope zone;
  zone.Set("Europe/Berlin");
  ExpectDates({
      {"fat16-late", "summer-2021.txt", "2021-07-01 12:00"},
      {"fat16-late", "winter-2021.txt", "2021-01-15 12:00"},
      {"fat16-late", "summer-2038.txt", "2038-07-01 12:00"},
      {"fat16-late", "last-2107.txt", "2107-12-31 23:59"},
      {"exfat-late", "summer-2021.txt", "2021-07-01 14:00"},
      {"exfat-late", "winter-2021.txt", "2021-01-15 13:00"},
      {"exfat-late", "summer-2038.txt", "2038-07-01 14:00"},
      {"exfat-late", "last-2107.txt", "2108-01-01 00:59"},
  });
}

}  // namespace
