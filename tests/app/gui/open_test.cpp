// Opening real image files in the main window: detection, the floppy sizes, the
// raw-geometry and password questions, and the error boxes 20, 24 and 25.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/password_dialog.h"
#include "app/raw_geometry_dialog.h"
#include "gui_fixture.h"

namespace {
using Names = std::vector<std::string>;

// Helpers over the main window, window_: the root texts of the tree, the title, and an open that
// is driven by a script.
class OpenTest : public MainWindowTest {
 protected:
  // Each root is one volume. Its label gives the file system, the first sector and the sector
  // count, for example "FAT(0[2880])" for the floppy sample.
  Names Roots() {
    Names roots;
    for (FX::FXTreeItem* i = window_->GetTree()->getFirstItem(); i; i = i->getNext())
      roots.push_back(i->getText().text());
    return roots;
  }
  std::string Title() { return window_->getTitle().text(); }
  // Opens path while script answers the questions; the script must have finished.
  void Open(const std::string& path, ModalScript* script) {
    // The script is started before OpenImage, because the questions OpenImage asks run in modal
    // loops that block until a step ends them.
    script->Start();
    window_->OpenImage(path.c_str());
    EXPECT_TRUE(script->Finished());
  }
};

// A file of the given size (sparse), with optional bytes at offset 0.
std::string MakeFile(const std::string& dir, const char* name, uint64_t size, const std::string& head = "") {
  // WriteFileBytes writes head, then truncate extends the file to size with a hole. A size smaller
  // than head would cut head short.
  std::string path = dir + "/" + name;
  WriteFileBytes(path, head);
  EXPECT_EQ(0, truncate(path.c_str(), off_t(size)));
  return path;
}

// An MBR with one partition of type 0x83 over zeros: nothing recognisable in it.
std::string MbrWithEmptyPartition() {
  // A 512-byte sector. Its first partition entry starts at offset 446.
  std::string sector(512, '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(&sector[446]);
  // Byte 4 of the entry holds the partition type.
  p[4] = 0x83;
  uint32_t start = 2048, count = 8192;
  // The start sector is stored at offset 8 and the sector count at offset 12, in host byte order.
  // The partition covers sectors 2048 to 10239, inside a 20480-sector file.
  memcpy(p + 8, &start, 4);
  memcpy(p + 12, &count, 4);
  // The 0x55 0xAA signature at the end marks the sector as an MBR.
  sector[510] = char(0x55);
  sector[511] = char(0xAA);
  return sector;
}

// The sample is 2880 sectors of 512 bytes, a 1.44 MB floppy, so no geometry question is asked.
TEST_F(OpenTest, AFloppySizedFileOpensAsOneVolume) {
  ModalScript script;
  Open(MOX_SAMPLES_DIR "/sample-fat12.img", &script);
  ASSERT_TRUE(window_->IsImageOpen());
  // There is one root starting at sector 0 with 2880 sectors.
  EXPECT_EQ(Names{"FAT(0[2880])"}, Roots());
  EXPECT_EQ("sample-fat12.img - MOX", Title());
  FX::FXTreeItem* root = window_->GetTree()->getFirstItem();
  window_->GetTree()->selectItem(root, TRUE);
  EXPECT_EQ((Names{"Docs", "Notes.txt", "README.TXT"}), ListNames());
  FX::FXTreeItem* docs = root->getFirst();
  ASSERT_NE(nullptr, docs);
  // The tree is expanded so that Docs gets its child items before they are read.
  window_->GetTree()->expandTree(docs, TRUE);
  EXPECT_EQ(Names{"Guide"}, ChildTexts(docs));
  window_->GetTree()->selectItem(docs->getFirst(), TRUE);
  EXPECT_EQ(Names{"Usage.txt"}, ListNames());
  EXPECT_EQ("Usage.txt\t46\tT7", Row(0));  // numbered catalogue: no grouping, date format "T7"
}

// Selects the root so the list shows its entries, selects every row, then sends command. The
// directory dialog is answered with dest.
void ExtractAllRows(CMoxMain* window, FX::FXSelector command, const std::string& dest) {
  FX::FXTreeItem* root = window->GetTree()->getFirstItem();
  window->GetTree()->selectItem(root, TRUE);
  CMoxList* list = window->GetList();
  for (int i = 0; i < list->getNumItems(); ++i) list->selectItem(i);
  ModalScript script;
  // Capturing dest by reference holds, because the step runs inside this function's RunEventsUntil
  // or inside the command's own modal loop.
  script.Then(WhenModal(FXMETACLASS(FX::FXDirDialog), [&](FX::FXWindow* w) {
    static_cast<FX::FXDirDialog*>(w)->setDirectory(dest.c_str());
    w->handle(w, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
  })).Start();
  window->handle(window, FXSEL(FX::SEL_COMMAND, command), nullptr);
  // The worker-thread command returns before extraction ends. The wait therefore needs both the
  // finished script and no modal window left, within 10 s.
  EXPECT_TRUE(RunEventsUntil([&] { return script.Finished() && !TestApp()->getModalWindow(); }, 10000));
}

// Checks file contents and that extracted files get mode 0600 and folders 0700.
void ExpectSampleFiles(const std::string& dest) {
  EXPECT_EQ("Select files or folders, then choose Extract.\n", ReadFileBytes(dest + "/Docs/Guide/Usage.txt"));
  EXPECT_EQ("Long names are stored beside an 8.3 short name.\n", ReadFileBytes(dest + "/Notes.txt"));
  EXPECT_EQ(318u, ReadFileBytes(dest + "/README.TXT").size());
  struct stat st;
  ASSERT_EQ(0, stat((dest + "/Notes.txt").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((dest + "/Docs").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(OpenTest, ExtractFromTheSampleInTheGuiThread) {
  ModalScript open;
  Open(MOX_SAMPLES_DIR "/sample-fat12.img", &open);
  std::string dest = ScratchDir("extract_sample_gui");
  // The GUI-thread and worker-thread commands must produce the same files.
  ExtractAllRows(window_, CMoxMain::ID_EXTRACT_IN_GUI_THREAD, dest);
  ExpectSampleFiles(dest);
}

TEST_F(OpenTest, ExtractFromTheSampleOnTheWorkerThread) {
  ModalScript open;
  Open(MOX_SAMPLES_DIR "/sample-fat12.img", &open);
  std::string dest = ScratchDir("extract_sample_worker");
  ExtractAllRows(window_, CMoxMain::ID_EXTRACT, dest);
  ExpectSampleFiles(dest);
}

TEST_F(OpenTest, AMissingFileReportsText20WithoutOtherQuestions) {
  ModalRecord box;
  ModalScript script;
  script.Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK));
  // If any other question appeared before the box, the step would not take it. After 5 s the
  // script would fail the test and escape that window.
  Open(ScratchDir("missing") + "/no-such.img", &script);
  EXPECT_EQ("T19", box.title);
  EXPECT_EQ("T20", box.text);
  EXPECT_FALSE(window_->IsImageOpen());
  EXPECT_EQ("MOX", Title());
}

TEST_F(OpenTest, TenMegabytesOfUnknownSizeAskForGeometryThenReportText24WithoutAnMbr) {
  // 10485760 bytes is 10 MiB, or 20480 sectors of 512. This matches no floppy size, so the
  // geometry dialog is asked.
  std::string path = MakeFile(ScratchDir("raw10m"), "disk.bin", 10485760);
  std::vector<std::string> shown;
  ModalRecord box;
  ModalScript script;
  script.Then(AcceptGeometry(&shown)).Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK));
  Open(path, &script);
  // 20480 is the file size divided by 512.
  EXPECT_EQ((Names{"0", "20480", "16", "63", "512"}), shown);
  // All bytes are zero, so after the geometry there is no partition map, and text 24 is reported.
  EXPECT_EQ("T24", box.text);
  EXPECT_FALSE(window_->IsImageOpen());
  EXPECT_EQ(0, window_->GetTree()->getNumItems());
}

TEST_F(OpenTest, AnMbrWithoutARecognisedFileSystemReportsText25) {
  // The MBR is written at offset 0, so the partition map is found. Its partition holds only zeros,
  // which gives text 25.
  std::string path = MakeFile(ScratchDir("mbr_empty"), "disk.bin", 10485760, MbrWithEmptyPartition());
  ModalRecord box;
  ModalScript script;
  script.Then(AcceptGeometry(nullptr)).Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK));
  Open(path, &script);
  EXPECT_EQ("T25", box.text);
  EXPECT_FALSE(window_->IsImageOpen());
}

// A file system that fills its image, with no partition map (here a fresh ext2
// volume of 8228 sectors), opens as one volume through the raw-geometry road.
TEST_F(OpenTest, AFileSystemWithoutAPartitionMapOpensAsOneVolume) {
  std::string path = ScratchDir("bare_ext2") + "/ext2.img";
  // mke2fs -F must create a fresh image.
  unlink(path.c_str());
  // 4114 blocks of 1024 bytes make 8228 sectors of 512. /usr/sbin and /sbin are added because
  // mke2fs often lives there.
  std::string command = "PATH=\"$PATH:/usr/sbin:/sbin\" mke2fs -q -F -t ext2 -b 1024 '" + path + "' 4114";
  // The test is skipped, not failed, when mke2fs cannot run.
  if (system(command.c_str()) != 0) GTEST_SKIP() << "mke2fs not available";
  ModalScript script;
  // A bare ext2 image is not a floppy size, so the geometry question comes first.
  script.Then(AcceptGeometry(nullptr));
  Open(path, &script);
  ASSERT_TRUE(window_->IsImageOpen());
  EXPECT_EQ(Names{"EXT2(0[8228])"}, Roots());
  window_->GetTree()->selectItem(window_->GetTree()->getFirstItem(), TRUE);
  EXPECT_EQ(Names{"lost+found"}, ListNames());
}

TEST_F(OpenTest, CancellingTheGeometryDialogReportsNothingAndLeavesNothingOpen) {
  ModalScript first;
  // Opening the sample first lets the checks below show that the first image was closed.
  Open(MOX_SAMPLES_DIR "/sample-fat12.img", &first);
  ASSERT_TRUE(window_->IsImageOpen());
  std::string path = MakeFile(ScratchDir("raw_cancel"), "disk.bin", 10485760);
  ModalScript script;
  // There is no message box step, so any box after the cancel would count as an unexpected window
  // and fail the test.
  script.Then(WhenModal(FXMETACLASS(CBetaHardDiskInformationDialog), [](FX::FXWindow* w) { PressEscape(w); }));
  Open(path, &script);
  EXPECT_FALSE(window_->IsImageOpen());
  EXPECT_EQ(0, window_->GetTree()->getNumItems());
}

TEST_F(OpenTest, AFileOfTwoTebibytesShowsTheSectorCountClamped) {
  std::string dir = ScratchDir("raw2t");
  std::string path = dir + "/huge.bin";
  WriteFileBytes(path, "");
  // 2 << 40 bytes is 2 TiB, which is 2^32 sectors of 512. The test is skipped where the file
  // system cannot hold such a sparse file.
  if (truncate(path.c_str(), off_t(2ULL << 40)) != 0) GTEST_SKIP() << "no sparse 2 TiB file here";
  std::vector<std::string> shown;
  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(CBetaHardDiskInformationDialog), [&](FX::FXWindow* w) {
    shown = {static_cast<CBetaHardDiskInformationDialog*>(w)->sectorCountField->getText().text()};
    PressEscape(w);
  }));
  Open(path, &script);
  // 2^32 sectors do not fit in 32 bits, so the field shows 4294967295, the largest 32-bit value.
  EXPECT_EQ(Names{"4294967295"}, shown);
  // The file is removed at once so that the large sparse file does not stay behind.
  unlink(path.c_str());
}

