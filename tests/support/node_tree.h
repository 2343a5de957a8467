// A GT Power node laid out in a host directory that stands for the DOS drive root:
// \MAILOUT, \GT\SCHEDULE.BBS (NET=/NODE=), \GT\GT.CNF (LO=) and the log directory.
// Host files are written as DOS text (LF as CR LF). Tests point the program at the tree
// with environment() (ZEMTRACK_DRIVE, GTPATH) and look at the results through the paths.
//
// The tree is made in the constructor and left on disk; the directory given (usually a
// TempDir's) owns it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zem::test {

struct NodeTreeOptions {
  bool lowerCase = false;  // mailout, gt/schedule.bbs, gt/gt.cnf, gt/logs
  std::optional<std::string> schedule = "NET=250\nNODE=7\n";  // nullopt: no SCHEDULE.BBS
  std::optional<std::string> gtCnf = "LO=\\GT\\LOGS\\\n";     // nullopt: no GT.CNF
  bool makeMailout = true;
  bool makeLogDirectory = true;
};

class NodeTree {
 public:
  explicit NodeTree(std::filesystem::path root, const NodeTreeOptions& options = {});

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path mailout() const;
  std::filesystem::path gtDirectory() const;
  std::filesystem::path logDirectory() const;
  // The files the program creates in the log directory, named as it names new files.
  std::filesystem::path logFile() const;
  std::filesystem::path databaseFile() const;

  void writeSchedule(std::string_view text) const;
  void writeGtCnf(std::string_view text) const;

  // A child's whole environment: ZEMTRACK_DRIVE = the root, GTPATH = "\GT", LC_ALL = "C",
  // the test's HOME, and its PATH with `programDirectory` (if any) in front.
  std::map<std::string, std::string> environment(const std::string& programDirectory = "") const;

 private:
  std::string name(std::string_view upper) const;

  std::filesystem::path root_;
  bool lowerCase_;
};

// Writes `text` with every LF as CR LF.
void writeDosText(const std::filesystem::path& path, std::string_view text);
// The whole file, byte for byte; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);
// Copies a directory tree, keeping the files' modification times, as a node's tree is copied
// from a template so that a run on the copy meets the dates the template's bags were made with.
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zem::test
