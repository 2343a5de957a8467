/*
 * Answers console, clock, country and environment calls from state the test sets, and hands what
 * is not pinned to the fault-injecting platform. Silencing and restoring change the local capture
 * and are also forwarded, so child programs follow the same state.
 */
#include "support/test_platform.h"

#include <utility>

namespace zem {

TestPlatform::TestPlatform(Platform& inner) : faults_(inner) {}

void TestPlatform::clearOutput() {
  stdout_.clear();
  stderr_.clear();
  silenced_.clear();
}

void TestPlatform::setLocalTime(const LocalTime& t) {
  localTime_ = [t](int64_t) { return t; };
}

void TestPlatform::setLocalTimeFunction(std::function<LocalTime(int64_t)> convert) {
  localTime_ = std::move(convert);
}

void TestPlatform::setEnvironment(const std::string& name, const std::string& value) {
  environment_[name] = value;
}

void TestPlatform::unsetEnvironment(const std::string& name) {
  // An empty optional stays in the map and ends the lookup as absent, whereas erasing the entry
  // lets the wrapped platform answer.
  environment_[name] = std::nullopt;
}

void TestPlatform::unpinEnvironment(const std::string& name) {
  environment_.erase(name);
}

void TestPlatform::writeStdout(std::string_view text) {
  (silencedNow_ ? silenced_ : stdout_).append(text);
}

void TestPlatform::writeStderr(std::string_view text) {
  flushStdout();
  stderr_.append(text);
}

void TestPlatform::flushStdout() {
  if (flushTied_) flushTied_();
}

void TestPlatform::prepareStdoutRedirection() {
  ++prepareCount_;
  faults_.prepareStdoutRedirection();
}

void TestPlatform::silenceStdout() {
  // Flushed before the flag changes, so pending tied text written here still lands in stdout_ and
  // not in silenced_.
  flushStdout();
  ++silenceCount_;
  silencedNow_ = true;
  faults_.silenceStdout();
}

void TestPlatform::restoreStdout() {
  flushStdout();
  ++restoreCount_;
  silencedNow_ = false;
  faults_.restoreStdout();
}

std::optional<std::string> TestPlatform::environment(std::string_view name) {
  const auto it = environment_.find(name);
  if (it != environment_.end()) return it->second;
  return faults_.environment(name);
}

int64_t TestPlatform::currentTime() {
  return currentTime_ ? *currentTime_ : faults_.currentTime();
}

LocalTime TestPlatform::localTime(int64_t calendarSeconds) {
  return localTime_ ? localTime_(calendarSeconds) : faults_.localTime(calendarSeconds);
}

std::optional<CountryInfo> TestPlatform::countryInfo() {
  // The outer optional says whether a value is pinned; the inner one may be empty, which pins "no
  // information".
  return country_ ? *country_ : faults_.countryInfo();
}

}  // namespace zem
