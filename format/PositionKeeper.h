// Saves a CIO's position and seeks back to it on leaving the scope, for the
// readers that share one CIO with a decoder holding its own place in it.
#pragma once

#include "io/IO.h"

class CPositionKeeper {
public:
    explicit CPositionKeeper(CIO* io) : m_io(io), m_position(io ? io->Tell() : -1) {}
    ~CPositionKeeper() {
        if (m_io && m_position >= 0) m_io->Seek(m_position, SEEK_FROM_START);
    }
    CPositionKeeper(const CPositionKeeper&) = delete;
    CPositionKeeper& operator=(const CPositionKeeper&) = delete;

private:
    CIO* m_io;
    int m_position;
};
