// The node's own programs as the node kit runs them to make bags and take them apart:
// NMSQ.EXE and the four packers, with their command lines built in one place over the
// walk's facts (walk/gbag_kind.h toolsFor, qbag/cycle.h kSqueezerName):
//
//   squeezeCommand(plain, squeezed)          NMSQ.EXE S PLAIN SQUEEZED
//   unsqueezeCommand(squeezed, plain)        NMSQ.EXE U SQUEEZED PLAIN
//   packCommand(kind, into, archive, specs)  PKZIP.EXE -a ARCHIVE SPEC...  ("-m" into a bag
//                                            that is there; PKARC.EXE for ARC)
//   unpackCommand(kind, archive, directory, patterns)
//                                            PKUNZIP.EXE -o ARCHIVE DIRECTORY PATTERN...
//                                            (PKXARC.EXE -r for ARC)
//
// A NodePrograms runs such a command in a directory whose names its arguments give:
// ProgramsByName starts the programs found by name through a ProgramRunner, as a node has
// them (zemtrack-sample-node, the benchmarks); stand_ins.h runs the stand-ins' own code in
// this process (for the many nodes of the reliability tests).
//
//   PosixProgramRunner runner(platform);
//   ProgramsByName programs(runner, options, " (not found along PATH)");
//   if (!runNodeCommand(programs, "", packCommand(PackerKind::Zip, PackInto::NewBag,
//                       "MAILOUT\\G0000012.250", {"WORK\\Q1.001"}),
//                       "cannot pack " + inQuotes("MAILOUT\\G0000012.250"), error)) ...
//
// Errors: run() returns false with `why` saying in one line how the program ended or why
// it did not start; runNodeCommand puts the caller's action in front ("cannot pack "X":
// PKZIP.EXE exited with status 12").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/packer_kind.h"
#include "platform/program_runner.h"

namespace zem::nodekit {

struct NodeCommand {
  std::string program;
  std::vector<std::string> args;
};

// A new bag, made by "-a", or files moved by "-m" into a bag that is there and holds
// something (the packers refuse to move files into one that is not).
enum class PackInto { NewBag, ExistingBag };

NodeCommand squeezeCommand(const std::string& plain, const std::string& squeezed);
NodeCommand unsqueezeCommand(const std::string& squeezed, const std::string& plain);
NodeCommand packCommand(PackerKind kind, PackInto into, const std::string& archive,
                        const std::vector<std::string>& specs);
NodeCommand unpackCommand(PackerKind kind, const std::string& archive, const std::string& directory,
                          const std::vector<std::string>& patterns);

class NodePrograms {
 public:
  virtual ~NodePrograms() = default;
  // Runs the command in `directory` (a host path; empty for the current directory), its
  // standard output discarded. False, with `why` set, unless it did its job.
  virtual bool run(const std::string& directory, const NodeCommand& command, std::string& why) = 0;
};

// False with `error` = "<action>: <why>" when the command fails.
bool runNodeCommand(NodePrograms& programs, const std::string& directory,
                    const NodeCommand& command, const std::string& action, std::string& error);

// The programs found by name: `options` says where they are looked for and how they run
// (its captured output and working directory are the kit's own). The runner's platform
// resolves a directory given to run(), so a runner whose platform's drive is the host's
// root takes host paths. A program that cannot be started is said as "cannot start
// "NMSQ.EXE"" followed by `notStartedHint`.
class ProgramsByName final : public NodePrograms {
 public:
  ProgramsByName(ProgramRunner& runner, ProgramOptions options, std::string notStartedHint = "")
      : runner_(runner), options_(std::move(options)), notStartedHint_(std::move(notStartedHint)) {}

  bool run(const std::string& directory, const NodeCommand& command, std::string& why) override;

 private:
  ProgramRunner& runner_;
  ProgramOptions options_;
  std::string notStartedHint_;
};

}  // namespace zem::nodekit
