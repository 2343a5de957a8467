// The errors and warnings of a run, and its early end, said where the sysop looks. A node run
// by a timer or by cron has its console on the null device; its sysop reads the journal or
// the mail cron sends, which get standard error.
//
// Each error or warning is one text of the progress, through Output as the design has it
// (to the console and the log: `lead`, the text and a line end), and, in a quiet run, also
// one line on standard error:
//
//   zemtrack: G0000012.034/Q0000012.001: Error executing NMSQ.EXE
//
// that is "zemtrack: ", the bag in hand as its path from \MAILOUT (the names as the walk
// lists them, the G bags around it first; left out, with its ": ", for what concerns no
// bag), ": " and the text as the progress shows it, without the lead. An error is a failure
// that leaves work for the next run (a bag handled again, a database or log not written);
// a warning is said and leaves nothing undone that a later run would do (a bag left as it is
// until it changes, a wait for another run). A quiet run that completed after an error ends
// with a status of its own (run.h).
//
// An early end is said on standard output, as the design has it, or in a quiet run as one
// line on standard error. A line meant for standard error in any run (the activity log that
// cannot be opened, the wait for another run) goes there in both, with "zemtrack: " in front
// in a quiet run where it has none.
//
// Calling sequence: the run makes one Alerts over its Output and says whether it is quiet;
// the walk holds each bag it handles with a BagInHand for as long as it handles it; any
// floor that has a failure to say calls error() or warning(); the run reads errorsSaid() at
// the end. Nothing here fails: what cannot be written is dropped, as on the console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output/emit.h"
#include "platform/console.h"

namespace zem {

class Alerts {
 public:
  Alerts(Console& console, Output& output);
  Alerts(const Alerts&) = delete;
  Alerts& operator=(const Alerts&) = delete;

  // From here on nothing goes to the console, and every alert also to standard error.
  void beQuiet();
  bool quiet() const { return quiet_; }

  void error(std::string_view lead, std::string_view text);
  void warning(std::string_view lead, std::string_view text);

  // The run's early end: `text` as the design writes it, with its line end.
  void endEarly(std::string_view text);
  // A line for standard error in any run, with its line end; `isError` counts it as an
  // error. Left as it is when it begins with "zemtrack: " already.
  void onStandardError(std::string_view line, bool isError);

  // How many errors were said.
  unsigned errorsSaid() const { return errors_; }

 private:
  friend class BagInHand;

  void say(std::string_view lead, std::string_view text);
  void writeQuietLine(std::string_view text);

  Console& console_;
  Output& output_;
  bool quiet_ = false;
  unsigned errors_ = 0;
  std::vector<std::string> bagsInHand_;  // outermost first
};

// The bag that the alerts said while it lives are about: the walk holds one for each bag
// from the moment it shows the bag's name until it is done with it.
class BagInHand {
 public:
  BagInHand(Alerts& alerts, std::string_view name);
  ~BagInHand();
  BagInHand(const BagInHand&) = delete;
  BagInHand& operator=(const BagInHand&) = delete;

 private:
  Alerts& alerts_;
};

}  // namespace zem
