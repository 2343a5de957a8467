// Reading the route lines out of the node's bags for the route map, without changing anything
// that is read. An input is an outbound directory (its G0*.* and Q*.* files), a G bag (ZIP or
// ARC), a squeezed Q bag or an unsqueezed one, told apart by content. Each bag of an input
// (the file given, or one of the directory's) is read by itself. A squeezed Q bag is copied
// into a work directory of its own inside the scratch directory and unsqueezed there with
// "NMSQ.EXE U BAG ZEMIN.TMP". A G bag is copied there and unpacked, into "$", by the node's
// unpacker with the main program's command line ("-o BAG $ G0*.* Q*.*" or "-r ..."), and so
// is every G bag that comes out of it, each in a work directory of its own.
//
// Limits: a G bag of an input is held to the walk's limits (walk/scan.h GBagLimits), counted
// over it and every G bag inside it at every level from their archives' own directories, as
// the walk counts them. The whole tree is surveyed before any Q bag is read: breadth first,
// each G bag unpacked once and the directory of every G bag that comes out of it read at
// once, so that the count passes a limit after as few unpackings as it can. A tree past a
// limit is given up whole at that point, with one problem line naming the input's G bag and
// the limit ("cannot unpack "X": more than 20000 bags inside"), and nothing of it is read.
// What an unpacker wrote is held against the directory read before: a member left out, one
// of another size, or a file the directory does not hold, and the bag cannot be read.
//
// Each work directory is removed once its bag has been read or given up, an interrupt
// included; the caller owns the scratch directory and removes it.
//
// Calling sequence:
//   BagReader reader(platform, programs, map, scratchDirectory);   // host paths throughout
//   for each input: if (reader.readInput(path) == ReadStatus::Interrupted) stop;
//   reader.problems()   // one line per input or bag that could not be read
// or bag by bag, as bag_jobs.h reads them several at a time with a reader each:
//   listInputBags(platform, path, label, bags, problem);
//   for each bag: reader.readBag(bag.path, bag.label);
//
// The external programs are looked up as the runner looks them up (zemtrack-map's: along
// PATH, then where the stand-ins are; never in a directory that holds bag contents), run in
// the work directories (the current directory is never changed, so that
// readers with a platform and a runner each may work in threads at once), with standard
// input on the null device and their standard output discarded.
//
// Errors: an input or bag that cannot be read adds one line to problems(), naming it in
// quotes ("cannot read "X": not found"), and the reading goes on with the next; readInput
// then returns Failed. Interrupted means SIGINT, SIGTERM or SIGHUP came
// (HostSystem::pendingInterrupt): the caller stops and cleans up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "map/route_map.h"
#include "platform/platform.h"
#include "platform/program_runner.h"
#include "walk/scan.h"

namespace zem::map {

enum class BagKind { Directory, ZipGBag, ArcGBag, SqueezedQBag, PlainQBag };

// The kind of a file by its first bytes: 76h FFh a squeezed Q bag, "PK" a ZIP G bag, 1Ah an
// ARC G bag, anything else (an empty file too) an unsqueezed Q bag.
BagKind bagKindOf(std::string_view firstBytes);

enum class ReadStatus { Read, Failed, Interrupted };

// One bag of an input: `label` names it in messages and route sources.
struct InputBag {
  std::string path;
  std::string label;
};

// Appends the bags an input names to `bags`: the input itself when it is a file, else the
// G0*.* and Q*.* files of the directory in the order of the search, named as they are on
// disk. False, with `problem` set to its one line, when the input cannot be opened or listed.
bool listInputBags(FileSystem& files, const std::string& hostPath, const std::string& label,
                   std::vector<InputBag>& bags, std::string& problem);

class BagReader {
 public:
  BagReader(Platform& platform, ProgramRunner& programs, RouteMap& map,
            std::string scratchDirectory, GBagLimits limits = {});

  // `label` names the input in messages and route sources (the path as the user gave it);
  // empty: hostPath.
  ReadStatus readInput(const std::string& hostPath, const std::string& label = "");
  // One bag of an input: a Q bag, or a G bag with everything inside it.
  ReadStatus readBag(const std::string& path, const std::string& label);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  struct GBagTree;

  ReadStatus readGBag(const std::string& path, const std::string& label, BagKind kind);
  // The breadth-first survey; false when the tree was given up (past a limit, said) or an
  // interrupt came (`interrupted` set).
  bool surveyTree(GBagTree& tree, bool& interrupted);
  // Reads the directory of the tree's bag `index` and takes what it holds from the budget;
  // false, with `limit` set, when that goes past a limit. A directory that cannot be read
  // leaves the bag a failure to be said when the reading reaches it.
  bool countContents(GBagTree& tree, size_t index, GBagLimit& limit);
  // Unpacks the tree's bag `index` into its "$" and lists what came out, held against its
  // directory; false, with the bag's failure set, when it cannot be read.
  bool unpackTreeBag(GBagTree& tree, size_t index, std::vector<DirEntry>& files);
  // The Q bags of the tree's bag `index` and of every G bag inside it, depth first.
  ReadStatus readTreeBag(GBagTree& tree, size_t index);
  ReadStatus readSqueezedQBag(const std::string& path, const std::string& label);
  ReadStatus readPlainQBag(const std::string& path, const std::string& label);

  // A new, empty directory inside the scratch directory; empty on failure (`failure` set).
  std::string makeWorkDirectory(const std::string& label, std::string& failure);
  // Runs a program in `directory`; false with `failure` set unless it exited with 0.
  bool runIn(const std::string& directory, const char* program,
             const std::vector<std::string>& args, const std::string& what,
             const std::string& label, std::string& failure);
  ReadStatus fail(const std::string& text);

  Platform& platform_;
  ProgramRunner& programs_;
  RouteMap& map_;
  std::string scratch_;
  GBagLimits limits_;
  uint32_t nextWork_ = 0;
  std::vector<std::string> problems_;
};

}  // namespace zem::map
