/*
 * Buffers standard output, switches descriptor 1 between the console and the null device, and
 * answers queries about environment, clock and country. Text gathers in stdoutBuffer_ and leaves
 * through writeAll when the buffer overflows, at a newline on a terminal, before error output, and
 * around each switch of descriptor 1. prepareStdoutRedirection has to come before silenceStdout
 * and restoreStdout, which otherwise have no descriptors to switch to.
 */
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/dos_rules.h"
#include "posix/posix_host.h"
#include "posix/posix_platform.h"

// PosixPlatform: the console (standard output buffered, silenced around programs), the
// environment, the clock and the country settings.

namespace zem {

using posix::retryOpen;

// Loops because write may take only part of the data: if 30 of 100 bytes go out, the next round
// offers the other 70. An interrupted call is repeated.
void PosixPlatform::writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // console write errors go unnoticed, as on DOS
    data += put;
    size -= static_cast<size_t>(put);
  }
}

void PosixPlatform::writeStdout(std::string_view text) {
  if (stdoutBuffer_.size() + text.size() > kStdoutBufferSize) {
    // A full buffer is no flush point: what is tied to it waits for its own buffer to fill.
    writeStdoutBuffer();
    if (text.size() >= kStdoutBufferSize) {
      writeAll(1, text.data(), text.size());
      return;
    }
  }
  stdoutBuffer_.append(text);
  if (stdoutIsTerminal_ && text.find('\n') != std::string_view::npos) flushStdout();
}

void PosixPlatform::writeStderr(std::string_view text) {
  // Buffered output goes first, so that the two streams appear in the order they were written.
  flushStdout();
  writeAll(2, text.data(), text.size());
}

void PosixPlatform::writeStdoutBuffer() {
  if (stdoutBuffer_.empty()) return;
  writeAll(1, stdoutBuffer_.data(), stdoutBuffer_.size());
  stdoutBuffer_.clear();
}

void PosixPlatform::flushStdout() {
  writeStdoutBuffer();
  if (flushTied_) flushTied_();
}

void PosixPlatform::tieToStdout(std::function<void()> flushTied) {
  flushTied_ = std::move(flushTied);
}

void PosixPlatform::prepareStdoutRedirection() {
  if (savedStdout_ >= 0 || nulHandle_ >= 0) return;
  // The saved copy closes on exec, so started programs do not inherit it; dup2 leaves descriptor 1
  // itself inheritable.
  savedStdout_ = ::fcntl(1, F_DUPFD_CLOEXEC, 0);
  nulHandle_ = retryOpen("/dev/null", O_WRONLY | O_CLOEXEC, 0);
}

void PosixPlatform::silenceStdout() {
  // Flushed before the switch, or text written earlier would end up on the null device.
  flushStdout();
  if (nulHandle_ >= 0) ::dup2(nulHandle_, 1);
}

void PosixPlatform::restoreStdout() {
  // Text buffered while silenced is flushed while descriptor 1 is still on the null device, so it
  // does not surface on the console later.
  flushStdout();
  if (savedStdout_ >= 0) ::dup2(savedStdout_, 1);
}

std::optional<std::string> PosixPlatform::environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool setProcessEnvironment(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

int64_t PosixPlatform::currentTime() {
  return static_cast<int64_t>(std::time(nullptr));
}

LocalTime PosixPlatform::localTime(int64_t calendarSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(calendarSeconds);
  std::tm parts{};
  LocalTime result;
  // A time that cannot be converted gives the default LocalTime.
  if (::localtime_r(&seconds, &parts) == nullptr) return result;
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  result.weekday = parts.tm_wday;
  return result;
}

std::optional<CountryInfo> PosixPlatform::countryInfo() {
  static std::once_flag once;
  static const char* localeName = nullptr;
  // setlocale changes state of the whole process, so it runs once, even with several threads
  // asking; a failure is remembered as null.
  std::call_once(once, [] { localeName = std::setlocale(LC_TIME, ""); });
  if (!localeName) return std::nullopt;
  return countryFromLocale(localeName, ::nl_langinfo(D_FMT), ::nl_langinfo(T_FMT));
}

}  // namespace zem
