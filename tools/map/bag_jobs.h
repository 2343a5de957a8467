// Reading the bags of the route map's inputs several at a time, on every core: one job per
// bag of an input (a Q bag, or a G bag with everything inside it and the limits counted over
// it), each read by a BagReader of its own in a scratch directory of its own. Every thread
// reads with a platform and a program runner of its own (JobTools), as a Platform keeps
// state of its own (the last error, the name index) that threads may not share; no job
// changes the current directory. What each job read is kept apart and put together in the
// order of the inputs, so that the map and its problems are the same, byte for byte,
// whatever the number of jobs.
//
// Calling sequence:
//   RouteMap map;
//   std::vector<std::string> problems;
//   ReadStatus status = readInputs(host, inputs, jobs, makeTools, scratch, map, problems);
//
// `host` lists the inputs, in this thread, before any job begins; `scratch` is a directory
// of the caller's own, which it removes afterwards.
//
// Interrupts (HostSystem::pendingInterrupt): once one has come no further job begins,
// the jobs running end at their next step (a program running is waited for), and
// readInputs returns Interrupted when every thread has ended. Errors: one line per input
// or bag that could not be read, as BagReader gives them, in the order of the inputs;
// Failed when there is any.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "map/bag_reader.h"
#include "map/route_map.h"
#include "platform/platform.h"
#include "platform/program_runner.h"

namespace zem::map {

// What one thread reads with: a platform over host paths and a runner over that platform.
struct JobTools {
  std::unique_ptr<Platform> platform;
  std::unique_ptr<ProgramRunner> programs;
};
using JobToolsMaker = std::function<JobTools()>;

struct MapInput {
  std::string hostPath;
  std::string label;  // the path as the user gave it
};

// The jobs when none are asked for: one per core.
unsigned defaultJobCount();

ReadStatus readInputs(Platform& host, const std::vector<MapInput>& inputs, unsigned jobs,
                      const JobToolsMaker& makeTools, const std::string& scratch, RouteMap& map,
                      std::vector<std::string>& problems);

}  // namespace zem::map
