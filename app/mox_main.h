// The main window: menus, the directory tree, the file list and the open image.
#pragma once
#include <fox-1.6/fx.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "app/mox_directory.h"
#include "app/mox_entry.h"
#include "app/mox_list.h"
#include "image/image.h"
#include "volume/volume_list.h"

// The event-loop result that makes main rebuild the main window (after a font change).
const int RESTART_EXIT_CODE = 1365;

// List sort orders (the main window's sort mode).
enum {
  SORT_NAME_ASC = 0,
  SORT_SIZE_ASC = 1,
  SORT_TIME_ASC = 2,
  SORT_NAME_DESC = 3,
  SORT_SIZE_DESC = 4,
  SORT_TIME_DESC = 5,
};

class DirectoryWalk;

// Marks a window that reports to the user; no members.
class COutputMessage {};

class CMoxMain : public FX::FXMainWindow, public COutputMessage {
  FXDECLARE(CMoxMain)
 public:
  // The data of a tree item that stands for a directory.
  class CTreeTag {
   public:
    explicit CTreeTag(const boost::shared_ptr<CMoxDirectory>& dir) : directory(dir), loaded(0) {}
    boost::shared_ptr<CMoxDirectory> directory;
    // One slot per entry of the directory: the item of a visible sub-directory, else null.
    FX::FXArray<FX::FXTreeItem*> children;
    FX::FXint loaded;  // 1 once the children were made
  };
  // The data of a list row.
  class CListTag {
   public:
    CListTag(const CMoxEntryPtr& e, FX::FXTreeItem* item) : entry(e), treeItem(item) {}
    CMoxEntryPtr entry;
    FX::FXTreeItem* treeItem;  // the sub-directory's tree item, null for anything else
  };
  typedef boost::shared_ptr<CTreeTag> CTreeTagPtr;
  typedef boost::shared_ptr<CListTag> CListTagPtr;

  enum {
    ID_OPEN = FX::FXMainWindow::ID_LAST + 1,
    ID_CLOSE,
    ID_EXTRACT,
    ID_EXTRACT_IN_GUI_THREAD,
    ID_SORT_TREE,
    ID_FONT,
    ID_TREE,
    ID_LIST,
    ID_ERROR_SIGNAL,
  };

  explicit CMoxMain(FX::FXApp* app);
  virtual ~CMoxMain();

  // Creates the window and its icons, shows it and opens the start-up path.
  virtual void create();
  virtual void detach();
  virtual void destroy();

  void SetStartupPath(const FX::FXString& path) { startupPath_ = path; }

  // Closes the current image and opens path; reports its own failures.
  void OpenImage(const FX::FXString& path);
  // Builds the volume list and puts one tree root per mounted volume; null after
  // reporting why nothing could be mounted.
  VolumeList* MountVolumes(ImageHandle* image, bool wholeDisk);
  // Releases the open image and everything shown from it.
  void CloseImage();
  // Loads the item's directory and makes its children (recursively: the whole
  // subtree). 0 or the ErrorCode of the listing that failed.
  int LoadTreeChildren(FX::FXTreeItem* item, bool recursive);
  // The Extract commands: destination, loading of the selected subtrees, extraction.
  long ExtractSelection(bool runInGuiThread);

