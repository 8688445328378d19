// Asks for the layout of a file taken as a raw disk image: data offset, sector
// count, heads, sectors per track and sector size.
#pragma once
#include "app/dialog_base.h"

class CBetaHardDiskInformationDialog : public CMDialogBase {
  FXDECLARE(CBetaHardDiskInformationDialog)
 public:
  enum {
    ID_OK_BUTTON = FX::FXDialogBox::ID_LAST,
    ID_CANCEL_BUTTON,
    ID_SECTOR_SIZE,
  };

  explicit CBetaHardDiskInformationDialog(FX::FXWindow* owner);
  virtual ~CBetaHardDiskInformationDialog();

  // Shows the five values (set them first) and runs the dialog.
  virtual FX::FXuint execute(FX::FXuint placement = FX::PLACEMENT_CURSOR);

  long OnCmdOK(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdCancel(FX::FXObject*, FX::FXSelector, void*);

  // Set by the caller before execute; read back after ID_ACCEPT.
  FX::FXuint dataOffset = 0;
  FX::FXuint sectorCount = 0;
  FX::FXuint heads = 0;
  FX::FXuint sectorsPerTrack = 0;
  FX::FXuint sectorSize = 0;  // 128, 256, 512, 1024 or 2048

  FX::FXTextField* offsetField = nullptr;
  FX::FXTextField* sectorCountField = nullptr;
  FX::FXTextField* headsField = nullptr;
  FX::FXTextField* sectorsPerTrackField = nullptr;
  FX::FXListBox* sectorSizeList = nullptr;

 protected:
  CBetaHardDiskInformationDialog() {}
};

// A number field's value: blanks around digits only, fitting 32 bits. Otherwise the
// field is focused with its text selected and out is left alone.
bool ParseDecimalField(FX::FXTextField* field, FX::FXuint* out);
