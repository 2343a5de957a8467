// Reading the route lines out of the node's bags for the route map, without changing anything
// that is read. An input is an outbound directory (its G0*.* and Q*.* files), a G bag (ZIP or
// ARC), a squeezed Q bag or an unsqueezed one, told apart by content. A G bag is copied into a
// work directory of its own inside the scratch directory and unpacked there, into "$", by the
// node's unpacker with the main program's command line ("-o BAG $ G0*.* Q*.*" or "-r ...");
// its members are read in turn, inner G bags the same way. A squeezed Q bag is copied there
// too and unsqueezed with "NMSQ.EXE U BAG ZEMIN.TMP". Each work directory is removed as soon
// as its bag has been read; the caller owns the scratch directory and removes it.
//
// Calling sequence:
//   BagReader reader(platform, programs, map, scratchDirectory);   // host paths throughout
//   for each input: if (reader.readInput(path) == ReadStatus::Interrupted) stop;
//   reader.problems()   // one line per input or bag that could not be read
//
// The external programs are looked up along PATH only (never in a directory that holds bag
// contents), with standard input on the null device and their standard output discarded.
//
// Errors: an input or bag that cannot be read adds one line to problems(), naming it in
// quotes ("cannot read "X": not found"), and the reading goes on with the next; readInput
// then returns Failed. Interrupted means SIGINT, SIGTERM or SIGHUP came
// (platform/companion_interrupts.h): the caller stops and cleans up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "map/route_map.h"
#include "platform/platform.h"
#include "platform/program_runner.h"

namespace zem::map {

enum class BagKind { Directory, ZipGBag, ArcGBag, SqueezedQBag, PlainQBag };

// The kind of a file by its first bytes: 76h FFh a squeezed Q bag, "PK" a ZIP G bag, 1Ah an
// ARC G bag, anything else (an empty file too) an unsqueezed Q bag.
BagKind bagKindOf(std::string_view firstBytes);

enum class ReadStatus { Read, Failed, Interrupted };

// G bags inside G bags deeper than this are not unpacked.
constexpr int kMaxGBagNesting = 8;

class BagReader {
 public:
  BagReader(Platform& platform, ProgramRunner& programs, RouteMap& map,
            std::string scratchDirectory);

  // `label` names the input in messages and route sources (the path as the user gave it);
  // empty: hostPath.
  ReadStatus readInput(const std::string& hostPath, const std::string& label = "");
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  ReadStatus readDirectory(const std::string& path, const std::string& label);
  ReadStatus readFile(const std::string& path, const std::string& label, int nesting);
  ReadStatus readGBag(const std::string& path, const std::string& label, BagKind kind, int nesting);
  ReadStatus readSqueezedQBag(const std::string& path, const std::string& label);
  ReadStatus readPlainQBag(const std::string& path, const std::string& label);

  // A new, empty directory inside the scratch directory; empty on failure (problem added).
  std::string makeWorkDirectory(const std::string& label);
  // Runs a program in `directory`; false with a problem added unless it exited with 0.
  bool runIn(const std::string& directory, const char* program,
             const std::vector<std::string>& args, const std::string& what,
             const std::string& label);
  ReadStatus fail(const std::string& text);
  // The name of a listed entry as it is on disk (the search gives it in upper case), so that
  // the routes' sources name files that exist.
  std::string nameOnDisk(const std::string& directory, const std::string& name);

  Platform& platform_;
  ProgramRunner& programs_;
  RouteMap& map_;
  std::string scratch_;
  uint32_t nextWork_ = 0;
  std::vector<std::string> problems_;
};

}  // namespace zem::map
