// Status codes shared by the image layer, the volume layer and the application.
// 0 is success; a negative value is one of these.
#pragma once

enum ErrorCode {
  ERR_OPEN_FAILED = -201,
  ERR_READ_FAILED = -202,
  ERR_WRITE_FAILED = -203,
  ERR_SIZE_UNKNOWN = -204,
  ERR_NO_MEMORY = -205,
  ERR_BAD_FORMAT = -206,
  ERR_OUT_OF_RANGE = -207,
  ERR_CREATE_FILE_FAILED = -208,
  ERR_KEY_REQUIRED = -210,
  ERR_BAD_KEY_LENGTH = -211,
  ERR_BAD_LAYOUT = -212,
  ERR_DECODE_FAILED = -213,
  ERR_CREATE_DIR_FAILED = -214,
  ERR_APPEND_FAILED = -303,  // the write side: a new block, grain, table or map entry could not be written
  ERR_UNSUPPORTED = -216,
  ERR_CHAIN_TOO_DEEP = -217,  // more images on one parent chain than PARENT_CHAIN_MAX_DEPTH
};
