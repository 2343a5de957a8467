/*
 * Checks the sentence howProgramEnded makes from a program's name, its ProgramResult, the wording
 * asked for and the time limit it ran under.
 */
#include "platform/program_end.h"

#include <gtest/gtest.h>

namespace zem {
namespace {

TEST(HowProgramEnded, SaysEachOutcomeInTheWordingAsked) {
  // The values are started, exited normally and exit status; -1 fills the last where there is no
  // status.
  const ProgramResult notStarted{false, false, -1};
  const ProgramResult killed{true, false, -1};
  const ProgramResult exit0{true, true, 0};
  const ProgramResult exit9{true, true, 9};
  const ProgramResult exit255{true, true, 255};
  struct Case {
    ProgramResult result;
    StatusWording wording;
    int timeoutSeconds;
    const char* expected;
  };
  // The limit changes the text only for a program that started and did not exit normally. With 600
  // the sentence has to name both a kill and the time limit, since the result does not tell them
  // apart; with 0 it says "ended abnormally".
  const Case cases[] = {
      {exit9, StatusWording::Exited, 0, "PKUNZIP.EXE exited with status 9"},
      {exit255, StatusWording::Exited, 0, "PKUNZIP.EXE exited with status 255"},
      {exit9, StatusWording::Ended, 0, "PKUNZIP.EXE ended with status 9"},
      {exit0, StatusWording::Ended, 0, "PKUNZIP.EXE ended with status 0"},
      {exit9, StatusWording::Exited, 600, "PKUNZIP.EXE exited with status 9"},  // ran in time
      {killed, StatusWording::Exited, 0, "PKUNZIP.EXE ended abnormally"},
      {killed, StatusWording::Ended, 0, "PKUNZIP.EXE ended abnormally"},
      {killed, StatusWording::Exited, 600,
       "PKUNZIP.EXE did not finish (killed, or stopped after 600 s)"},
      {notStarted, StatusWording::Exited, 0, "PKUNZIP.EXE could not be started"},
      {notStarted, StatusWording::Ended, 600, "PKUNZIP.EXE could not be started"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(howProgramEnded("PKUNZIP.EXE", c.result, c.wording, c.timeoutSeconds), c.expected);
  }
  EXPECT_EQ(howProgramEnded("dot", exit9), "dot exited with status 9");  // the defaults
}

}  // namespace
}  // namespace zem
