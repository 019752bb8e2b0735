// The tail writer the product does without (its writer is WriteFileTag):
// Save, Remove and WriteAtEnd on a CMetaTag's own file, in place, kept as
// the reference the tests build tagged files with.
#pragma once

#include "format/MetaTag.h"

class CTagTailWriter : public CMetaTag {
public:
    using CMetaTag::CMetaTag;

    // Removes every tag, then writes the fields as an own tag or as ID3v1;
    // with no fields the file is left without a tag. 0, -1, or the write's
    // code. A tag no reader would accept is refused before anything is cut.
    int Save(bool asId3v1);
    // Cuts stacked tags (ID3v1 first in each pass) until none is left; the
    // fields stay. 0 or -1.
    int Remove(bool readAgain);
    // Appends the bytes, keeping the position; the write's code.
    int WriteAtEnd(const unsigned char* bytes, int count);
};
