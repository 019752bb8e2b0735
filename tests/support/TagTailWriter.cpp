// The reference tail writer: the same cuts and appends that CMetaTag once
// made on its file, built on its reader's checks.
#include "support/TagTailWriter.h"

#include <vector>

#include "format/PositionKeeper.h"
#include "io/IO.h"
#include "lib/ErrorCodes.h"

int CTagTailWriter::Save(bool asId3v1) {
    ReadIfNeeded();
    // Built before anything is removed: a tag that no reader would accept
    // must not replace the one the file has.
    std::vector<unsigned char> tag;
    if (!asId3v1 && !m_fields.empty() && BuildOwnTag(&tag) != 0) return -1;

    if (Remove(false) != 0) return -1;
    if (m_fields.empty()) return 0;

    int result = 0;
    if (asId3v1) {
        unsigned char record[ID3V1_TAG_BYTES];
        MakeId3v1(record);
        result = WriteAtEnd(record, ID3V1_TAG_BYTES);
        if (result == 0) {
            m_hasId3v1 = true;
            m_tagBytes = ID3V1_TAG_BYTES;
        }
        return result;
    }

    result = WriteAtEnd(tag.data(), static_cast<int>(tag.size()));
    if (result == 0) {
        m_hasOwnTag = true;
        m_tagBytes = static_cast<int>(tag.size());
    }
    return result;
}

int CTagTailWriter::Remove(bool readAgain) {
    CIO* io = m_io.get();
    if (!io) return -1;
    bool failed = false;
    {
        CPositionKeeper keeper(io);
        for (bool removed = true; removed && !failed;) {
            removed = false;
            if (io->Length() > ID3V1_TAG_BYTES && EndsWithId3v1()) {
                if (io->Seek(-ID3V1_TAG_BYTES, SEEK_FROM_END) != 0 || io->TruncateHere() != 0) {
                    failed = true;
                } else {
                    removed = true;
                }
            }
            int tagSize = 0;
            int itemCount = 0;
            if (!failed && io->Length() > OWN_TAG_FOOTER_BYTES &&
                ReadFooter(&tagSize, &itemCount)) {
                if (io->Seek(-tagSize, SEEK_FROM_END) != 0 || io->TruncateHere() != 0) {
                    failed = true;
                } else {
                    removed = true;
                }
            }
        }
    }
    if (failed) return -1;
    // The file has no tag now; the fields stay for a following Save.
    m_tagBytes = 0;
    m_hasOwnTag = false;
    m_hasId3v1 = false;
    if (readAgain) ReadTag();
    return 0;
}

int CTagTailWriter::WriteAtEnd(const unsigned char* bytes, int count) {
    CIO* io = m_io.get();
    if (!io || count < 0 || (count > 0 && !bytes)) return -1;
    CPositionKeeper keeper(io);
    if (io->Seek(0, SEEK_FROM_END) != 0) return ERROR_IO_WRITE;
    return WriteExactly(io, bytes, static_cast<unsigned>(count));
}
