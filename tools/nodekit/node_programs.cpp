/*
 * Turns bag jobs into program names with argument lists, and runs them by name. The command
 * builders only assemble data, taking the packers' names and switches from toolsFor; a
 * NodePrograms then runs the result, and its reason for a failure travels back through
 * runNodeCommand to the caller.
 */
#include "nodekit/node_programs.h"

#include "common/text.h"
#include "platform/program_end.h"
#include "qbag/cycle.h"
#include "walk/gbag_kind.h"

namespace zem::nodekit {

NodeCommand squeezeCommand(const std::string& plain, const std::string& squeezed) {
  return {kSqueezerName, {"S", plain, squeezed}};
}

NodeCommand unsqueezeCommand(const std::string& squeezed, const std::string& plain) {
  return {kSqueezerName, {"U", squeezed, plain}};
}

NodeCommand packCommand(PackerKind kind, PackInto into, const std::string& archive,
                        const std::vector<std::string>& specs) {
  const GBagTools tools = toolsFor(kind);
  // Both kinds take "-a" for a new bag; only the switch for an existing one comes from the kind's
  // tools. The archive must precede the specs.
  NodeCommand command{tools.packer, {into == PackInto::NewBag ? "-a" : tools.packSwitch, archive}};
  command.args.insert(command.args.end(), specs.begin(), specs.end());
  return command;
}

NodeCommand unpackCommand(PackerKind kind, const std::string& archive, const std::string& directory,
                          const std::vector<std::string>& patterns) {
  const GBagTools tools = toolsFor(kind);
  NodeCommand command{tools.unpacker, {tools.unpackSwitch, archive, directory}};
  command.args.insert(command.args.end(), patterns.begin(), patterns.end());
  return command;
}

bool runNodeCommand(NodePrograms& programs, const std::string& directory,
                    const NodeCommand& command, const std::string& action, std::string& error) {
  std::string why;
  // On success `error` keeps whatever it held before.
  if (programs.run(directory, command, why)) return true;
  error = action + ": " + why;
  return false;
}

bool ProgramsByName::run(const std::string& directory, const NodeCommand& command,
                         std::string& why) {
  std::string discarded;
  // Works on a copy, since the captured output points at a local string that is gone after this
  // call.
  ProgramOptions options = options_;
  options.capturedStdout = &discarded;
  // Clears any directory set in the stored options, so an empty `directory` really means the
  // current one.
  options.workingDirectory.reset();
  if (!directory.empty()) options.workingDirectory = directory;
  const ProgramResult result = runner_.runProgramWith(command.program, command.args, options);
  if (result.succeeded()) return true;
  why = result.started ? howProgramEnded(command.program, result)
                       : "cannot start " + inQuotes(command.program) + notStartedHint_;
  return false;
}

}  // namespace zem::nodekit
