// The about box: the program's big icon, three catalogue lines and an OK button.
#pragma once
#include "app/dialog_base.h"

class CAboutDialog : public CMDialogBase {
  FXDECLARE(CAboutDialog)
 public:
  enum { ID_OK_BUTTON = FX::FXDialogBox::ID_LAST };

  CAboutDialog(FX::FXWindow* owner, FX::FXIcon* miniIcon, FX::FXIcon* bigIcon);
  virtual ~CAboutDialog();

  long OnCmdOK(FX::FXObject*, FX::FXSelector, void*);
  // Escape and the window frame's close end the box here.
  long OnCmdCancel(FX::FXObject*, FX::FXSelector, void*);

 protected:
  CAboutDialog() {}
};
