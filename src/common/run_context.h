// What the steps of one run share: the platform objects, the output channel, the counters,
// the fixed values and how far the walk got. Built once per run and passed down by
// reference; the contexts of the walk and of the Q bag cycle hold a reference to it beside
// what is theirs, never a copy of its fields.
#pragma once

#include <cstdint>

#include "common/run_values.h"
#include "common/statistics.h"

namespace zem {

class Alerts;
class Output;
class Platform;
class ProgramRunner;

// How far the walk of the outbound directory got, for an interrupted run to say.
struct WalkProgress {
  bool started = false;
  uint32_t gbagsListed = 0;    // the G bags of the outbound directory
  uint32_t gbagsFinished = 0;  // of those, the ones the next run need not handle again
};

struct RunContext {
  Platform& platform;
  ProgramRunner& programs;
  Output& output;
  Alerts& alerts;
  RunStatistics& statistics;
  RunValues& values;
  WalkProgress& progress;
};

}  // namespace zem