// A container that detection refuses is reported (text 20), never offered as a
// raw disk: disks of 2^32 sectors or more, and a VHD whose footer checksum is
// wrong. The images are made by qemu-img (sparse: tiny on disk).
TEST_F(OpenTest, ARefusedContainerReportsText20InsteadOfAskingForAGeometry) {
  // The 3T images have 3 × 2^31 sectors, more than 2^32. The VHD cases are refused for their
  // damaged checksum instead.
  std::string dir = ScratchDir("refused_containers");
  const struct {
    const char* name;
    const char* create;    // qemu-img create arguments before the path
    const char* size;
    bool damageChecksum;   // add 1 to the checksum of the footer at the end
  } cases[] = {
      {"big.vmdk", "-f vmdk", "3T", false},
      {"big.vdi", "-f vdi", "3T", false},
      {"dynamic.vhd", "-f vpc -o subformat=dynamic", "64M", true},
      {"fixed.vhd", "-f vpc -o subformat=fixed", "8M", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name;
    std::string command = std::string("qemu-img create -q ") + c.create + " '" + path + "' " + c.size;
    // A missing qemu-img fails the test here instead of skipping it.
    ASSERT_EQ(0, system(command.c_str())) << command;
    if (c.damageChecksum) {
      std::string bytes = ReadFileBytes(path);
      ASSERT_GE(bytes.size(), 512u);
      // This changes byte 67 of the last 512 bytes, inside the footer's checksum.
      bytes[bytes.size() - 512 + 67] = char(bytes[bytes.size() - 512 + 67] + 1);
      WriteFileBytes(path, bytes);
    }
    ModalRecord box;
    ModalScript script;  // a geometry dialog would be an unexpected window
    script.Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK));
    // An OK on the box ends the single step. A geometry dialog would wait 5 s, then be escaped
    // with a failure.
    Open(path, &script);
    EXPECT_EQ("T20", box.text);
    EXPECT_FALSE(window_->IsImageOpen());
    // Each image is removed before the next one is made.
    unlink(path.c_str());
  }
}

