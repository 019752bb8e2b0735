// Replaced allocation functions for the programs that make allocations fail
// one at a time (linked into those programs only: every operator new and
// delete of the process goes through them).
#pragma once

namespace qortest {

// From now, the nth allocation fails: operator new throws std::bad_alloc and
// its nothrow forms return null. 0: none fails. Either way the count of
// allocations starts again from 0.
void FailNthAllocation(long n);
// Allocations made since the last FailNthAllocation, by every thread.
long AllocationsSinceArmed();
// Whether the chosen allocation was reached and failed.
bool ArmedAllocationFailed();

}  // namespace qortest
