// The program's own dialogs with the program's catalogue, at the toolkit's
// default font and after the font command with a 14-point font: every label,
// button and field shows its whole text, and the widgets keep their places on the
// grid, inside the dialog and apart from each other.
#include <fox-1.6/fx.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/about_dialog.h"
#include "app/extract_dialog.h"
#include "app/parallels_snapshot_dialog.h"
#include "app/password_dialog.h"
#include "app/raw_geometry_dialog.h"
#include "app/vbox_disk_dialog.h"
#include "gui_fixture.h"
#include "support/memory.h"

namespace {
const char ELLIPSIS[] = "\xE2\x80\xA6";

// The text a field shows: a password field one mask character per character.
FX::FXString ShownText(FX::FXTextField* field) {
  FX::FXString text = field->getText();
  if (!(field->getTextStyle() & FX::TEXTFIELD_PASSWD)) return text;
  return FX::FXString('*', text.count());
}

// Each label's, button's and field's text fits its box: the text, the frame and
// the padding beside it across, the text and the frame (the text is centred)
// down. Returns how many texts were measured.
int ExpectTextsWhole(FX::FXWindow* dialog) {
  int measured = 0;
  std::vector<FX::FXWindow*> pending(1, dialog);
  while (!pending.empty()) {
    FX::FXWindow* w = pending.back();
    pending.pop_back();
    for (FX::FXWindow* c = w->getFirst(); c; c = c->getNext()) pending.push_back(c);
    FX::FXString text;
    FX::FXFont* font = nullptr;
    FX::FXFrame* frame = nullptr;
    if (w->isMemberOf(FXMETACLASS(FX::FXLabel))) {
      FX::FXLabel* label = static_cast<FX::FXLabel*>(w);
      text = label->getText();
      font = label->getFont();
      frame = label;
    } else if (w->isMemberOf(FXMETACLASS(FX::FXTextField))) {
      FX::FXTextField* field = static_cast<FX::FXTextField*>(w);
      text = ShownText(field);
      font = field->getFont();
      frame = field;
    }
    if (!frame || text.empty()) continue;
    ++measured;
    const FX::FXint border = 2 * frame->getBorderWidth();
    EXPECT_LE(font->getTextWidth(text) + frame->getPadLeft() + frame->getPadRight() + border, frame->getWidth())
        << w->getClassName() << " \"" << text.text() << "\"";
    EXPECT_LE(font->getTextHeight(text) + border, frame->getHeight())
        << w->getClassName() << " \"" << text.text() << "\"";
  }
  return measured;
}

// The widgets of a grid dialog lie inside the dialog and do not overlap.
void ExpectGridKept(FX::FXWindow* dialog) {
  FX::FXWindow* grid = dialog->getFirst();
  ASSERT_NE(nullptr, grid);
  std::vector<FX::FXWindow*> cells;
  for (FX::FXWindow* c = grid->getFirst(); c; c = c->getNext()) cells.push_back(c);
  for (size_t i = 0; i < cells.size(); ++i) {
    FX::FXWindow* a = cells[i];
    EXPECT_LE(a->getX() + a->getWidth(), dialog->getWidth()) << i;
    EXPECT_LE(a->getY() + a->getHeight(), dialog->getHeight()) << i;
    for (size_t j = i + 1; j < cells.size(); ++j) {
      FX::FXWindow* b = cells[j];
      bool apart = a->getX() + a->getWidth() <= b->getX() || b->getX() + b->getWidth() <= a->getX() ||
                   a->getY() + a->getHeight() <= b->getY() || b->getY() + b->getHeight() <= a->getY();
      EXPECT_TRUE(apart) << i << " and " << j;
    }
  }
}

struct Size {
  FX::FXint width, height;
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};
std::ostream& operator<<(std::ostream& out, const Size& s) { return out << s.width << "x" << s.height; }
Size SizeOf(FX::FXWindow* w) { return {w->getWidth(), w->getHeight()}; }

// The parameter is the font size in tenths of a point; 0 keeps the default font.
class DialogTextsTest : public OwnedDialogTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    OwnedDialogTest::SetUp();
    UseProgramCatalogue();
    if (GetParam()) {
      // What the font command does with the size chosen in the font dialog.
      FX::FXFontDesc desc;
      TestAppDefaultFont()->getFontDesc(desc);
      desc.size = FX::FXuint(GetParam());
      FX::FXFont* font = new FX::FXFont(app_, desc);
      font->create();
      SetApplicationFont(app_, font);
    }
  }
  bool DefaultFont() const { return GetParam() == 0; }
};

