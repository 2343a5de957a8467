// Console and activity-log output. Every progress text of the run goes through emitLine:
// to standard output and, when the activity log is open, to the log, which gets one dated
// header line in front of the first text of the run. Texts carry their own newlines; one
// text may be a line, several lines or the start of a line.
//
// Both are written in blocks: the log is tied to standard output (Console::tieToStdout), so
// it goes out right behind it wherever the console is flushed (line by line on a terminal,
// before a program starts, before standard error), and at flush(), which the walk calls at
// the end of each G bag. From an interrupt on, every text goes out at once. A run killed
// outright loses the texts since the last flush, never more.
//
// A run nobody watches turns the console off (quietConsole): from then on the log alone gets
// the texts, byte for byte as it would beside the console, flushed at the same points.
//
// Calling sequence: openActivityLog (optional), loadCountrySettings, then any number of
// emitLine, printConsole and flush, then closeActivityLog. Write failures are not reported.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zem {

class TextWriter;

class Output {
 public:
  explicit Output(Platform& platform);
  ~Output();

  // Opens the log for appending, creating it if missing, denying other writers while it
  // is open. False when it cannot be opened, with `failure` (if given) telling why; the run
  // then goes on without a log.
  bool openActivityLog(const std::string& logPath, IoError* failure = nullptr);
  void closeActivityLog();

  // Fills the country settings from the host, or with the defaults (day-month-year, "-",
  // ":", 24-hour clock) where the host has none.
  void loadCountrySettings();
  const CountryInfo& countrySettings() const { return country_; }

  void emitLine(std::string_view text);      // console and log
  void printConsole(std::string_view text);  // console only
  void quietConsole() { consoleOn_ = false; }
  // Writes out what the console and the log hold, the console first.
  void flush();
  // Whether the log's last line is ended: no text emitted yet, or the last one ended with a
  // newline. A text that follows an open line starts with " - " or on a line of its own.
  bool atLineStart() const { return atLineStart_; }

  // The current date and time as the log header shows it, e.g. "21-12-97 at 9:05".
  std::string formatHeaderDateTime();

 private:
  void flushIfInterrupted();

  Platform& platform_;
  std::unique_ptr<File> logFile_;
  std::unique_ptr<TextWriter> logWriter_;
  bool logHeaderWritten_ = false;
  bool atLineStart_ = true;
  bool consoleOn_ = true;
  CountryInfo country_{};
};

}  // namespace zem
