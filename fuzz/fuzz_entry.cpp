// libFuzzer entry of one target; MOX_FUZZ_FUNCTION names its function.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return MOX_FUZZ_FUNCTION(data, size); }
