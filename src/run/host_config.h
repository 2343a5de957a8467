// The three facts taken from the host mail system's configuration: where its files lie
// (GTPATH), this node's net/node address (SCHEDULE.BBS, keys "NET=" and "NODE=") and its
// log directory (GT.CNF, key "LO="), from which the paths of the activity log and of the
// bag database are built. Both host files are only read.
//
// Calling sequence: readHostPath, then readOwnAddress and readLogDirectory with its result.
// The first two can fail, each with the early-end message that the run shows before it
// stops; readLogDirectory never fails.
#pragma once

#include <optional>
#include <string>

#include "common/net_address.h"
#include "platform/file_system.h"
#include "platform/host_system.h"

namespace zem {

// The value of GTPATH in upper case with one trailing "\" removed; nullopt when GTPATH is
// not set (an empty value counts as set).
std::optional<std::string> readHostPath(HostSystem& host);
constexpr const char* kGtPathNotSet = "GTPATH not set\n";

// Reads hostPath + "\SCHEDULE.BBS". The last "NET=" line sets the net and clears the node;
// every "NODE=" line after it adds its number. Fails, with `failure` set to the message,
// when the file cannot be opened (then `openError`, when given, says why) or the net comes
// out as 0 (`openError` stays None).
bool readOwnAddress(FileSystem& files, const std::string& hostPath, NetAddress& ownAddress,
                    std::string& failure, IoError* openError = nullptr);

struct LogPaths {
  std::string logDirectory;  // possibly empty: the files then lie at the drive root
  std::string logPath;       // logDirectory + "\ZEMTRACK.LOG"
  std::string databasePath;  // logDirectory + "\ZEMTRACK.DAT"
};

// Reads the first "LO=" line of hostPath + "\GT.CNF". A missing file or key gives an empty
// log directory. The value is kept as written (case, spaces, a relative path).
LogPaths readLogDirectory(FileSystem& files, const std::string& hostPath);

}  // namespace zem
