// Fuzz target for link files: any bytes as the text of a link file, read
// from a file whose name has a folder part and from one without. The image
// name must stay bounded and end at the first line break.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/LinkFile.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string g_folder;

void RemoveFolder() {
    rmdir(g_folder.c_str());
}

// A folder of its own for the link files, removed when the run ends.
const std::string& Folder() {
    if (g_folder.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qor-link-XXXXXX";
        if (!mkdtemp(&pattern[0])) std::abort();
        g_folder = pattern;
        std::atexit(RemoveFolder);
    }
    return g_folder;
}

void ParseAs(const std::string& name, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
    CLinkFile link(name.c_str());
    const char* image = link.GetImageFile();
    const size_t length = strnlen(image, LINK_FILE_IMAGE_NAME_CAPACITY);
    Check(length < LINK_FILE_IMAGE_NAME_CAPACITY);
    Check(std::strpbrk(image, "\r\n") == nullptr);
    std::remove(name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    ParseAs(Folder() + "/plain.vlk", data, size);
    ParseAs(Folder() + "/music\\track.vlk", data, size);
    return 0;
}
