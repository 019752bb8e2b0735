// CAtomicFileIO: an output file that replaces its target only once it is
// complete. Regular files are written beside the target and renamed over it
// by Commit; other outputs (standard output, devices, FIFOs) directly.
#pragma once

#include <string>

#include "io/StdLibFileIO.h"

class CAtomicFileIO : public CStdLibFileIO {
public:
    CAtomicFileIO() = default;
    // Without a Commit the temporary file is removed and the target stays.
    ~CAtomicFileIO() override;

    CAtomicFileIO(const CAtomicFileIO&) = delete;
    CAtomicFileIO& operator=(const CAtomicFileIO&) = delete;

    // A name that is a regular file, or names none yet, gets a temporary file
    // "<folder>/.<name>.XXXXXX" created exclusively, with the mode the target
    // has (or would get); a symbolic link is followed to the file it names.
    // "-", "/dev/stdout" and every other kind of file are created directly,
    // as CStdLibFileIO does. -1 when nothing could be created, or when the
    // target exists and may not be written.
    int Create(const char* name) override;
    // Discards what was written: removes the temporary file, never the target.
    int Delete() override;

    // Flushes and syncs the temporary file, renames it over the target and
    // closes it; a direct output is only closed. 0, or 1001 when the bytes
    // may not have reached the file (a temporary file is then removed).
    int Commit();

    // Whether the output goes through a temporary file.
    bool ReplacesTarget() const { return !m_target.empty(); }

private:
    // Closes and removes an uncommitted temporary file.
    void Discard();

    std::string m_target;     // empty when written directly
    std::string m_temporary;  // the file being written in its place
};
