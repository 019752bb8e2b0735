// CPrefixIO: a read-only view of the first bytes of another CIO, as if the
// file ended there. The tag reader uses it to find a tag that sits in front
// of the one that ends the file.
#pragma once

#include "io/ReadOnlyIO.h"

class CPrefixIO : public CReadOnlyIO {
public:
    // The other CIO is borrowed; `length` is at most its length.
    CPrefixIO(CIO* io, int length);

    int Open(const char* name) override;
    int Close() override;
    // Stops at the end of the view.
    int Read(void* buffer, unsigned bytesToRead, unsigned* bytesRead) override;
    // From the end: from the end of the view.
    int Seek(int distance, int origin) override;
    int Tell() override;
    int Length() override;
    int CopyName(char* buffer) override;

private:
    CIO* m_io;
    int m_length;
};
