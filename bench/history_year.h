// A year of a busy node's route history, made up: for the benchmark of the route map over a
// year and for the browser test's page. The node 250/7 runs every hour; its mail comes from
// some forty nodes through four uplinks and goes to a dozen destinations, each route line
// with its hops stamped as a real route would be. Each link has a delay of its own that
// varies from line to line; one link slows down over the year, one gets much slower from
// week 30 on, and one uplink stops in the autumn, so that the trends have something to show.
//
// Calling sequence: writeHistoryYear(path, linesPerDay, error). The file is laid out as the
// route history lays it out (history/schema.h); an existing file is refused. Deterministic:
// the same arguments give the same rows.
#pragma once

#include <cstdint>
#include <string>

namespace zem::bench {

// The year's first day (a Monday), and its start in calendar seconds at 00:00 UTC.
constexpr const char* kHistoryYearStart = "2026-01-05";
constexpr int64_t kHistoryYearStartSeconds = 1767571200;
constexpr int kHistoryYearDays = 364;

// False with `error` set when the file exists or cannot be written.
bool writeHistoryYear(const std::string& path, uint32_t linesPerDay, uint64_t& written,
                      std::string& error);

}  // namespace zem::bench
