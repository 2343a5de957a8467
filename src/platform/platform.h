// The program's whole host: its files (FileSystem, file_system.h), its console (Console,
// console.h) and its surroundings (HostSystem, host_system.h). main builds one for the run
// (PosixPlatform, posix/posix_platform.h) and the run context carries it; a function or class
// takes only the part it uses, and a Platform& is one of each. Programs run through
// ProgramRunner (program_runner.h). The POSIX implementations in src/posix are the only code
// that calls the host.
#pragma once

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/host_system.h"

namespace zem {

class Platform : public FileSystem, public Console, public HostSystem {
 public:
  ~Platform() override = default;
};

}  // namespace zem
