// How a program that was run came to its end, as the messages of zemtrack and of its
// companion programs say it. One function, so that every message words the same three
// outcomes the same way.
//
//   "PKUNZIP.EXE exited with status 3"   it ended normally with that status
//   "PKUNZIP.EXE ended abnormally"       a signal ended it
//   "PKUNZIP.EXE could not be started"   it never ran (callers usually say why instead)
//
// zemtrack's own messages say "ended with status N" (StatusWording::Ended); the companion
// programs say "exited with status N". A caller that ran the program with a timeout passes
// it, and an abnormal end then says "did not finish (killed, or stopped after N s)", since
// the timeout may have been what ended it. No errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/program_runner.h"

namespace zem {

enum class StatusWording : uint8_t { Exited, Ended };

std::string howProgramEnded(std::string_view program, const ProgramResult& result,
                            StatusWording wording = StatusWording::Exited, int timeoutSeconds = 0);

}  // namespace zem
