// Asks for the password of an encrypted image and turns it into the 16-byte key.
#pragma once
#include <cstdint>

#include "app/dialog_base.h"

const int PASSWORD_KEY_SIZE = 16;

class CPasswordDialog : public CMDialogBase {
  FXDECLARE(CPasswordDialog)
 public:
  enum {
    ID_OK_BUTTON = FX::FXDialogBox::ID_LAST,
    ID_CANCEL_BUTTON,
  };

  explicit CPasswordDialog(FX::FXWindow* owner);
  // Wipes every copy of the password the dialog holds.
  virtual ~CPasswordDialog();

  virtual FX::FXuint execute(FX::FXuint placement = FX::PLACEMENT_CURSOR);

  // The password's UTF-8 bytes zero-filled to 16; meaningful after ID_ACCEPT.
  void GetKey(uint8_t key[PASSWORD_KEY_SIZE]) const;
  // Zeroes the key and the field's text.
  void Wipe();

  long OnCmdOK(FX::FXObject*, FX::FXSelector, void*);
  long OnCmdCancel(FX::FXObject*, FX::FXSelector, void*);

 protected:
  CPasswordDialog() : passwordField_(nullptr) {}

 private:
  uint8_t key_[PASSWORD_KEY_SIZE] = {};
  FX::FXTextField* passwordField_;
};

// Overwrites a string's bytes with zeros, then empties it.
void WipeString(FX::FXString& text);
