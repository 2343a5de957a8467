// The platform that unit tests of the higher modules hand to the code under test: a
// FaultyPlatform (so faults can be injected) over a real one, usually a PosixPlatform
// rooted at a TempDir, that also
//   - captures the console: writeStdout and writeStderr land in strings instead of the
//     real handles; text written to standard output while it is silenced lands in
//     silencedText() instead, as it would reach the null device;
//   - records silenceStdout / restoreStdout / prepareStdoutRedirection (counted) and
//     forwards them, so that child programs' output is discarded as in a real run;
//   - lets a test pin the clock, the local time (a fixed value or a function), the country
//     information (including none at all) and environment variables. Names not pinned
//     fall through;
//   - runs real programs through programs(), a ProgramRunner whose starts count and fail
//     as FaultOp::ProgramStart here, and which looks programs up along a pinned PATH.
//
//   TempDir dir;
//   PosixPlatform posix(dir.path());
//   TestPlatform platform(posix);
//   platform.setLocalTime({1997, 12, 21, 9, 5, 0, 0});
//   runSomething(platform, platform.programs());
//   EXPECT_EQ(platform.stdoutText(), "...");
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/faulty_platform.h"
#include "platform/posix_programs.h"

namespace zem {

class TestPlatform : public FaultyPlatform {
 public:
  explicit TestPlatform(Platform& inner);

  ProgramRunner& programs() { return programs_; }

  const std::string& stdoutText() const { return stdout_; }
  const std::string& stderrText() const { return stderr_; }
  const std::string& silencedText() const { return silenced_; }
  void clearOutput();

  bool stdoutSilenced() const { return silencedNow_; }
  int silenceCount() const { return silenceCount_; }
  int restoreCount() const { return restoreCount_; }
  int prepareCount() const { return prepareCount_; }

  void setCurrentTime(int64_t calendarSeconds) { currentTime_ = calendarSeconds; }
  void setLocalTime(const LocalTime& t);
  void setLocalTimeFunction(std::function<LocalTime(int64_t)> convert);
  void setCountryInfo(const CountryInfo& info) { country_ = std::optional<CountryInfo>(info); }
  void setNoCountryInfo() { country_ = std::optional<CountryInfo>(); }
  void setEnvironment(const std::string& name, const std::string& value);
  void unsetEnvironment(const std::string& name);  // pinned as absent
  void unpinEnvironment(const std::string& name);  // falls through again

  void writeStdout(std::string_view text) override;
  void writeStderr(std::string_view text) override;
  void flushStdout() override {}
  void prepareStdoutRedirection() override;
  void silenceStdout() override;
  void restoreStdout() override;
  std::optional<std::string> environment(std::string_view name) override;
  int64_t currentTime() override;
  LocalTime localTime(int64_t calendarSeconds) override;
  std::optional<CountryInfo> countryInfo() override;

 private:
  std::string stdout_;
  std::string stderr_;
  std::string silenced_;
  bool silencedNow_ = false;
  int silenceCount_ = 0;
  int restoreCount_ = 0;
  int prepareCount_ = 0;
  std::optional<int64_t> currentTime_;
  std::function<LocalTime(int64_t)> localTime_;
  std::optional<std::optional<CountryInfo>> country_;
  std::map<std::string, std::optional<std::string>, std::less<>> environment_;
  PosixProgramRunner hostPrograms_{*this};
  FaultyProgramRunner programs_{hostPrograms_, *this};
};

}  // namespace zem
