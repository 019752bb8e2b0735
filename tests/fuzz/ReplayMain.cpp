// Replays a fuzz target's kept inputs (tests/fuzz/corpus/<target>/: the seeds
// and the inputs it once failed on) through the target's entry point, so that
// every build, the sanitizer one above all, keeps them fixed without needing
// libFuzzer. A folder that is missing or empty fails the replay.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-folder...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        std::filesystem::directory_iterator entries(argv[i], error);
        if (error) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
            return 1;
        }
        int replayed = 0;
        for (const auto& entry : entries) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            std::printf("replaying %s (%zu bytes)\n", entry.path().c_str(), bytes.size());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
        if (replayed == 0) {
            std::fprintf(stderr, "%s: no kept inputs\n", argv[i]);
            return 1;
        }
        std::printf("%d kept inputs replayed from %s\n", replayed, argv[i]);
    }
    // An empty input once, the smallest case every target must take.
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
