// The closing summary of a run: two texts, through emitLine, with every counter and the
// run's duration in minutes and seconds. A run that counted no G bag prints nothing.
//
// Calling sequence: once, after the walk and the return to the starting directory, with
// the country settings already loaded. Nothing is examined and nothing is reported.
#pragma once

#include <cstdint>
#include <string>

#include "common/statistics.h"
#include "output/emit.h"
#include "platform/host_system.h"

namespace zem {

// The two summary texts for the given counters and a duration (seconds, taken modulo
// 65536 as a 16-bit count). Empty when no G bag was counted.
struct RunSummary {
  std::string counters;
  std::string routes;
};
RunSummary formatRunSummary(const RunStatistics& statistics, uint16_t durationSeconds,
                            char timeSeparator);

// Takes the end time from the host's clock and emits the summary.
void printRunSummary(HostSystem& host, Output& output, const RunStatistics& statistics,
                     int64_t startTime);

}  // namespace zem
