// Checks for sizes and counts read from a file: whether a region fits in the
// bytes the file really has, and whether a derived quantity fits the signed
// 32-bit values the readers hold. Every such check goes through here.
#pragma once

#include <climits>
#include <cstdint>

// True when `bytes` bytes starting at `position` lie inside a file (or
// buffer) of `available` bytes; negative values never fit.
inline bool RegionFits(int64_t position, int64_t bytes, int64_t available) {
    return position >= 0 && bytes >= 0 && available >= 0 && position <= available &&
           bytes <= available - position;
}

inline bool FitsInt32(int64_t value) {
    return value >= INT_MIN && value <= INT_MAX;
}
