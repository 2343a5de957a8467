// Node trees for the reliability tests, and the checks that tell whether a run lost mail.
//
// A NodePlan describes what \MAILOUT holds: G bags of both kinds, nested, with their Q bags,
// and Q bags lying in \MAILOUT itself. writeNode makes the bags with the node's own code (the
// squeezer library of NMSQ.EXE and the packer stand-ins over the host's zip and arc), so that
// the program meets bags exactly as its tools make them. Every message of a plan is unique.
//
// After a run, readTree takes a tree apart in a scratch directory: every G0*.* bag of
// \MAILOUT is unpacked, recursively, every Q bag unsqueezed. The check functions then say,
// one line per problem, what is wrong:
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

#include "bagkit/bagkit.h"
#include "common/packer_kind.h"

namespace zem::reliability {

namespace fs = std::filesystem;

struct QBagPlan {
  std::string name;
  bagkit::Key key{};
  std::string header;
  uint16_t firstNumber = 0;
  std::vector<std::string> messages;  // each as bagkit::buildMessage gives it
  std::string unsqueezed() const;
};

struct GBagPlan {
  std::string name;
  PackerKind kind = PackerKind::Zip;
  std::vector<QBagPlan> qbags;
  std::vector<GBagPlan> inner;
};

// Q bag names are unique within a plan.
struct NodePlan {
  std::vector<GBagPlan> gbags;       // in \MAILOUT
  std::vector<QBagPlan> looseQBags;  // in \MAILOUT itself: the program leaves them alone
};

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

// Puts the plan's bags into `mailout`; `scratch` is a directory for the work. False, with
// `error` set, when a tool fails.
bool writeNode(const NodePlan& plan, const fs::path& mailout, const fs::path& scratch,
               std::string& error);

// A file to pack into a G bag as it is.
struct RawMember {
  std::string name;
  std::string bytes;
};
// Packs the members into `bagFile` with the kind's packer stand-in: a bag that exists gets
// them added (replacing members of the same name). `scratch` is a directory for the work.
bool packRawGBag(PackerKind kind, const std::vector<RawMember>& members, const fs::path& bagFile,
                 const fs::path& scratch, std::string& error);
// Adds a file to a G bag in \MAILOUT as a well-behaved mailer of the node's DOS side does
// while zemtrack may be working on the bag: reads the bag once, packs the file into a copy
// in `scratch` (with the stand-ins' packer library), puts the copy beside the bag and in its
// place only while the bag is still the file it read, and otherwise starts again from the
// bag as it is then. False, with `error` set, when it cannot.
// (Neither Debian's zip nor the stand-in packers will do for this: zip opens the archive by
// name again to copy its members, so a bag put in its place meanwhile is copied at the
// first one's offsets, and two stand-ins share a work directory beside the archive.)
bool addToGBag(PackerKind kind, const fs::path& bag, const fs::path& file, const fs::path& scratch,
               std::string& error);

// The bytes squeezed as NMSQ.EXE squeezes them, with `name` stored.
std::string squeezedBag(const std::string& unsqueezed, const std::string& name);

struct FoundQBag {
  std::string where;  // "G0000012.034/G0000099.001/Q4.001", or "Q9.001" in \MAILOUT
  std::string name;
  bool insideGBag = false;
  bool readable = false;   // unsqueezed without error
  std::string squeezed;    // the bag's bytes
  std::string unsqueezed;  // when readable
};

struct TreeContents {
  std::vector<FoundQBag> qbags;
  std::vector<std::string> problems;  // bags that cannot be read, stray members
};

// `scratch` must be an empty (or missing) directory; it is filled with the unpacked bags.
TreeContents readTree(const fs::path& mailout, const fs::path& scratch);
// The Q bag found at `where`, or null.
const FoundQBag* findQBag(const TreeContents& tree, const std::string& where);
// The tree without the Q bags at (or inside the G bags at) the given places, and without the
// problems that name them.
TreeContents withoutQBags(const TreeContents& tree, const std::vector<std::string>& places);

// The problems of a check, one a line, for a failure message; empty when there are none.
std::string joined(const std::vector<std::string>& problems);

std::vector<std::string> checkMessages(const NodePlan& plan, const TreeContents& tree);
// ownHop: this node as a route entry writes it before the weekday, e.g. "250/7".
std::vector<std::string> checkTraced(const TreeContents& tree, const std::string& ownHop);
std::vector<std::string> checkLeftovers(const fs::path& mailout, const fs::path& logDirectory,
                                        const NodePlan& plan);
std::vector<std::string> checkDatabase(const fs::path& databaseFile);

// The messages of an unsqueezed bag, each without its route lines, in bag order.
std::vector<std::string> messagesOf(const std::string& unsqueezed);

// Copies a directory tree, keeping the files' modification times.
void copyTree(const fs::path& from, const fs::path& to);

}  // namespace zem::reliability