// Unpacks a fixture with xz into its own scratch folder. An empty return means it failed, and the
// caller then skips.
std::string DecompressFixture(const std::string& name) {
  std::string dir = ScratchDir("fixture_" + name);
  std::string out = dir + "/" + name;
  // -k keeps the source and -c writes to the redirected output.
  std::string command = "xz -dkc '" MOX_FIXTURES_DIR "/containers/" + name + ".xz' > '" + out + "'";
  if (system(command.c_str()) != 0) return "";
  return out;
}

// Fills the first text field of the password dialog and presses its OK.
ModalScript::Step TypePassword(const std::string& password) {
  return WhenModal(FXMETACLASS(CPasswordDialog), [password](FX::FXWindow* w) {
    // FindChildren goes depth first, first child first, so index 0 is the field met first in that
    // order.
    FX::FXTextField* field = static_cast<FX::FXTextField*>(FindChildren(w, FXMETACLASS(FX::FXTextField))[0]);
    field->setText(password.c_str());
    w->handle(w, FXSEL(FX::SEL_COMMAND, CPasswordDialog::ID_OK_BUTTON), nullptr);
  });
}

TEST_F(OpenTest, AnEncryptedImageAsksForThePassword) {
  std::string path = DecompressFixture("qcow-aes.qcow");
  if (path.empty()) GTEST_SKIP() << "qcow-aes fixture not available";
  ImageHandle probe;
  ImageInit(&probe);
  // The image layer is asked directly first, so the test only runs where it reports
  // ERR_KEY_REQUIRED for this file.
  if (ImageOpen(&probe, path.c_str(), true) != ERR_KEY_REQUIRED) {
    ImageClose(&probe);
    GTEST_SKIP() << "this build's image layer does not ask for the QCOW key";
  }
  // Wrong password: the image cannot be used (AES QCOW has no key check, so the
  // failure shows as an open that fails or a disk without partitions); nothing open.
  ModalRecord box;
  ModalScript wrong;
  wrong.Then(TypePassword("not-the-password")).Then(AnswerMessageBox(&box, FX::FXMessageBox::ID_CLICKED_OK));
  Open(path, &wrong);
  // Either text is accepted, because a wrong AES key can show as a failed open or as a disk
  // without partitions.
  EXPECT_TRUE(box.text == "T20" || box.text == "T24") << box.text;
  EXPECT_FALSE(window_->IsImageOpen());
  // Cancelled: nothing reported.
  ModalScript cancelled;
  // Closing the dialog from its frame cancels it. With no message box step, a box would be an
  // unexpected window.
  cancelled.Then(WhenModal(FXMETACLASS(CPasswordDialog), [](FX::FXWindow* w) { CloseFromFrame(w); }));
  Open(path, &cancelled);
  EXPECT_FALSE(window_->IsImageOpen());
  // The right one opens the disk through its partition map.
  ModalScript right;
  right.Then(TypePassword("Fixture-pw-1"));
  Open(path, &right);
  ASSERT_TRUE(window_->IsImageOpen());
  Names roots = Roots();
  ASSERT_FALSE(roots.empty());
  // The first root is a partition starting at sector 2048.
  EXPECT_EQ("FAT(2048[24576])", roots[0]);
  EXPECT_EQ("qcow-aes.qcow - MOX", Title());
}

