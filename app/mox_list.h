// The file list (an icon list that passes its header's messages on to its target)
// and its rows (icon items that can draw a column right-aligned).
#pragma once
#include <fox-1.6/fx.h>

// The program's own message types, sent by CMoxList to its target.
enum {
  SEL_HEADER_UPDATE = FX::SEL_LAST,  // the header asks for an update
  SEL_HEADER_COMMAND,                // a header item was clicked; the data is its index
};

class CMoxList : public FX::FXIconList {
  FXDECLARE(CMoxList)
 public:
  CMoxList(FX::FXComposite* parent, FX::FXObject* target = nullptr, FX::FXSelector sel = 0,
           FX::FXuint opts = FX::ICONLIST_NORMAL, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0,
           FX::FXint h = 0);
  virtual ~CMoxList();

  long OnUpdHeader(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdHeader(FX::FXObject*, FX::FXSelector, void*);

 protected:
  CMoxList() {}
};

class FXIconItemEx : public FX::FXIconItem {
 public:
  FXIconItemEx(const FX::FXString& text, FX::FXIcon* bigIcon = nullptr, FX::FXIcon* miniIcon = nullptr,
               void* data = nullptr)
      : FX::FXIconItem(text, bigIcon, miniIcon, data) {}

 protected:
  // As the toolkit draws a detail row, except that a field that fits a column whose
  // header item is justified exactly RIGHT is drawn flush right.
  virtual void drawDetails(const FX::FXIconList* list, FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint w,
                           FX::FXint h) const;
};
