// Everything the application calls to browse an XFS volume.
#pragma once
#include "fs/xfs/xfs_directory.h"
#include "fs/xfs/xfs_file.h"
#include "fs/xfs/xfs_usage.h"
#include "fs/xfs/xfs_volume.h"
