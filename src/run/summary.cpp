/*
 * Turns the run's counters into two blocks of text and emits them in order. printRunSummary takes
 * the elapsed time from the clock and hands it, cut to 16 bits, to formatRunSummary, which touches
 * neither host nor output. An empty counters text is how the one tells the other that there is
 * nothing to print.
 */
#include "run/summary.h"

#include "output/format.h"

namespace zem {

RunSummary formatRunSummary(const RunStatistics& statistics, uint16_t durationSeconds,
                            char timeSeparator) {
  RunSummary summary;
  if (statistics.zipGBags == 0 && statistics.arcGBags == 0) return summary;
  const auto count = [](uint16_t counter) { return static_cast<unsigned>(counter); };
  summary.counters = formatText(
      "\n    ZIP G Bags: %-4u     Processed Q bags: %-4u Messages processed: %u\n"
      "    ARC G Bags: %-4u     Encrypted Q Bags: %-4u QRoute lines processed: %u\n",
      count(statistics.zipGBags), count(statistics.processedQBags),
      count(statistics.messagesProcessed), count(statistics.arcGBags),
      count(statistics.encryptedQBags), count(statistics.qrouteLinesProcessed));
  const auto tally = [&statistics](RouteOutcome outcome) {
    return static_cast<unsigned>(statistics.outcomeCount[static_cast<size_t>(outcome)]);
  };
  using R = RouteOutcome;
  // Minutes are not folded into hours: an hour shows as 60 minutes.
  summary.routes = formatText(
      "    %s: %-4u %s: %-4u   %s: %u\n    %s: %-4u    %s: %-4u   Run duration: %02u%c%02u\n\n",
      labelOf(R::Started), tally(R::Started), labelOf(R::Updated), tally(R::Updated),
      labelOf(R::UpdatedWithGaps), tally(R::UpdatedWithGaps), labelOf(R::Left), tally(R::Left),
      labelOf(R::Changed), tally(R::Changed), durationSeconds / 60u, timeSeparator,
      durationSeconds % 60u);
  return summary;
}

void printRunSummary(HostSystem& host, Output& output, const RunStatistics& statistics,
                     int64_t startTime) {
  const int64_t endTime = host.currentTime();
  // Only the low 16 bits are kept: 65600 seconds become 64 and show as 1 minute 4, and a clock set
  // back by one second gives 65535, shown as 1092 minutes 15.
  const auto duration = static_cast<uint16_t>(static_cast<uint64_t>(endTime - startTime));
  const RunSummary summary =
      formatRunSummary(statistics, duration, output.countrySettings().timeSeparator);
  if (summary.counters.empty()) return;
  output.emitLine(summary.counters);
  output.emitLine(summary.routes);
}

}  // namespace zem
