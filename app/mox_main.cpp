/*
 * Builds and runs the main window. It has a menu bar with three panes, a status bar, and a
 * splitter holding the directory tree and the detailed file list, all wired to CMoxMain's handlers
 * by the message map. The constructor makes the widgets and icons, create realises them and opens
 * the start-up path, and the destructor closes the image before freeing panes, icons and the error
 * signal. A font change saves and installs the font, then stops the loop with RESTART_EXIT_CODE,
 * and RunMainWindowLoop answers that by rebuilding the window.
 */
#include "app/mox_main.h"

#include "app/icons.h"
#include "app/message_catalog.h"

FXDEFMAP(CMoxMain) CMoxMainMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, CMoxMain::ID_OPEN, CMoxMain::OnCmdOpen),
    FXMAPFUNC(FX::SEL_COMMAND, CMoxMain::ID_CLOSE, CMoxMain::OnCmdClose),
    FXMAPFUNC(FX::SEL_COMMAND, CMoxMain::ID_EXTRACT, CMoxMain::OnCmdExtract),
    FXMAPFUNC(FX::SEL_COMMAND, CMoxMain::ID_EXTRACT_IN_GUI_THREAD, CMoxMain::OnCmdExtractInGuiThread),
    FXMAPFUNC(FX::SEL_COMMAND, CMoxMain::ID_SORT_TREE, CMoxMain::OnCmdSortTree),
    FXMAPFUNC(FX::SEL_COMMAND, CMoxMain::ID_FONT, CMoxMain::OnCmdFont),
    FXMAPFUNC(FX::SEL_SELECTED, CMoxMain::ID_TREE, CMoxMain::OnTreeSelected),
    FXMAPFUNC(FX::SEL_EXPANDED, CMoxMain::ID_TREE, CMoxMain::OnTreeExpanded),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONRELEASE, CMoxMain::ID_LIST, CMoxMain::OnListRightRelease),
    FXMAPFUNC(SEL_HEADER_UPDATE, CMoxMain::ID_LIST, CMoxMain::OnUpdListHeader),
    FXMAPFUNC(SEL_HEADER_COMMAND, CMoxMain::ID_LIST, CMoxMain::OnCmdListHeader),
    FXMAPFUNC(FX::SEL_CLOSE, 0, CMoxMain::OnClose),
    FXMAPFUNC(FX::SEL_IO_READ, CMoxMain::ID_ERROR_SIGNAL, CMoxMain::OnSignalError),
};
FXIMPLEMENT(CMoxMain, FX::FXMainWindow, CMoxMainMap, ARRAYNUMBER(CMoxMainMap))

static_assert(CMoxMain::ID_OPEN == 61 && CMoxMain::ID_ERROR_SIGNAL == 69, "main window identifiers");

namespace {
// Icons loaded from ICON_GIF. GetIcon takes 1-based numbers, so ICON_WINDOW 2 is icons_[1].
const int ICON_COUNT = 10;
const int ICON_MINI_WINDOW = 1;
const int ICON_WINDOW = 2;
}  // namespace

// For the meta-class factory. Every pointer starts null, so the destructor's loops delete nothing
// and its tree_ && list_ check skips ClearViews.
CMoxMain::CMoxMain()
    : menuBar_(nullptr),
      menuPanes_(),
      statusBar_(nullptr),
      splitter_(nullptr),
      tree_(nullptr),
      list_(nullptr),
      icons_(),
      groupSize_(0),
      image_(nullptr),
      volumes_(nullptr),
      sortMode_(SORT_NAME_ASC),
      errorSignal_(nullptr) {}

