// One row of a table of files a test expects in a listed directory: the
// name, the listed size, the code a whole read returns and, when it
// succeeds, the bytes it gives.
#pragma once
#include <cstdint>
#include <string>

struct ExpectedFile {
  const char* name;
  uint64_t size;
  int rc;
  std::string content;
};
