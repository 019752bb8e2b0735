// CAtomicFileIO: an output file that replaces its target only once it is
// complete. Regular files are written beside the target and renamed over it
// by Commit; standard output that must be sought goes through a temporary
// file; other outputs (devices, FIFOs, streamed standard output) directly.
#pragma once

#include <sys/stat.h>

#include <string>

#include "io/StdLibFileIO.h"

class CAtomicFileIO : public CStdLibFileIO {
public:
    // How standard output is written.
    enum StandardOutput {
        // In order as the bytes come (decoded audio down a pipe).
        STREAMED,
        // With seeks and reads back (a compressed file, whose header is
        // rewritten at the end): a regular file on standard output is
        // written in place; anything else (a pipe, a terminal, a file opened
        // for appending or not at its start) gets a temporary file without a
        // name in TMPDIR, copied to standard output by Commit.
        SEEKABLE,
    };
    // unnamedTemporary false always uses the named hidden temporary, as a
    // system without O_TMPFILE does (for tests of that path).
    explicit CAtomicFileIO(StandardOutput standardOutput = STREAMED, bool unnamedTemporary = true);
    // Without a Commit the temporary file is removed and the target stays.
    ~CAtomicFileIO() override;

    CAtomicFileIO(const CAtomicFileIO&) = delete;
    CAtomicFileIO& operator=(const CAtomicFileIO&) = delete;

    // The input the output is made from: a committed file gets its
    // modification time and, when no file of the target's name existed
    // before, its permission bits. An input that is not a regular file (a
    // pipe) gives neither; standard output never gets them. Call before
    // Create; null forgets the input.
    void TakeTimesAndModeFrom(const char* inputName);

    // A name that is a regular file, or names none yet, gets a temporary file
    // in its folder with the mode the target has (or would get); a symbolic
    // link is followed to the file it names. Where the system can, the
    // temporary has no name until Commit, so that a killed process leaves
    // nothing behind; otherwise it is "<folder>/.<name>.XXXXXX", created
    // exclusively. "-" and "/dev/stdout" are standard output (see
    // StandardOutput); every other kind of file is created directly, as
    // CStdLibFileIO does. -1 when nothing could be created, or when the
    // target exists and may not be written.
    int Create(const char* name) override;
    // Discards what was written: removes the temporary file, never the
    // target; standard output written in place is cut back to nothing.
    int Delete() override;

    // Flushes and syncs the temporary file, gives it its name, renames it
    // over the target and closes it; copies a standard output's temporary to
    // standard output; a direct output is only closed. 0, or 1001 when the
    // bytes may not have reached the file (a temporary file is then
    // removed).
    int Commit();

    // Whether the output goes through a temporary file beside the target.
    bool ReplacesTarget() const { return m_kind == REPLACEMENT; }
    // Whether that temporary file has a name in the folder before Commit.
    bool TemporaryIsNamed() const { return ReplacesTarget() && !m_temporary.empty(); }

private:
    enum Kind {
        NONE,
        DIRECT,             // as CStdLibFileIO writes it
        REPLACEMENT,        // a temporary beside the target
        STANDARD_COPY,      // a temporary in TMPDIR, copied to standard output
        STANDARD_IN_PLACE,  // standard output's regular file, reopened to be read too
    };

    int CreateStandardOutput(const char* name);
    int CreateReplacement(std::string target, const struct stat* existing);
    // Gives the finished file the input's time (and, for a new file, mode).
    void ApplySource();
    // Links the unnamed temporary into the target's folder under a hidden name.
    bool NameTemporary();
    int CommitReplacement();
    int CopyToStandardOutput();
    // Closes and removes an uncommitted temporary file.
    void Discard();
    void Reset();

    StandardOutput m_standardOutput;
    bool m_unnamedTemporary;
    Kind m_kind = NONE;
    int m_fd = -1;             // the temporary's or the reopened file's descriptor
    bool m_newTarget = false;  // no file of the target's name existed
    std::string m_target;      // for REPLACEMENT
    std::string m_temporary;   // its name, empty while it has none
    bool m_haveSource = false;
    struct timespec m_sourceTime = {};
    mode_t m_sourceMode = 0;
};
