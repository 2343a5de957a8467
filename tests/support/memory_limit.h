// Running a piece of a test under a limit on its address space, to show that its memory
// stays bounded whatever the size of its input: the job runs in a forked child whose limit
// is the address space it already has plus the bytes given, and an allocation past the limit
// fails there (std::bad_alloc, which ends the child abnormally) instead of in the test.
//
//   if (!memoryLimitsApply()) GTEST_SKIP() << "...";
//   EXPECT_EQ(exitStatusUnderMemoryLimit(32 << 20, [] { return job() ? 0 : 1; }), 0);
//
// Under AddressSanitizer no such limit can be set (its shadow memory reserves terabytes of
// address space): memoryLimitsApply() is then false.
#pragma once

#include <cstdint>
#include <functional>

namespace zem::test {

bool memoryLimitsApply();

// The job's result as the child's exit status, or -1 when the child ended otherwise (a
// signal, an uncaught exception, a fork that failed).
int exitStatusUnderMemoryLimit(uint64_t extraBytes, const std::function<int()>& job);

// The address space of this process now, in bytes (0 when it cannot be told).
uint64_t currentAddressSpace();

}  // namespace zem::test
