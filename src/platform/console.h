// The program's console: standard output and standard error, and the null device that
// standard output is pointed at while an external program runs. Code that only prints takes
// a Console&; the whole host is a Platform (platform.h), which is one.
#pragma once

#include <functional>
#include <string_view>

namespace zem {

class Console {
 public:
  virtual ~Console() = default;

  // Standard output is buffered here (line by line on a terminal); it is flushed
  // before every switch of handle 1, before anything goes to standard error, and by
  // flushStdout.
  virtual void writeStdout(std::string_view text) = 0;
  virtual void writeStderr(std::string_view text) = 0;
  virtual void flushStdout() = 0;
  // Output buffered above the platform (the activity log) that is to go out right behind
  // standard output at each of its flushes, so that a program started or a reader of
  // standard error finds both as far as the run has got. An empty function unties it.
  virtual void tieToStdout(std::function<void()> flushTied) = 0;
  // Duplicates handle 1 and opens the null device, once, before the walk.
  virtual void prepareStdoutRedirection() = 0;
  // Points handle 1 at the null device while an external program runs, and back.
  virtual void silenceStdout() = 0;
  virtual void restoreStdout() = 0;
};

}  // namespace zem
