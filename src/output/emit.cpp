#include "output/emit.h"

#include "common/run_values.h"
#include "io/text_stream.h"
#include "output/format.h"

namespace zem {

namespace {

// As standard output's: a run over 100,000 unchanged bags then writes its 4 MB of log in a
// few dozen writes.
constexpr size_t kLogBufferSize = 64 * 1024;

constexpr CountryInfo kDefaultCountry{1, '-', ':', 1};

}  // namespace

Output::Output(Platform& platform) : platform_(platform) {}

Output::~Output() {
  closeActivityLog();
}

bool Output::openActivityLog(const std::string& logPath, IoError* failure) {
  closeActivityLog();
  // Only a file of its own: no FIFO to block on, no link that the trim would replace.
  logFile_ =
      platform_.open(logPath, OpenMode::Append, ShareMode::DenyWrite, FileRule::RegularFileNoLink);
  if (!logFile_) {
    if (failure != nullptr) *failure = platform_.lastError();
    return false;
  }
  logWriter_ = std::make_unique<TextWriter>(*logFile_, kLogBufferSize);
  platform_.tieToStdout([this] { logWriter_->flush(); });
  return true;
}

void Output::closeActivityLog() {
  if (logWriter_) {
    platform_.tieToStdout({});
    platform_.flushStdout();
    logWriter_->flush();
  }
  logWriter_.reset();
  if (logFile_) logFile_->close();
  logFile_.reset();
}

void Output::loadCountrySettings() {
  country_ = platform_.countryInfo().value_or(kDefaultCountry);
}

void Output::emitLine(std::string_view text) {
  if (!text.empty()) atLineStart_ = text.back() == '\n';
  // Into the log's buffer first: a console that flushes this text (a terminal's newline)
  // takes the log's copy out right behind it.
  if (logWriter_) {
    if (!logHeaderWritten_) {
      logHeaderWritten_ = true;
      logWriter_->write(
          formatText("%33s run on %s\n\n", kProgramTitle, formatHeaderDateTime().c_str()));
    }
    logWriter_->write(text);
  }
  if (consoleOn_) platform_.writeStdout(text);
  flushIfInterrupted();
}

void Output::printConsole(std::string_view text) {
  if (consoleOn_) platform_.writeStdout(text);
  flushIfInterrupted();
}

void Output::flush() {
  // The log is tied to the console, which takes it out behind its own text.
  platform_.flushStdout();
}

void Output::flushIfInterrupted() {
  // A second signal ends the run at once: from the first on, nothing waits in a buffer.
  if (platform_.pendingInterrupt() != 0) flush();
}

std::string Output::formatHeaderDateTime() {
  const LocalTime now = platform_.localTime(platform_.currentTime());
  const auto day = static_cast<unsigned>(now.day);
  const auto month = static_cast<unsigned>(now.month);
  const auto year = static_cast<unsigned>(((now.year % 100) + 100) % 100);
  unsigned fields[3] = {day, month, year};
  if (country_.dateOrder == 0) {
    fields[0] = month;
    fields[1] = day;
  } else if (country_.dateOrder == 2) {
    fields[0] = year;
    fields[2] = day;
  }
  auto hour = static_cast<unsigned>(now.hour);
  const char* suffix = "";
  if ((country_.clockFormat & 1u) == 0) {
    suffix = hour < 12 ? "a" : "p";
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  const char dateSeparator = country_.dateSeparator;
  return formatText("%02u%c%02u%c%02u at %u%c%02u%s", fields[0], dateSeparator, fields[1],
                    dateSeparator, fields[2], hour, country_.timeSeparator,
                    static_cast<unsigned>(now.minute), suffix);
}

}  // namespace zem
