// Writing the sample node into a host directory: the DOS tree with \GT\SCHEDULE.BBS,
// \GT\GT.CNF, the log directory and \MAILOUT, whose bags are squeezed by the node's own
// NMSQ.EXE and packed by its PKZIP.EXE and PKARC.EXE, run as programs (nodekit/node_programs.h).
//
//   PosixPlatform host("/");
//   std::optional<std::string> root = prepareTarget(host, "build/sample-node", "GT\\LOGS", error);
//   PosixPlatform node(*root);          // the sample node's drive
//   node.changeDirectory("\\");         // the programs are given names relative to the root
//   PosixProgramRunner runner(node);
//   nodekit::ProgramsByName programs(runner, nodeProgramOptions(searchPath), kNotFoundHint);
//   writeSampleNode(node, sampleNode(), programs, error);
//
// prepareTarget takes a directory that does not exist yet (its parents are made), an empty
// one, or one that holds an earlier sample node, which it empties of what that node's
// record in SAMPLE.TXT and zemtrack's runs account for (node_clearing.h), keeping the
// directory itself. It refuses, touching nothing, a symbolic link at the directory, any
// other directory, an earlier node that holds anything else or a link anywhere, and a
// node written by a version that kept no record.
//
// writeSampleNode keeps SAMPLE.TXT's record of every directory and file as it makes them,
// each entered before it is made (node_record.h). Errors: each call returns false or
// nullopt with `error` set to one line that says what failed, naming the file or program
// in quotes. A failed write leaves a partial node behind, recorded, that the next call of
// prepareTarget clears.
#pragma once

#include <optional>
#include <string>

#include "nodekit/node_programs.h"
#include "platform/platform.h"
#include "platform/program_runner.h"
#include "samplenode/node_record.h"
#include "samplenode/sample_node.h"

namespace zem::samplenode {

// How the node's programs run: looked up in `searchPath` (PATH's form; nullopt for the
// environment's PATH), standard input on the null device, stopped after 300 s.
ProgramOptions nodeProgramOptions(const std::optional<std::string>& searchPath);
// What a program that cannot be started is said with.
constexpr char kNotFoundHint[] =
    " (not found beside zemtrack-sample-node, in the installed lib/zemtrack/bin or along PATH)";

// The host path of the directory, ready to take a new node; `logDirectory` is the node's
// log directory from its root.
std::optional<std::string> prepareTarget(FileSystem& host, const std::string& target,
                                         const std::string& logDirectory, std::string& error);

// A DOS path of the node ("C:\GT\LOGS", "\MAILOUT") from its root, as the record
// names it ("GT\LOGS", "MAILOUT").
std::string pathFromRoot(const std::string& dosPath);

// Writes the whole node; `node`'s current directory must be its root, where `programs` run.
bool writeSampleNode(FileSystem& node, const SampleNode& contents, nodekit::NodePrograms& programs,
                     std::string& error);

}  // namespace zem::samplenode
