// Helpers shared by the test programs: temporary folders, whole-file reads
// and writes, small WAV images built from bytes, and generated signals.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "io/WaveFormat.h"

namespace qortest {

typedef std::vector<unsigned char> Bytes;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Runs `body` as an ordinary user, since permission bits do not stop root:
// as root in a child process that has given root up (its files must be
// reachable for everyone), else right here. The body's result, or
// CANNOT_DROP_ROOT when the child could not become another user.
enum : int { CANNOT_DROP_ROOT = -1000000 };
int RunAsOrdinaryUser(const std::function<int()>& body);

// The names in a folder, hidden ones included, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

// "/proc/<pid>/fd/<n>" for a file that process `pid` holds open in `folder`
// without a name there (made with O_TMPFILE), or "" when it holds none.
std::string UnnamedFileIn(int pid, const std::string& folder);

// Starts `program` with `arguments` (argv[0] first), its standard output
// going to /dev/null and its standard error into the file `errors`;
// `inChild`, when given, runs in the child first and a false from it ends
// the child with status 126. The child's id, or -1.
int StartWithErrorsTo(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& errors, const std::function<bool()>& inChild = {});

// Runs a command line through the shell; its exit status, or -1 when it
// did not exit normally.
int RunShell(const std::string& command);

// The threads of this process, from /proc. Under a user-mode emulator the
// emulator's own threads come and go, so the count is exact only natively.
int ThreadsInProcess();
bool ThreadCountsAreExact();
// The path in single quotes, for such a command line.
std::string Quote(const std::string& path);

void AppendLE16(Bytes* out, uint32_t v);
void AppendLE32(Bytes* out, uint32_t v);
void AppendText(Bytes* out, const char* text);  // without the terminator
// The parts one after the other.
Bytes Concat(std::initializer_list<Bytes> parts);

// A PCM format as the WAV reader fills one in (block align from whole bytes).
WaveFormat PcmFormat(int channels, int bits, int sampleRate = 44100);

// A RIFF/WAVE image: "fmt " (16-byte PCM body unless fmtBody is given),
// optional chunks before fmt and between fmt and data, the data chunk and
// optional trailing bytes. dataSizeField overrides the data chunk's size.
struct WavSpec {
    int channels = 2;
    int bits = 16;
    int sampleRate = 44100;
    int formatTag = 1;
    Bytes fmtExtra;         // bytes after the 16-byte body (fmt size grows)
    Bytes chunksBeforeFmt;  // raw chunk bytes
    Bytes chunksAfterFmt;   // raw chunk bytes
    Bytes pcm;
    Bytes trailer;
    int64_t dataSizeField = -1;  // -1: pcm.size()
};
Bytes MakeWav(const WavSpec& spec);
// The bytes of MakeWav(spec) before the audio, which a compressed file stores.
Bytes WavHeaderOf(const WavSpec& spec);
// A RIFF chunk: the id, the body's size and the body (no pad byte added).
Bytes Chunk(const char* id, const Bytes& body);

// The extension of an extensible fmt chunk (to go into WavSpec::fmtExtra
// with formatTag 0xFFFE): cbSize, valid bits, channel mask and the subformat
// GUID, whose first field is `subformat` (1 PCM, 3 float).
Bytes Extension(int validBits, uint32_t channelMask, uint32_t subformat = 1, int cbSize = 22);

// Interleaved PCM for `blocks` blocks of the given layout; each generator
// gets (block, channel) and returns a sample value in the format's range.
Bytes MakePcm(int channels, int bits, int blocks, int64_t (*sample)(int block, int channel, void*),
              void* context = nullptr);
// Deterministic white noise of the given amplitude.
Bytes NoisePcm(int channels, int bits, int blocks, uint32_t seed, int amplitude);

}  // namespace qortest
