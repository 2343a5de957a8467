// The ProgramRunner of a Linux host: programs found by name in host directories, started
// with posix_spawn (no shell), waited for.
//
// Construct one over the run's Platform, which it asks for three things: the host path of a
// DOS directory that a program's name carries ("C:\BIN\NMSQ.EXE") or of a file for its
// standard input, the PATH variable
// (HostSystem::environment, so that a test that pins PATH pins the lookup too), and to flush
// buffered standard output before the program writes to it.
//
//   PosixPlatform platform;
//   PosixProgramRunner programs(platform);
//   ProgramResult result = programs.runProgram("NMSQ.EXE", {"U", bag, "ZEMIN.TMP"});
//
// A program is an executable regular file whose name matches the DOS name without regard to
// ASCII case, or else one of the host-style name (lower-case base name, no extension).
// Child programs inherit no descriptor of this process (all are close-on-exec).
#pragma once

#include "platform/program_runner.h"
#include "posix/posix_name_index.h"

namespace zem {

class PosixProgramRunner final : public ProgramRunner {
 public:
  explicit PosixProgramRunner(Platform& host) : host_(host) {}

  ProgramResult runProgramWith(std::string_view name, const std::vector<std::string>& args,
                               const ProgramOptions& options) override;
  std::optional<std::string> findProgram(std::string_view name,
                                         const ProgramOptions& options) override;
  IoError lastError() const override { return lastError_; }

 private:
  ProgramResult notStarted(int error);

  Platform& host_;
  posix::NameIndex names_;
  IoError lastError_ = IoError::None;
};

}  // namespace zem
