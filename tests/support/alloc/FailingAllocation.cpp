/*
 * Numbers the allocations made through operator new and makes one chosen call fail without asking
 * the heap. Each form of new goes through Allocate or AllocateAligned, which consult
 * FailThisAllocation first; the throwing forms turn a null into std::bad_alloc, the nothrow forms
 * hand it on. The counters are atomics shared by all threads, and direct malloc calls are not
 * counted.
 */
#include "support/alloc/FailingAllocation.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so the counters are ready even for allocations made by static
// constructors.
std::atomic<long> g_made{0};
std::atomic<long> g_failAt{0};  // 0: none fails
std::atomic<bool> g_failed{false};

bool FailThisAllocation() {
    // The atomic increment gives each call its own number, and the failing call is counted too:
    // with a target of 3, calls 1 and 2 succeed, 3 fails and 4 succeeds again.
    const long count = ++g_made;
    const long failAt = g_failAt.load(std::memory_order_relaxed);
    if (failAt <= 0 || count != failAt) return false;
    g_failed = true;
    return true;
}

void* Allocate(std::size_t size) {
    if (FailThisAllocation()) return nullptr;
    // malloc(0) may return null, which the callers would take for a failure.
    return std::malloc(size ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (FailThisAllocation()) return nullptr;
    void* memory = nullptr;
    // posix_memalign wants at least pointer alignment: with 8-byte pointers, 4 becomes 8 and 32
    // stays.
    const std::size_t align = std::max(sizeof(void*), static_cast<std::size_t>(alignment));
    if (posix_memalign(&memory, align, size ? size : 1) != 0) return nullptr;
    return memory;
}

}  // namespace

namespace qortest {

void FailNthAllocation(long n) {
    // Disarmed first, or an old target of 1 could match again as soon as the count restarts.
    g_failAt = 0;
    g_failed = false;
    g_made = 0;
    g_failAt = n;
}

long AllocationsSinceArmed() {
    return g_made.load();
}

bool ArmedAllocationFailed() {
    return g_failed.load();
}

}  // namespace qortest

void* operator new(std::size_t size) {
    if (void* memory = Allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* memory = Allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* memory = AllocateAligned(size, alignment)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* memory = AllocateAligned(size, alignment)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

// The replacements pair malloc with free throughout, which the compiler
// cannot see across the replaced functions.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
// free also releases posix_memalign memory, so the alignment is not needed.
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
