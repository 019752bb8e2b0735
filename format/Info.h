// The information reader: finds the header of a compressed file (past any
// ID3v2 tag), parses its fixed parts and answers the information fields.
#pragma once

#include <cstdint>

#include "io/IO.h"

class CMetaTag;

class CVEQInfo {
public:
    // errorCode receives 0, or 1002 when opening or parsing fails; the tag is
    // taken over only on success.
    CVEQInfo(int* errorCode, const char* name, CMetaTag* tag = nullptr);
    CVEQInfo(int* errorCode, CIO* io, CMetaTag* tag = nullptr);
    virtual ~CVEQInfo();

    int QueryInfo(int field, intptr_t parameter1 = 0, intptr_t parameter2 = 0);
    CIO* GetFileIO();    // InfoFileIO
    CMetaTag* GetTag();  // InfoTag

    // (private members are the implementer's)
};
