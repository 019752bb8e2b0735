// Filling a new file with the start of another one: a clone that shares the
// bytes where the file system offers one, otherwise a copy. What the new
// file holds after that prefix is left to the caller.
#pragma once

#include <cstdint>

#include "io/StdLibFileIO.h"

// Makes `target` hold exactly the first `bytes` bytes of `source`, with the
// read and write position at its end. 0, 1000 when the source cannot be read,
// 1001 when the target cannot be written.
int CopyFilePrefix(CStdLibFileIO* source, CStdLibFileIO* target, int64_t bytes);
