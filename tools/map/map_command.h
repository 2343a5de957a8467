// zemtrack-map, the read-only companion of zemtrack: reads the route lines of the bags named
// on its command line and reports which way the mail goes, where it waits, and where the
// routes have gaps or loops; optionally writes the network as a Graphviz graph or picture,
// and the whole report as one self-contained HTML page. Filters narrow every form alike.
//
// Calling sequence: main builds a Platform over host paths (drive root "/") and one over the
// node's drive (ZEMTRACK_DRIVE, for GTPATH's SCHEDULE.BBS) and calls runMap, whose result is
// the exit status. The bags are read --jobs at a time, each job in a thread with a platform
// over host paths of its own (bag_jobs.h). runMap catches SIGINT, SIGTERM and SIGHUP for
// the time it runs; after an interrupt it waits for the jobs, removes its scratch directory
// and ends by the signal (it does not return).
//
// The node's programs are looked up along PATH, then beside zemtrack-map and in the installed
// stand-ins' directory (posix/stand_in_directories.h). An output file that is there is
// not replaced by a report made from nothing (no message read, and no route line of the
// history): it is kept, and standard error says so.
//
// Exit status: 0 when every input was read and every output written; 1 when an input could
// not be read (the report of the rest is still given; each failure is named on standard
// error), an output file could not be written, or dot was not there for --svg (an HTML page
// without dot gets a note in the graph's place and is no failure); 2 for a bad command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net_address.h"
#include "map/route_map.h"
#include "platform/platform.h"

namespace zem::map {

constexpr const char* kMapProgramName = "zemtrack-map";

// Links drawn in the graph unless --graph-links says otherwise: the busiest, so that the
// picture of a node with hundreds of links stays readable.
constexpr size_t kDefaultGraphLinks = 40;

struct MapOptions {
  std::vector<std::string> inputs;
  std::optional<std::string> dotFile;
  std::optional<std::string> svgFile;
  std::optional<std::string> htmlFile;
  std::optional<std::string> historyFile;  // the route history to read beside the bags
  bool json = false;
  bool quiet = false;  // no report on standard output: for a page made by cron or a timer
  std::optional<NetAddress> ownAddress;
  MapFilter filter;
  size_t graphLinks = kDefaultGraphLinks;  // 0: every link
  unsigned jobs = 0;                       // bags read at a time; 0: one per core
  bool help = false;
  bool version = false;
};

// "NET/NODE" as routes write it ("%d/%d", each half -32768..65535, taken as 16 bits);
// nullopt for anything else and for net 0, which no node has.
std::optional<NetAddress> parseOwnOption(std::string_view text);

// A net number as --net takes it: -32768..65535, not 0; nullopt for anything else.
std::optional<uint16_t> parseNetOption(std::string_view text);

// False with `error` set to one line for an unknown option, a missing or bad value, or no
// input at all (unless --help, --version or --history).
bool parseMapCommandLine(const std::vector<std::string>& args, MapOptions& options,
                         std::string& error);

std::string mapUsageText();
std::string mapVersionText();

// `standIns`: the directories searched after PATH for the node's programs.
int runMap(Platform& host, Platform& drive, const std::vector<std::string>& args,
           const std::vector<std::string>& standIns = {});

}  // namespace zem::map
