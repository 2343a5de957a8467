/*
 * Sends each alert to the progress output and, in a quiet run, also to standard error as one
 * prefixed line. The bags named in that line come from a stack that BagInHand pushes on
 * construction and pops on destruction, and say() joins it at the moment of the alert.
 */
#include "output/alerts.h"

#include "output/format.h"

namespace zem {

namespace {

constexpr std::string_view kPrefix = "zemtrack: ";

std::string_view withoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

Alerts::Alerts(Console& console, Output& output) : console_(console), output_(output) {}

void Alerts::beQuiet() {
  quiet_ = true;
  output_.quietConsole();
}

void Alerts::error(std::string_view lead, std::string_view text) {
  ++errors_;
  say(lead, text);
}

void Alerts::warning(std::string_view lead, std::string_view text) {
  say(lead, text);
}

void Alerts::say(std::string_view lead, std::string_view text) {
  std::string progress(lead);
  progress.append(text);
  progress.push_back('\n');
  output_.emitLine(progress);
  if (!quiet_) return;
  std::string line;
  // Bags "A" and "B" give "A/B: "; with no bag in hand the line stays empty and gets no ": ".
  for (const std::string& bag : bagsInHand_) line += (line.empty() ? "" : "/") + bag;
  if (!line.empty()) line += ": ";
  line.append(text);
  writeQuietLine(line);
}

void Alerts::endEarly(std::string_view text) {
  if (quiet_) {
    writeQuietLine(withoutLineEnd(text));
  } else {
    console_.writeStdout(text);
  }
}

void Alerts::onStandardError(std::string_view line, bool isError) {
  if (isError) ++errors_;
  if (quiet_ && line.substr(0, kPrefix.size()) != kPrefix) {
    writeQuietLine(withoutLineEnd(line));
  } else {
    console_.writeStderr(line);
  }
}

void Alerts::writeQuietLine(std::string_view text) {
  // One line whatever the text holds: a name out of a bag may hold a line end.
  console_.writeStderr(std::string(kPrefix) + visibleText(text) + "\n");
}

BagInHand::BagInHand(Alerts& alerts, std::string_view name) : alerts_(alerts) {
  alerts_.bagsInHand_.emplace_back(name);
}

BagInHand::~BagInHand() {
  // Removes the last name without comparing it, so BagInHands must end in the reverse order of
  // their making.
  alerts_.bagsInHand_.pop_back();
}

}  // namespace zem
