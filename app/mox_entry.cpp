/*
 * Defines the three fixed texts that entries show in the size column.
 */
#include "app/mox_entry.h"

const FX::FXString g_sizeTextDir("<DIR>");
const FX::FXString g_sizeTextLink("[LINK]");
const FX::FXString g_sizeTextNone("");