TEST_F(OpenTest, TheOpenCommandUsesTheFileDialog) {
  std::string title, patterns;
  ModalScript script;
  script.Then(WhenModal(FXMETACLASS(FX::FXFileDialog), [&](FX::FXWindow* w) {
    FX::FXFileDialog* d = static_cast<FX::FXFileDialog*>(w);
    title = d->getTitle().text();
    patterns = d->getPatternList().text();
    d->setFilename(MOX_SAMPLES_DIR "/sample-fat12.img");
    d->handle(d, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
  })).Start();
  // ID_OPEN shows the file dialog. Accepting it with the sample path goes on into the same open
  // path as OpenImage.
  window_->handle(window_, FXSEL(FX::SEL_COMMAND, CMoxMain::ID_OPEN), nullptr);
  EXPECT_TRUE(script.Finished());
  // Title and pattern list come from catalogue ids 17 and 18.
  EXPECT_EQ("T17", title);
  EXPECT_EQ("T18", patterns);
  EXPECT_EQ(Names{"FAT(0[2880])"}, Roots());
  EXPECT_EQ("sample-fat12.img - MOX", Title());
}

TEST_F(OpenTest, OpeningAnotherImageClosesTheFirstEvenWhenTheSecondFails) {
  ModalScript first;
  Open(MOX_SAMPLES_DIR "/sample-fat12.img", &first);
  window_->GetTree()->selectItem(window_->GetTree()->getFirstItem(), TRUE);
  ASSERT_GT(window_->GetList()->getNumItems(), 0);
  ModalScript second;
  // A null record only presses OK, without reading the box.
  second.Then(AnswerMessageBox(nullptr, FX::FXMessageBox::ID_CLICKED_OK));
  Open("/nonexistent/disk.img", &second);
  EXPECT_FALSE(window_->IsImageOpen());
  // Tree, list and title are cleared even though the second open failed.
  EXPECT_EQ(0, window_->GetTree()->getNumItems());
  EXPECT_EQ(0, window_->GetList()->getNumItems());
  EXPECT_EQ("MOX", Title());
}
}  // namespace
