// The node's programs as the stand-ins' own code run in this process: NMSQ.EXE by the
// squeezer's command (nmsq/nmsq.h), the packers by their jobs (packers/packer_jobs.h), which
// still run the host's zip, unzip and arc. The bags come out byte for byte as the
// programs of tools/ make them, without a process per bag.
//
//   StandInsInProcess programs;
//   runNodeCommand(programs, "/tmp/kit/J1", packCommand(kind, PackInto::NewBag, "G0.ZIP",
//                  {"$\\*.*"}), "cannot pack \"G0.ZIP\"", error);
//
// A command runs over a platform whose drive is `directory`, its paths taken from there, so
// that nothing changes this process's current directory (the kit may run beside a thread
// that needs it); without a directory, paths are taken from the current one. Errors: as
// NodePrograms, `why` the stand-in's own one line.
#pragma once

#include <string>

#include "nodekit/node_programs.h"

namespace zem::nodekit {

class StandInsInProcess final : public NodePrograms {
 public:
  bool run(const std::string& directory, const NodeCommand& command, std::string& why) override;
};

}  // namespace zem::nodekit
