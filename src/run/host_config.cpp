/*
 * Turns one environment variable and two text files of "KEY=value" lines into the node's address
 * and the log paths. Each path is a directory with "\NAME" appended, so both directories first
 * lose a trailing backslash. SCHEDULE.BBS is read to its end because later lines change the
 * address, while GT.CNF is read only as far as its first "LO=" line.
 */
#include "run/host_config.h"

#include "io/text_stream.h"
#include "output/format.h"
#include "platform/dos_rules.h"

namespace zem {

namespace {

// "C:\" becomes "C:", and the callers' "\NAME" then gives "C:\NAME"; a lone "\" becomes empty and
// gives "\NAME".
void dropOneTrailingBackslash(std::string& path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
}

}  // namespace

std::optional<std::string> readHostPath(HostSystem& host) {
  std::optional<std::string> value = host.environment("GTPATH");
  if (!value) return std::nullopt;
  std::string hostPath = toAsciiUpper(*value);
  dropOneTrailingBackslash(hostPath);
  return hostPath;
}

bool readOwnAddress(FileSystem& files, const std::string& hostPath, NetAddress& ownAddress,
                    std::string& failure, IoError* openError) {
  const std::string path = hostPath + "\\SCHEDULE.BBS";
  std::unique_ptr<File> file =
      files.open(path, OpenMode::Read, ShareMode::DenyNone, FileRule::RegularFile);
  // Taken straight after the open, before another file call can replace the error.
  if (openError) *openError = file ? IoError::None : files.lastError();
  if (!file) {
    failure = formatText("%s not found\n", path.c_str());
    return false;
  }
  NetAddress address = 0;
  {
    TextReader reader(*file);
    std::string piece;
    while (reader.readPiece(piece)) {
      if (startsWithIgnoreAsciiCase(piece, "NET=")) {
        // Assigns rather than adds, so a "NODE=" line above the last "NET=" has no effect.
        address = composeNetAddress(readDecimal(std::string_view(piece).substr(4)), 0);
      }
      if (startsWithIgnoreAsciiCase(piece, "NODE=")) {
        // Added as a whole 32-bit value: a carry goes into the net, a negative node borrows.
        address += static_cast<uint32_t>(readDecimal(std::string_view(piece).substr(5)));
      }
    }
  }
  file->close();
  // Set before the net is checked, so a net of 0 overwrites the caller's value too; a failed open
  // leaves it alone.
  ownAddress = address;
  if (netOf(address) == 0) {
    failure = formatText("NET/NODE not specified correctly in %s\n", path.c_str());
    return false;
  }
  return true;
}

LogPaths readLogDirectory(FileSystem& files, const std::string& hostPath) {
  LogPaths paths;
  std::unique_ptr<File> file =
      files.open(hostPath + "\\GT.CNF", OpenMode::Read, ShareMode::DenyNone, FileRule::RegularFile);
  if (file) {
    TextReader reader(*file);
    std::string piece;
    while (reader.readPiece(piece)) {
      if (!startsWithIgnoreAsciiCase(piece, "LO=")) continue;
      std::string value = piece.substr(3);
      // A value longer than one piece is taken whole: a cut path would put the log and
      // the database somewhere else.
      while ((value.empty() || value.back() != '\n') && reader.readPiece(piece)) value += piece;
      const size_t newline = value.find('\n');
      if (newline != std::string::npos) value.erase(newline);
      paths.logDirectory = std::move(value);
      break;
    }
  }
  if (file) file->close();
  dropOneTrailingBackslash(paths.logDirectory);
  paths.logPath = paths.logDirectory + "\\ZEMTRACK.LOG";
  paths.databasePath = paths.logDirectory + "\\ZEMTRACK.DAT";
  return paths;
}

}  // namespace zem