CMoxMain::CMoxMain(FX::FXApp* app)
    : FX::FXMainWindow(app, "MOX", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 720, 440, 0, 0, 0, 0, 0, 0),
      groupSize_(0),
      image_(nullptr),
      volumes_(nullptr),
      sortMode_(SORT_NAME_ASC),
      errorSignal_(nullptr) {
  // Lets another thread post to ID_ERROR_SIGNAL; the post arrives as SEL_IO_READ and goes to
  // OnSignalError.
  errorSignal_ = new FX::FXGUISignal(app, this, ID_ERROR_SIGNAL, nullptr);

  menuBar_ = new FX::FXMenuBar(this, FX::LAYOUT_FILL_X, 0, 0, 0, 0, 3, 3, 2, 2, 4, 4);
  // The panes belong to the window rather than the menu bar, so the destructor deletes them
  // itself.
  for (int i = 0; i < 3; ++i) menuPanes_[i] = new FX::FXMenuPane(this);
  new FX::FXMenuTitle(menuBar_, CatalogText(8), nullptr, menuPanes_[0]);
  new FX::FXMenuCommand(menuPanes_[0], CatalogText(9), nullptr, this, ID_OPEN);
  new FX::FXMenuCommand(menuPanes_[0], CatalogText(10), nullptr, this, ID_CLOSE);
  new FX::FXMenuSeparator(menuPanes_[0]);
  new FX::FXMenuCommand(menuPanes_[0], CatalogText(11), nullptr, app, FX::FXApp::ID_QUIT);
  new FX::FXMenuTitle(menuBar_, CatalogText(12), nullptr, menuPanes_[1]);
  new FX::FXMenuCommand(menuPanes_[1], CatalogText(13), nullptr, this, ID_EXTRACT);
  new FX::FXMenuCommand(menuPanes_[1], CatalogText(14), nullptr, this, ID_EXTRACT_IN_GUI_THREAD);
  new FX::FXMenuTitle(menuBar_, CatalogText(15), nullptr, menuPanes_[2]);
  new FX::FXMenuCommand(menuPanes_[2], CatalogText(16), nullptr, this, ID_SORT_TREE);
  new FX::FXMenuCommand(menuPanes_[2], "FONT(&F)", nullptr, this, ID_FONT);

  statusBar_ = new FX::FXStatusBar(this, FX::STATUSBAR_WITH_DRAGCORNER | FX::LAYOUT_SIDE_BOTTOM | FX::LAYOUT_FILL_X,
                                   0, 0, 0, 0, 3, 3, 2, 2, 4, 0);
  splitter_ = new FX::FXSplitter(this, FX::SPLITTER_TRACKING | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);

  const FX::FXuint paneOptions = FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y;
  FX::FXVerticalFrame* left = new FX::FXVerticalFrame(splitter_, paneOptions, 0, 0, 220, 0, 0, 0, 0, 0, 4, 4);
  tree_ = new FX::FXTreeList(left, this, ID_TREE,
                             FX::TREELIST_SINGLESELECT | FX::TREELIST_SHOWS_LINES | FX::TREELIST_SHOWS_BOXES |
                                 FX::TREELIST_ROOT_BOXES | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL_X |
                                 FX::LAYOUT_FILL_Y | FX::LAYOUT_RIGHT);
  tree_->setSortFunc(CompareTreeItems);

  FX::FXVerticalFrame* right = new FX::FXVerticalFrame(splitter_, paneOptions, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  list_ = new CMoxList(right, this, ID_LIST,
                       FX::ICONLIST_DETAILED | FX::ICONLIST_EXTENDEDSELECT | FX::ICONLIST_AUTOSIZE |
                           FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y | FX::LAYOUT_RIGHT);
  // The three column widths are 200, 100 and 160. Column 1 is justified exactly RIGHT, which
  // FXIconItemEx::drawDetails honours for fields that fit.
  list_->appendHeader(CatalogText(2), nullptr, 200);
  list_->appendHeader(CatalogText(3), nullptr, 100);
  list_->appendHeader(CatalogText(6), nullptr, 160);
  list_->getHeader()->setItemJustify(1, FX::FXHeaderItem::RIGHT);
  list_->setSortFunc(CompareByName);

  // Icons are only made here; create realises them after the window.
  for (int i = 0; i < ICON_COUNT; ++i) icons_[i] = new FX::FXGIFIcon(app, ICON_GIF[i]);
  setIcon(GetIcon(ICON_WINDOW));
  setMiniIcon(GetIcon(ICON_MINI_WINDOW));

  groupSeparator_ = CatalogText(4);
  // Read as a base-10 number. With separator "," and size 3, FormatGroupedSize turns 1234567 into
  // 1,234,567; 0 turns grouping off.
  groupSize_ = FX::FXIntVal(CatalogText(5), 10);
}

CMoxMain::~CMoxMain() {
  // The image is closed while the views still exist, then the views are cleared.
  CloseImage();
  if (tree_ && list_) ClearViews();
  for (int i = 0; i < 3; ++i) delete menuPanes_[i];
  for (int i = 0; i < ICON_COUNT; ++i) delete icons_[i];
  delete errorSignal_;
}

void CMoxMain::create() {
  FX::FXMainWindow::create();
  for (int i = 0; i < ICON_COUNT; ++i) icons_[i]->create();
  show(FX::PLACEMENT_SCREEN);
  // The start-up image is opened only after the window is realised and shown.
  if (!startupPath_.empty()) OpenImage(startupPath_);
}

void CMoxMain::detach() {
  FX::FXMainWindow::detach();
  for (int i = 0; i < ICON_COUNT; ++i)
    if (icons_[i]) icons_[i]->detach();
}

void CMoxMain::destroy() {
  FX::FXMainWindow::destroy();
  for (int i = 0; i < ICON_COUNT; ++i)
    if (icons_[i]) icons_[i]->destroy();
}

// An error box whose title is catalog text 19 and whose message is textNumber.
void CMoxMain::ShowError(int textNumber) { ShowCatalogMessage(this, 19, textNumber, MSGBOX_ERROR, nullptr); }

long CMoxMain::OnClose(FX::FXObject*, FX::FXSelector, void*) {
  // Exit code 0 is not RESTART_EXIT_CODE, so RunMainWindowLoop returns instead of rebuilding.
  getApp()->exit(0);
  return 1;
}

long CMoxMain::OnCmdSortTree(FX::FXObject*, FX::FXSelector, void*) {
  tree_->sortItems();
  return 1;
}

long CMoxMain::OnCmdFont(FX::FXObject*, FX::FXSelector, void*) {
  FX::FXFontDesc desc;
  getApp()->getNormalFont()->getFontDesc(desc);
  FX::FXFontDialog dialog(this, "Change Font", FX::DECOR_TITLE | FX::DECOR_BORDER, 0, 0, 600, 380);
  dialog.setFontSelection(desc);
  // A cancelled dialog changes nothing.
  if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 1;
  dialog.getFontSelection(desc);
  // Not deleted here: SetApplicationFont keeps fonts alive until exit.
  FX::FXFont* font = new FX::FXFont(getApp(), desc);
  font->create();
  // A font file that cannot be written is not an error: the font still applies now.
  WriteFontFile(FontFilePath(), font->getFont());
  SetApplicationFont(getApp(), font);
  // Every widget takes the normal font when it is made: main rebuilds the window.
  getApp()->stop(RESTART_EXIT_CODE);
  return 1;
}

int RunMainWindowLoop(FX::FXApp* app, CMoxMain** window) {
  for (;;) {
    (*window)->show();
    // Any other result ends the loop, for example 0 from OnClose.
    int rc = app->run();
    if (rc != RESTART_EXIT_CODE) return rc;
    (*window)->hide();
    (*window)->destroy();
    // The old window is hidden and its server resources destroyed before it is deleted; the new
    // one is created before the next show.
    delete *window;  // closes the image
    *window = new CMoxMain(app);
    (*window)->create();
  }
}