  long OnCmdOpen(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdClose(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdExtract(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdExtractInGuiThread(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdSortTree(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdFont(FX::FXObject*, FX::FXSelector, void*);
  long OnTreeSelected(FX::FXObject*, FX::FXSelector, void*);
  long OnTreeExpanded(FX::FXObject*, FX::FXSelector, void*);
  long OnListRightRelease(FX::FXObject*, FX::FXSelector, void*);
  long OnUpdListHeader(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdListHeader(FX::FXObject*, FX::FXSelector, void*);
  long OnClose(FX::FXObject*, FX::FXSelector, void*);
  long OnSignalError(FX::FXObject*, FX::FXSelector, void*);

  // For the program's tests and tools.
  FX::FXTreeList* GetTree() const { return tree_; }
  CMoxList* GetList() const { return list_; }
  FX::FXint GetSortMode() const { return sortMode_; }
  bool IsImageOpen() const { return image_ != nullptr; }
  const VolumeList* GetVolumes() const { return volumes_; }
  // The directory whose entries the list shows (null when it shows none).
  CMoxDirectory* GetListDirectory() const { return listDirectory_.get(); }
  FX::FXIcon* GetIcon(int number) const { return icons_[number - 1]; }
  FX::FXMenuPane* GetMenuPane(int index) const { return menuPanes_[index]; }
  // Puts a mounted root directory into the tree (takes ownership).
  FX::FXTreeItem* AddVolumeRoot(CMoxDirectory* root);

 protected:
  // For the meta-class factory: every member set, so the destructor is safe.
  CMoxMain();

 private:
  CMoxMain(const CMoxMain&);
  CMoxMain& operator=(const CMoxMain&);
  friend class CMoxMainTestAccess;

  static bool AskPassword(void* context, uint8_t key[16]);
  static bool AskGeometry(void* context, uint32_t* dataOffset, ImageGeometry* geometry);
  static void KeepTreeDirectory(CMoxDirectory* parent, int index, CMoxDirectory* sub, void* context);

  void ShowError(int textNumber);
  static CTreeTag* GetTreeTag(const FX::FXTreeItem* item);
  // A child item of parent for a sub-directory (takes ownership), with a placeholder.
  FX::FXTreeItem* AddDirectoryItem(FX::FXTreeItem* parent, CMoxDirectory* sub);
  // Replaces the item's placeholder by one child per visible sub-directory of its
  // loaded directory; the sub-directory object for entry givenIndex is givenSub.
  void MakeChildItems(FX::FXTreeItem* item, CTreeTag* tag, int givenIndex, CMoxDirectory* givenSub);
  // Loads the item's whole subtree as one part of the walk (LoadDirectoryTree).
  int LoadSubtree(FX::FXTreeItem* item, DirectoryWalk* walk);
  void FillList(CTreeTag* tag);
  void ClearViews();
  void ApplySortMode();

  FX::FXString startupPath_;
  FX::FXMenuBar* menuBar_;
  FX::FXMenuPane* menuPanes_[3];
  FX::FXStatusBar* statusBar_;
  FX::FXSplitter* splitter_;
  FX::FXTreeList* tree_;
  CMoxList* list_;
  FX::FXIcon* icons_[10];
  FX::FXString groupSeparator_;
  FX::FXint groupSize_;
  FX::FXString lastOpenDirectory_;
  FX::FXString lastExtractDirectory_;
  ImageHandle* image_;
  VolumeList* volumes_;
  FX::FXArray<CTreeTagPtr> treeTags_;
  FX::FXArray<CListTagPtr> listTags_;
  FX::FXint sortMode_;
  FX::FXGUISignal* errorSignal_;
  // The directory the list's rows came from; an Extract copies through it.
  boost::shared_ptr<CMoxDirectory> listDirectory_;
};

// The list's comparators (rows compared through their tags' entries).
FX::FXint CompareByName(const FX::FXIconItem* a, const FX::FXIconItem* b);
FX::FXint CompareBySize(const FX::FXIconItem* a, const FX::FXIconItem* b);
FX::FXint CompareByTime(const FX::FXIconItem* a, const FX::FXIconItem* b);
FX::FXint CompareByNameReverse(const FX::FXIconItem* a, const FX::FXIconItem* b);
FX::FXint CompareBySizeReverse(const FX::FXIconItem* a, const FX::FXIconItem* b);
FX::FXint CompareByTimeReverse(const FX::FXIconItem* a, const FX::FXIconItem* b);
// The tree's: volume roots by start sector, before everything else; others by name.
FX::FXint CompareTreeItems(const FX::FXTreeItem* a, const FX::FXTreeItem* b);

// The size column's number: decimal digits with separator before every groupSize-th
// digit from the right (groupSize taken as unsigned; 0 means no grouping).
FX::FXString FormatGroupedSize(FX::FXulong size, const FX::FXString& separator, FX::FXint groupSize);

// The font file ".moxfont" in the home directory.
FX::FXString FontFilePath();
// Reads the one font description of a font file; false (nothing read) for a
// missing, short or damaged file, or a length field that is negative, zero, beyond
// the file or beyond any sane description.
bool ReadFontFile(const FX::FXString& path, FX::FXString* description);
bool WriteFontFile(const FX::FXString& path, const FX::FXString& description);
// Makes the font the application's normal font; fonts made here live until exit.
void SetApplicationFont(FX::FXApp* app, FX::FXFont* font);
// Start-up: the saved font, when there is a usable one.
void ApplySavedFont(FX::FXApp* app);

// Shows the window, runs the event loop and rebuilds the window (empty) each time
// the loop ends with RESTART_EXIT_CODE. *window is the current main window
// throughout; the loop's final result is returned.
int RunMainWindowLoop(FX::FXApp* app, CMoxMain** window);
