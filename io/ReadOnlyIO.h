// CReadOnlyIO: the base of the CIO views that only read (bytes in memory, a
// prefix of another CIO, a pipe read as a file). It refuses every call that
// would write, create or delete, the same way for all of them.
#pragma once

#include "io/IO.h"

class CReadOnlyIO : public CIO {
public:
    // Writes nothing and reports ERROR_IO_WRITE.
    int Write(const void* buffer, unsigned bytesToWrite, unsigned* bytesWritten) final;
    // Each fails with -1.
    int Create(const char* name) final;
    int Delete() final;
    int TruncateHere() final;
};
