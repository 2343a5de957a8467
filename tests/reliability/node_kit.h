// The reliability tests' nodes and the checks that tell whether a run lost mail, over the
// node kit (tools/nodekit), whose writing and reading they use with the stand-ins run in
// this process (nodekit/stand_ins.h), so that the program meets bags exactly as its tools
// make them.
//
// The plans describe what \MAILOUT holds (nodekit/node_contents.h); every message of a plan
// is unique. writeNode puts a plan's bags into \MAILOUT; after a run, readTree takes the tree
// apart in a scratch directory: every G0*.* bag of \MAILOUT is unpacked, recursively, every Q
// bag unsqueezed. The check functions then say, one line per problem, what is wrong:
//   checkMessages  every message of the plan is present exactly once (route lines left out
//                  of the comparison), every bag can be read, every Q bag lies where the plan
//                  put it and decodes to its plan's header and first number, no stray file
//                  sits in a G bag;
//   checkTraced    every Q bag inside a G bag carries this node's hop in its 1st, 6th,
//                  11th, ... message: the job is finished;
//   checkLeftovers nothing but the bags in \MAILOUT, nothing but the log and the database
//                  in the log directory (no ZEMIN.TMP, ZEMOUT.TMP, ZEMTRACK.NEW, "$", ...);
//   checkDatabase  the database file loads: whole records with terminated names.
// An empty result means the check passed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "nodekit/bag_workshop.h"
#include "nodekit/node_contents.h"

namespace zem::reliability {

namespace fs = std::filesystem;

using nodekit::FoundQBag;
using nodekit::GBagPlan;
using nodekit::NodePlan;
using nodekit::QBagPlan;
using nodekit::TreeContents;
using RawMember = nodekit::Member;

using nodekit::findQBag;
using nodekit::messagesOf;
using nodekit::squeezedBag;
using nodekit::withoutQBags;

// A Q bag of `count` messages whose texts name the bag, so that no two messages of a node
// are alike. Some messages carry old route lines, a few of which name this node (250/7).
QBagPlan plannedQBag(const std::string& name, uint8_t seed, uint16_t firstNumber, int count);

// Four G bags in \MAILOUT (two ZIP, two ARC), G bags packed two deep inside them, fifteen Q
// bags in all, and a Q bag beside them.
NodePlan standardNode();
// A smaller node for many short runs: one ZIP and one ARC G bag, one of them nested.
NodePlan smallNode();
// `gbags` G bags in \MAILOUT, ZIP and ARC in turn, each for a node of its own (G0000010.250,
// G0000011.251, ...) and holding two Q bags of a few messages, so that mail packed into the
// wrong G bag shows.
NodePlan wideNode(int gbags);

// What zemtrack-sample-node writes into \MAILOUT (tools/samplenode), as a plan for the
// checks; its bags are written by that program, not by writeNode.
NodePlan sampleNodePlan();

// The node kit's jobs (nodekit/bag_workshop.h) with the stand-ins in this process; `scratch`
// is a directory for the work. False, with `error` set, when a tool fails.
bool writeNode(const NodePlan& plan, const fs::path& mailout, const fs::path& scratch,
               std::string& error);
// The members packed into `bagFile`: a bag that exists gets them added (replacing members
// of the same name).
bool packRawGBag(PackerKind kind, const std::vector<RawMember>& members, const fs::path& bagFile,
                 const fs::path& scratch, std::string& error);
// A file added to a G bag in \MAILOUT as a mailer does while zemtrack may be working on it.
bool addToGBag(PackerKind kind, const fs::path& bag, const fs::path& file, const fs::path& scratch,
               std::string& error);
// `scratch` must be an empty (or missing) directory for the unpacked bags.
TreeContents readTree(const fs::path& mailout, const fs::path& scratch);

// The problems of a check, one a line, for a failure message; empty when there are none.
std::string joined(const std::vector<std::string>& problems);

std::vector<std::string> checkMessages(const NodePlan& plan, const TreeContents& tree);
// ownHop: this node as a route entry writes it before the weekday, e.g. "250/7".
std::vector<std::string> checkTraced(const TreeContents& tree, const std::string& ownHop);
std::vector<std::string> checkLeftovers(const fs::path& mailout, const fs::path& logDirectory,
                                        const NodePlan& plan);
std::vector<std::string> checkDatabase(const fs::path& databaseFile);

}  // namespace zem::reliability
