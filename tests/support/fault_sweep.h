// Walking a failure point through a job, as SQLite's tests do: the job is run once with its
// 1st operation of a kind made to fail, then its 2nd, and so on, until a run no longer
// meets the fault because the job is done before it; every point the job reaches is tried.
//
//   const uint64_t points = test::sweepFailurePoints([&](test::FailurePoint& point) {
//     ... fresh state; platform.failAt(FaultOp::Write, point.n); run the job ...
//     point.met = platform.faultsInjected() > 0;
//     ... check what the job left, failed or done ...
//   });
//   EXPECT_GT(points, 0u);   // the job makes at least one such operation
//
// `run` says in point.met whether its run met the fault (a failure injected, an interrupt
// raised); the sweep stops after the first run that did not, and returns how many did. A
// job that still meets a fault on the `limit`-th run never runs clean: a test failure. A
// fatal failure (an ASSERT in `run`) ends the sweep; wrap the call in ASSERT_NO_FATAL_FAILURE
// to end the test with it.
#pragma once

#include <cstdint>
#include <functional>

namespace zem::test {

struct FailurePoint {
  uint64_t n = 0;    // the operation of the kind that is made to fail, counted from 1
  bool met = false;  // set by the run: it reached that operation
};

uint64_t sweepFailurePoints(const std::function<void(FailurePoint&)>& run, uint64_t limit = 100000);

}  // namespace zem::test
