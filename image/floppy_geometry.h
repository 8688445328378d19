// The six headerless floppy sizes, searched in this order.
#pragma once
#include "image/image.h"

enum { FLOPPY_GEOMETRY_COUNT = 6 };
extern const ImageGeometry FLOPPY_GEOMETRY_TABLE[FLOPPY_GEOMETRY_COUNT];
