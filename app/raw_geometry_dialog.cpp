/*
 * Runs the modal dialog for a raw image's geometry. The caller sets the five public values, and
 * execute copies them into four number fields and the sector-size list. OK parses them back before
 * ending the modal loop with ID_ACCEPT. Cancel, Escape and the frame's close button end it with
 * ID_CANCEL.
 */
#include "app/raw_geometry_dialog.h"

#include "app/message_catalog.h"

FXDEFMAP(CBetaHardDiskInformationDialog) CBetaHardDiskInformationDialogMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, CBetaHardDiskInformationDialog::ID_OK_BUTTON, CBetaHardDiskInformationDialog::OnCmdOK),
    FXMAPFUNC(FX::SEL_COMMAND, CBetaHardDiskInformationDialog::ID_CANCEL_BUTTON,
              CBetaHardDiskInformationDialog::OnCmdCancel),
    // Escape (the dialog box turns it into ID_CANCEL) and the frame's close button.
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL, CBetaHardDiskInformationDialog::OnCmdCancel),
    FXMAPFUNC(FX::SEL_CLOSE, 0, CBetaHardDiskInformationDialog::OnCmdCancel),
};
FXIMPLEMENT(CBetaHardDiskInformationDialog, FX::FXDialogBox, CBetaHardDiskInformationDialogMap,
            ARRAYNUMBER(CBetaHardDiskInformationDialogMap))

namespace {
// The rows below start every three units (1, 4, 7, 10, 13, with the buttons at 16), and each is
// two units high, inside a 27 by 20 grid.
const int WIDTH_UNITS = 27;
const int HEIGHT_UNITS = 20;
// The list's items are 2^7 .. 2^11 bytes; 512 when the preset matches none.
const int FIRST_SIZE_SHIFT = 7;
const int SIZE_COUNT = 5;
const int DEFAULT_SIZE_INDEX = 2;
}  // namespace

// The text is parsed into a local first, so a rejected field never touches *out.
bool ParseDecimalField(FX::FXTextField* field, FX::FXuint* out) {
  FX::FXuint value = 0;
  if (!ParseUInt32Text(field->getText(), &value)) {
    FocusAndSelect(field);
    return false;
  }
  *out = value;
  return true;
}

CBetaHardDiskInformationDialog::CBetaHardDiskInformationDialog(FX::FXWindow* owner)
    : CMDialogBase(owner, CatalogText(41), FIXED_DIALOG_OPTIONS, 0, 0, DialogUnitsX(WIDTH_UNITS) - 4,
                   DialogUnitsY(HEIGHT_UNITS) - 12, 0, 0, 0, 0, 0, 0) {
  FX::FXPacker* grid = NewDialogGrid(this, WIDTH_UNITS, HEIGHT_UNITS);
  NewDialogLabel(grid, 1, 1, 11, 2, 42);
  offsetField = NewDialogNumberField(grid, 13, 1, 12, 2);
  NewDialogLabel(grid, 1, 4, 11, 2, 43);
  sectorCountField = NewDialogNumberField(grid, 13, 4, 12, 2);
  NewDialogLabel(grid, 1, 7, 11, 2, 44);
  headsField = NewDialogNumberField(grid, 13, 7, 12, 2);
  NewDialogLabel(grid, 1, 10, 11, 2, 45);
  sectorsPerTrackField = NewDialogNumberField(grid, 13, 10, 12, 2);
  NewDialogLabel(grid, 1, 13, 11, 2, 46);
  sectorSizeList = NewDialogListBox(grid, 13, 13, 12, 2, this, ID_SECTOR_SIZE);
  NewDialogDefaultButton(grid, 10, 16, 7, 2, 0, this, ID_OK_BUTTON);
  NewDialogButton(grid, 18, 16, 7, 2, 1, this, ID_CANCEL_BUTTON);
  // Item i is 1 << (7 + i), giving 128, 256, 512, 1024 and 2048, so OK turns a list position
  // straight back into a size.
  for (int i = 0; i < SIZE_COUNT; ++i) sectorSizeList->appendItem(FX::FXStringVal(1u << (FIRST_SIZE_SHIFT + i), 10));
  sectorSizeList->setNumVisible(SIZE_COUNT);
}

CBetaHardDiskInformationDialog::~CBetaHardDiskInformationDialog() {}

FX::FXuint CBetaHardDiskInformationDialog::execute(FX::FXuint placement) {
  // A text field takes the focus only once it exists on the display.
  create();
  offsetField->setText(FX::FXStringVal(dataOffset, 10));
  sectorCountField->setText(FX::FXStringVal(sectorCount, 10));
  headsField->setText(FX::FXStringVal(heads, 10));
  sectorsPerTrackField->setText(FX::FXStringVal(sectorsPerTrack, 10));
  // A preset of 1024 matches at i = 3. A preset that is no listed size, such as 0 or 4096, leaves
  // index 2.
  int index = DEFAULT_SIZE_INDEX;
  for (int i = 0; i < SIZE_COUNT; ++i)
    if (sectorSize == (1u << (FIRST_SIZE_SHIFT + i))) index = i;
  sectorSizeList->setCurrentItem(index);
  offsetField->setFocus();
  return FX::FXDialogBox::execute(placement);
}

long CBetaHardDiskInformationDialog::OnCmdOK(FX::FXObject*, FX::FXSelector, void*) {
  // Fields are parsed in screen order, and the || stops at the first bad field, which keeps the
  // focus. The fields before it have already been written to their members.
  if (!ParseDecimalField(offsetField, &dataOffset) || !ParseDecimalField(sectorCountField, &sectorCount) ||
      !ParseDecimalField(headsField, &heads) || !ParseDecimalField(sectorsPerTrackField, &sectorsPerTrack))
    return 1;
  // A geometry needs sectors, heads and sectors per track.
  if (sectorCount == 0) {
    FocusAndSelect(sectorCountField);
  } else if (heads == 0) {
    FocusAndSelect(headsField);
  } else if (sectorsPerTrack == 0) {
    FocusAndSelect(sectorsPerTrackField);
  } else {
    // An index outside 0 to 4, such as a negative one when there is no current item, falls back to
    // 512.
    int index = sectorSizeList->getCurrentItem();
    if (index < 0 || index >= SIZE_COUNT) index = DEFAULT_SIZE_INDEX;
    sectorSize = 1u << (FIRST_SIZE_SHIFT + index);
    getApp()->stopModal(this, FX::FXDialogBox::ID_ACCEPT);
    hide();
  }
  return 1;
}

long CBetaHardDiskInformationDialog::OnCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
  // Nothing is parsed here, so the values keep what the caller set or what a rejected OK already
  // wrote.
  getApp()->stopModal(this, FX::FXDialogBox::ID_CANCEL);
  hide();
  return 1;
}
