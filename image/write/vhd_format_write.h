// The VHD structures from host order back to their big-endian disk form: the
// second entry points of the conversions in image/vhd_format.h, for
// structures about to be stored.
#pragma once
#include <cstdint>

#include "image/vhd_format.h"

// target receives 512, 1024 or 24 bytes; cookies, names, ids and reserved
// areas are copied as they stand.
void VhdFooterToDisk(const VhdFooter* source, uint8_t* target);
void VhdDynamicHeaderToDisk(const VhdDynamicHeader* source, uint8_t* target);
void VhdParentLocatorToDisk(const VhdParentLocator* source, uint8_t* target);
