// The ext2 directory's diagnostic dump: TestEntry copies an entry's content
// to a host file only after a test configured it here. The program never
// calls this, so neither it nor the walker links the dump.
#pragma once

// Sets (path not null) or clears (null) the dump's output file; the path is
// copied. False when it does not fit (the dump is cleared then).
bool ConfigureExt2TestDump(const char* outputPath);
