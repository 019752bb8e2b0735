/*
 * Gives the tests scratch folders, whole-file reads and writes, child processes, and WAV and PCM
 * data built in memory. MakeWav assembles a file from the fields of a WavSpec through the Append
 * functions, and MakePcm supplies sample bytes from a callback, which NoisePcm fills with
 * repeatable noise. The process functions fork, and hand back either the child's id or a result
 * sent through a pipe. File and folder setup reports trouble by throwing, while the process
 * functions use return values.
 */
#include "support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qortest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable, terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::filesystem::remove_all(m_path, ignored);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends up here, because writing to an unopened stream leaves it in a failed
    // state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators take the bytes raw, where formatted input would skip whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Returns the child's id without waiting, or -1 when fork fails; the caller has to wait for the
// child. Exit code 126 means inChild declined and 127 that the program could not be started. The
// arguments are passed as given, so the first one must be the program's own name.
int StartWithErrorsTo(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& errors, const std::function<bool()>& inChild) {
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(err, 2);
        if (inChild && !inChild()) _exit(126);
        // execv takes pointers to non-const characters, so the words are copied; the copies must
        // outlive argv.
        std::vector<std::string> words = arguments;
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// As root, body runs in a forked child, so only its int result comes back: variables it changes
// and test failures it records stay in the child. For other users it runs directly in this
// process.
int RunAsOrdinaryUser(const std::function<int()>& body) {
    if (geteuid() != 0) return body();
    const uid_t nobody = 65534;
    int channel[2];
    if (pipe(channel) != 0) return CANNOT_DROP_ROOT;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        int result = CANNOT_DROP_ROOT;
        // The group goes first, because after setuid the process may no longer change it.
        if (setgid(nobody) == 0 && setuid(nobody) == 0 && geteuid() == nobody) result = body();
        const ssize_t sent = write(channel[1], &result, sizeof result);
        _exit(sent == sizeof result ? 0 : 1);
    }
    // With the parent's write end closed, read sees the end of the pipe if the child dies before
    // answering; left open, it would wait forever.
    close(channel[1]);
    int result = CANNOT_DROP_ROOT;
    if (child < 0 || read(channel[0], &result, sizeof result) != sizeof result)
        result = CANNOT_DROP_ROOT;
    close(channel[0]);
    int status = 0;
    // Collects the child so that it does not remain as a zombie.
    if (child > 0) waitpid(child, &status, 0);
    return result;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void AppendLE16(Bytes* out, uint32_t v) {
    out->push_back(static_cast<unsigned char>(v));
    out->push_back(static_cast<unsigned char>(v >> 8));
}

// Low half first: 0x12345678 becomes 78 56 34 12.
void AppendLE32(Bytes* out, uint32_t v) {
    AppendLE16(out, v & 0xFFFF);
    AppendLE16(out, v >> 16);
}

void AppendText(Bytes* out, const char* text) {
    for (const char* p = text; *p; ++p) out->push_back(static_cast<unsigned char>(*p));
}

// Fields are written as the spec gives them, without checks, so a test can build headers that
// contradict their data.
Bytes MakeWav(const WavSpec& spec) {
    Bytes body;
    AppendText(&body, "WAVE");
    body.insert(body.end(), spec.chunksBeforeFmt.begin(), spec.chunksBeforeFmt.end());
    AppendText(&body, "fmt ");
    AppendLE32(&body, static_cast<uint32_t>(16 + spec.fmtExtra.size()));
    // 16-bit stereo gives 4 bytes per block, and at 44100 Hz a byte rate of 176400.
    int blockAlign = spec.channels * (spec.bits / 8);
    AppendLE16(&body, static_cast<uint32_t>(spec.formatTag));
    AppendLE16(&body, static_cast<uint32_t>(spec.channels));
    AppendLE32(&body, static_cast<uint32_t>(spec.sampleRate));
    AppendLE32(&body, static_cast<uint32_t>(spec.sampleRate * blockAlign));
    AppendLE16(&body, static_cast<uint32_t>(blockAlign));
    AppendLE16(&body, static_cast<uint32_t>(spec.bits));
    body.insert(body.end(), spec.fmtExtra.begin(), spec.fmtExtra.end());
    body.insert(body.end(), spec.chunksAfterFmt.begin(), spec.chunksAfterFmt.end());
    AppendText(&body, "data");
    // A negative dataSizeField means the real PCM size; zero or more is written as it stands, even
    // if it disagrees with the data.
    uint32_t dataSize = spec.dataSizeField >= 0 ? static_cast<uint32_t>(spec.dataSizeField)
                                                : static_cast<uint32_t>(spec.pcm.size());
    AppendLE32(&body, dataSize);
    body.insert(body.end(), spec.pcm.begin(), spec.pcm.end());
    body.insert(body.end(), spec.trailer.begin(), spec.trailer.end());

    Bytes out;
    AppendText(&out, "RIFF");
    // The RIFF size counts from "WAVE" on, so it leaves out the 8 bytes of the id and the size
    // itself.
    AppendLE32(&out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Built from the complete file and then cut, so the size fields still count the PCM and the
// trailer.
Bytes WavHeaderOf(const WavSpec& spec) {
    const Bytes wav = MakeWav(spec);
    return Bytes(wav.begin(),
                 wav.end() - static_cast<ptrdiff_t>(spec.pcm.size() + spec.trailer.size()));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

WaveFormat PcmFormat(int channels, int bits, int sampleRate) {
    WaveFormat format{};
    FillWaveFormat(&format, sampleRate, bits, channels);
    return format;
}

Bytes Chunk(const char* id, const Bytes& body) {
    Bytes out;
    AppendText(&out, id);
    AppendLE32(&out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Linux lists one entry per thread here; "." and ".." are skipped. The result is 0 when the folder
// cannot be opened.
int ThreadsInProcess() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

bool ThreadCountsAreExact() {
#ifdef QOR_TESTS_EMULATED
    return false;
#else
    return true;
#endif
}

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    // A shell ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& path) {
    // Within single quotes the shell expands nothing, so spaces and dollar signs stay literal; the
    // path itself must hold no single quote.
    return "'" + path + "'";
}

// Yields 24 bytes whatever cbSize says: the size field itself and 22 bytes after it. cbSize is
// stored as passed, so it can disagree with that length.
Bytes Extension(int validBits, uint32_t channelMask, uint32_t subformat, int cbSize) {
    Bytes out;
    AppendLE16(&out, static_cast<uint32_t>(cbSize));
    AppendLE16(&out, static_cast<uint32_t>(validBits));
    AppendLE32(&out, channelMask);
    AppendLE32(&out, subformat);
    const unsigned char rest[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                    0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), rest, rest + sizeof rest);
    return out;
}

// Finds a descriptor of process pid open on a nameless file in folder, which Linux shows as
// "folder/#number (deleted)". Returns its path under /proc, or an empty string if there is none or
// a lookup fails.
std::string UnnamedFileIn(int pid, const std::string& folder) {
    std::error_code error;
    // The links show resolved paths, so a folder reached through a symbolic link would not match
    // otherwise.
    const std::string real = std::filesystem::canonical(folder, error).string();
    if (error) return "";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::string unnamed = real + "/#";
    const std::string deleted = " (deleted)";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        char link[4096];
        const ssize_t length = readlink(entry.path().c_str(), link, sizeof link - 1);
        if (length <= 0) continue;
        // readlink adds no terminator, so the length sets the end.
        const std::string target(link, static_cast<size_t>(length));
        if (target.rfind(unnamed, 0) == 0 &&
            target.find('/', unnamed.size()) == std::string::npos &&
            target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            return entry.path().string();
    }
    return "";
}

// The callback is asked block by block and channel by channel within each, so one that keeps state
// in context can rely on this order.
Bytes MakePcm(int channels, int bits, int blocks, int64_t (*sample)(int, int, void*),
              void* context) {
    Bytes out;
    out.reserve(static_cast<size_t>(blocks) * channels * (bits / 8));
    for (int b = 0; b < blocks; ++b) {
        for (int c = 0; c < channels; ++c) {
            int64_t v = sample(b, c, context);
            if (bits == 8) {
                out.push_back(static_cast<unsigned char>(v + 128));
            } else {
                // Low byte first: -2 in 16 bits becomes FE FF.
                for (int i = 0; i < bits / 8; ++i)
                    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
            }
        }
    }
    return out;
}

Bytes NoisePcm(int channels, int bits, int blocks, uint32_t seed, int amplitude) {
    // Seed 0 is replaced by 1, so both give the same noise.
    struct Noise {
        uint32_t state;
        int amplitude;
    } noise{seed ? seed : 1u, amplitude};
    // A lambda without captures converts to the plain function pointer MakePcm takes, which is why
    // the state travels through the context.
    return MakePcm(
        channels, bits, blocks,
        [](int, int, void* ctx) -> int64_t {
            Noise* n = static_cast<Noise*>(ctx);
            n->state = n->state * 1664525u + 1013904223u;
            // Amplitude 3000 gives a span of 6001, so remainders 0 to 6000 become -3000 to 3000.
            int64_t span = 2 * static_cast<int64_t>(n->amplitude) + 1;
            // The low 8 bits are dropped because in a generator modulo a power of two they repeat
            // after short periods.
            return static_cast<int64_t>((n->state >> 8) % span) - n->amplitude;
        },
        &noise);
}

}  // namespace qortest
