/*
 * Words a program's end by testing started first and exitedNormally second, since exitStatus is
 * used only when both hold.
 */
#include "platform/program_end.h"

namespace zem {

std::string howProgramEnded(std::string_view program, const ProgramResult& result,
                            StatusWording wording, int timeoutSeconds) {
  std::string text(program);
  if (!result.started) {
    text += " could not be started";
  } else if (!result.exitedNormally) {
    // Zero or less means that no timeout was given; 30 yields "stopped after 30 s".
    if (timeoutSeconds > 0) {
      text += " did not finish (killed, or stopped after " + std::to_string(timeoutSeconds) + " s)";
    } else {
      text += " ended abnormally";
    }
  } else {
    text += wording == StatusWording::Ended ? " ended with status " : " exited with status ";
    text += std::to_string(result.exitStatus);
  }
  return text;
}

}  // namespace zem
