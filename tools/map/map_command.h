// zemtrack-map, the read-only companion of zemtrack: reads the route lines of the bags named
// on its command line and reports which way the mail goes, where it waits, and where the
// routes have gaps or loops; optionally writes the network as a Graphviz graph or picture.
//
// Calling sequence: main builds a Platform over host paths (drive root "/") and one over the
// node's drive (ZEMTRACK_DRIVE, for GTPATH's SCHEDULE.BBS) and calls runMap, whose result is
// the exit status. runMap catches SIGINT, SIGTERM and SIGHUP for the time it runs; after an
// interrupt it removes its scratch directory and ends by the signal (it does not return).
//
// Exit status: 0 when every input was read and every output written; 1 when an input could
// not be read (the report of the rest is still given; each failure is named on standard
// error), an output file could not be written, or dot was not there for --svg; 2 for a bad
// command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net_address.h"
#include "platform/platform.h"

namespace zem::map {

constexpr const char* kMapProgramName = "zemtrack-map";

struct MapOptions {
  std::vector<std::string> inputs;
  std::optional<std::string> dotFile;
  std::optional<std::string> svgFile;
  bool json = false;
  std::optional<NetAddress> ownAddress;
  bool help = false;
};

// "NET/NODE" as routes write it ("%d/%d", each half -32768..65535, taken as 16 bits);
// nullopt for anything else and for net 0, which no node has.
std::optional<NetAddress> parseOwnOption(std::string_view text);

// False with `error` set to one line for an unknown option, a missing value, a bad --own or
// no input at all (unless --help).
bool parseMapCommandLine(const std::vector<std::string>& args, MapOptions& options,
                         std::string& error);

std::string mapUsageText();

int runMap(Platform& host, Platform& drive, const std::vector<std::string>& args);

}  // namespace zem::map
