// Thread counts: the one rule for reading a count from text, and the default
// a program falls back on, from the environment or the processors this
// process is allowed to use.
#include <sched.h>

#include <cstdlib>

#include "lib/qor.h"

int ParseThreadCount(const char* text) {
    if (!text || !*text) return 0;
    int count = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        count = count * 10 + (*c - '0');
        if (count > QOR_MAX_THREADS) return 0;
    }
    return count;
}

int DefaultThreadCount() {
    const int named = ParseThreadCount(std::getenv("QOR_THREADS"));
    if (named > 0) return named;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    const int processors = CPU_COUNT(&allowed);
    if (processors < 1) return 1;
    return processors < QOR_MAX_THREADS ? processors : QOR_MAX_THREADS;
}
