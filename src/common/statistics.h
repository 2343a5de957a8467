// The run's counters. Every counter is an unsigned 16-bit number that starts at 0 and wraps
// from 65535 to 0 without a check; the modules that do the work raise them, and the run
// summary prints them.
#pragma once

#include <array>
#include <cstdint>

namespace zem {

enum class RouteOutcome : uint8_t { Started = 0, Updated, UpdatedWithGaps, Left, Changed };

constexpr int kRouteOutcomeCount = 5;

constexpr std::array<const char*, kRouteOutcomeCount> kRouteOutcomeLabel = {
    "Started QRoute", "Updated QRoute", "Updated QRoute (gaps)", "Left QRoute", "Changed QRoute"};

constexpr const char* labelOf(RouteOutcome outcome) {
  return kRouteOutcomeLabel[static_cast<size_t>(outcome)];
}

struct RunStatistics {
  uint16_t zipGBags = 0;
  uint16_t arcGBags = 0;
  uint16_t processedQBags = 0;
  uint16_t encryptedQBags = 0;
  uint16_t messagesProcessed = 0;
  uint16_t qrouteLinesProcessed = 0;
  std::array<uint16_t, kRouteOutcomeCount> outcomeCount{};

  uint16_t& countOf(RouteOutcome outcome) { return outcomeCount[static_cast<size_t>(outcome)]; }
};

// One more on a counter, wrapping silently from 65535 to 0.
inline void increment(uint16_t& counter) {
  counter = static_cast<uint16_t>(counter + 1u);
}

}  // namespace zem
