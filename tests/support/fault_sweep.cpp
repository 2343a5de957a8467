/*
 * Runs the job with n = 1, 2, 3 and so on and counts the runs that met their fault: if runs 1 to 4
 * do and run 5 does not, it returns 4.
 */
#include "support/fault_sweep.h"

#include <gtest/gtest.h>

namespace zem::test {

uint64_t sweepFailurePoints(const std::function<void(FailurePoint&)>& run, uint64_t limit) {
  uint64_t met = 0;
  for (uint64_t n = 1; !::testing::Test::HasFatalFailure(); ++n) {
    FailurePoint point;
    point.n = n;
    run(point);
    if (!point.met) break;
    ++met;
    if (n >= limit) {
      ADD_FAILURE() << "the job never runs clean: the run at each of " << limit
                    << " failure points met its fault";
      break;
    }
  }
  return met;
}

}  // namespace zem::test