TEST_P(DialogTextsTest, PasswordDialog) {
  CPasswordDialog dialog(owner_);
  dialog.create();
  std::vector<FX::FXWindow*> fields = FindChildren(&dialog, FXMETACLASS(FX::FXTextField));
  ASSERT_EQ(1u, fields.size());
  static_cast<FX::FXTextField*>(fields[0])->setText("0123456789abcdef");  // the longest password
  EXPECT_EQ(4, ExpectTextsWhole(&dialog));
  ExpectGridKept(&dialog);
  if (DefaultFont()) {
    EXPECT_EQ((Size{200, 99}), SizeOf(&dialog));
  }
}

TEST_P(DialogTextsTest, GeometryDialog) {
  CBetaHardDiskInformationDialog dialog(owner_);
  dialog.create();
  for (FX::FXTextField* field :
       {dialog.offsetField, dialog.sectorCountField, dialog.headsField, dialog.sectorsPerTrackField})
    field->setText("4294967294");  // the widest value a field takes
  dialog.sectorSizeList->setCurrentItem(4);
  EXPECT_EQ(5 + 4 + 1 + 2, ExpectTextsWhole(&dialog));  // labels, fields, the list's choice, OK and Cancel
  ExpectGridKept(&dialog);
  if (DefaultFont()) {
    EXPECT_EQ((Size{320, 208}), SizeOf(&dialog));
  }
}

TEST_P(DialogTextsTest, AboutDialog) {
  CAboutDialog dialog(owner_, nullptr, nullptr);
  dialog.create();
  EXPECT_EQ(4, ExpectTextsWhole(&dialog));
  ExpectGridKept(&dialog);
  // Wider than its 284 pixels: its longest line takes 29 grid units.
  if (DefaultFont()) {
    EXPECT_EQ((Size{428, 131}), SizeOf(&dialog));
  }
}

struct ProgressCheck {
  FX::FXString longName;
  std::string shownLongName;
  std::string shownShortName;
  int measured = 0;
};

// A job that shows a long file name and the counts of a 1 TiB file, measures,
// then shows a short name.
int MeasuringJob(void* data, ProgressCallback, void*, AskCallback, void*, FileProgressCallback fileProgress,
                 void* context) {
  ProgressCheck* check = static_cast<ProgressCheck*>(data);
  CExtractDialog* dialog = static_cast<CExtractDialog*>(context);
  const FX::FXulong tebibyte = FX::FXulong(1) << 40;
  fileProgress(&check->longName, tebibyte, tebibyte, context);
  check->shownLongName = dialog->GetNameLabel()->getText().text();
  check->measured = ExpectTextsWhole(dialog);
  ExpectGridKept(dialog);
  FX::FXString shortName("a.txt");
  fileProgress(&shortName, 0, 5, context);
  check->shownShortName = dialog->GetNameLabel()->getText().text();
  return 0;
}

TEST_P(DialogTextsTest, ExtractionProgressDialog) {
  ProgressCheck check;
  // Two-byte characters: the name is cut between characters.
  for (int i = 0; i < 60; ++i) check.longName += "\xC3\xA9t\xC3\xA9 ";
  check.longName += "end.txt";
  CExtractDialog dialog(owner_, MeasuringJob, &check, true);
  ASSERT_EQ(FX::FXuint(FX::FXDialogBox::ID_ACCEPT), dialog.execute(FX::PLACEMENT_OWNER));
  EXPECT_EQ(3, check.measured);  // name, counts, Cancel
  // The long name ends in an ellipsis after a whole first part of the name.
  const std::string name = check.shownLongName;
  const size_t tail = strlen(ELLIPSIS);
  ASSERT_GT(name.size(), tail);
  EXPECT_EQ(ELLIPSIS, name.substr(name.size() - tail));
  EXPECT_EQ(0, memcmp(name.data(), check.longName.text(), name.size() - tail));
  EXPECT_NE('\xC3', name[name.size() - tail - 1]);  // no half character before it
  EXPECT_EQ("a.txt", check.shownShortName);
  if (DefaultFont()) {
    EXPECT_EQ((Size{320, 131}), SizeOf(&dialog));
  }
}

TEST_P(DialogTextsTest, DiskChooser) {
  VirtualBoxDiskList list;
  InitDiskEntryList(&list);
  VirtualBoxDiskEntry* entry = static_cast<VirtualBoxDiskEntry*>(MemAlloc(sizeof(VirtualBoxDiskEntry)));
  strcpy(entry->path, "/vm/disk.vdi");
  entry->parentIndex = -1;
  AppendDiskEntry(&list, entry);
  {
    CVirtualBoxSelectFileDialog dialog(owner_, &list);
    dialog.create();
    dialog.layout();
    EXPECT_EQ(2, ExpectTextsWhole(&dialog));  // OK and Cancel (the tree's items scroll)
  }
  ClearDiskEntryList(&list);
}

INSTANTIATE_TEST_SUITE_P(Fonts, DialogTextsTest, ::testing::Values(0, 140),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param ? "FourteenPoint" : "DefaultFont";
                         });
}  // namespace
