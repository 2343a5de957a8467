/*
 * Lists all inputs into one vector of jobs, lets the calling thread and its helpers draw jobs from
 * it by a shared counter, and merges the results once every thread has been joined. Each job is
 * written by the one thread that drew it, so the counter is the only shared state that needs to be
 * atomic.
 */
#include "map/bag_jobs.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "common/text.h"

namespace zem::map {

namespace {

// One bag to read, or an input that could not even be listed; and what its reading gave.
struct Job {
  InputBag bag;
  std::string listingProblem;
  RouteMap map;
  std::vector<std::string> problems;
  ReadStatus status = ReadStatus::Read;
};

void readJob(JobTools& tools, const std::string& directory, Job& job) {
  if (!tools.platform->makeDirectory(directory)) {
    job.problems.push_back("cannot read " + inQuotes(job.bag.label) + ": cannot make " +
                           inQuotes(directory) + ": " +
                           describeIoError(tools.platform->lastError()));
    job.status = ReadStatus::Failed;
    return;
  }
  BagReader reader(*tools.platform, *tools.programs, job.map, directory);
  job.status = reader.readBag(job.bag.path, job.bag.label);
  // Copied out because the reader ends with this function; the routes are already in job.map,
  // which it fills directly.
  job.problems = reader.problems();
  tools.platform->removeTree(directory);
}

}  // namespace

unsigned defaultJobCount() {
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

ReadStatus readInputs(Platform& host, const std::vector<MapInput>& inputs, unsigned jobs,
                      const JobToolsMaker& makeTools, const std::string& scratch, RouteMap& map,
                      std::vector<std::string>& problems) {
  std::vector<Job> work;
  size_t bags = 0;
  for (const MapInput& input : inputs) {
    std::vector<InputBag> listed;
    std::string problem;
    if (!listInputBags(host, input.hostPath, input.label, listed, problem)) {
      // Takes a place among the jobs so that its problem comes out in input order.
      work.emplace_back().listingProblem = problem;
      continue;
    }
    for (InputBag& bag : listed) work.emplace_back().bag = std::move(bag);
    bags += listed.size();
  }

  // From here on the vector must not grow: the threads hold references into it.
  std::atomic<size_t> next{0};
  const auto worker = [&]() {
    // Runs in each thread, so makeTools must bear being called by several at once.
    JobTools tools = makeTools();
    for (;;) {
      if (tools.platform->pendingInterrupt() != 0) return;
      const size_t index = next.fetch_add(1);
      if (index >= work.size()) return;
      Job& job = work[index];
      if (job.listingProblem.empty())
        readJob(tools, scratch + "/" + std::to_string(index + 1), job);
    }
  };
  // With 8 jobs asked for and 3 bags this gives 3: two helpers and the calling thread. Without
  // bags it is 0 and no tools are made.
  const size_t threads = std::min<size_t>(std::max(jobs, 1u), bags);
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) {
    // Fewer threads than asked for only make the reading slower.
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads > 0) worker();
  for (std::thread& helper : helpers) helper.join();
  // Checked before the merge, so an interrupted reading leaves map and problems untouched.
  if (host.pendingInterrupt() != 0) return ReadStatus::Interrupted;

  ReadStatus status = ReadStatus::Read;
  for (Job& job : work) {
    if (!job.listingProblem.empty()) {
      problems.push_back(job.listingProblem);
      status = ReadStatus::Failed;
      continue;
    }
    problems.insert(problems.end(), job.problems.begin(), job.problems.end());
    // A failed job's map is merged too, keeping the routes read before the failure.
    map.absorb(std::move(job.map));
    if (job.status != ReadStatus::Read) status = ReadStatus::Failed;
  }
  return status;
}

}  // namespace zem::map
