/*
 * Builds a node's directories and text files under a host root and works out the environment that
 * leads a child process to them. The constructor makes the directories and then the files, through
 * the same accessors that tests call later, so both agree on letter case. The log and database
 * accessors just compute a path and create nothing.
 */
#include "support/node_tree.h"

#include <fstream>
#include <iterator>

#include "support/subprocess.h"

namespace zem::test {

namespace fs = std::filesystem;

void writeDosText(const fs::path& path, std::string_view text) {
  std::string dos;
  // The extra eighth is room for the added CRs: enough while lines average eight bytes or more
  // with their LF, and otherwise the string grows.
  dos.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // An LF that already follows a CR gets another, so the text passed in should hold bare LFs:
    // "NODE=7\n" goes out as 8 bytes.
    if (c == '\n') dos += '\r';
    dos += c;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(dos.data(), static_cast<std::streamsize>(dos.size()));
}

std::string readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    if (entry.is_directory()) {
      copyTree(entry.path(), target);
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
      // The copy gets the present time when it is written, so the date is set after the bytes.
      fs::last_write_time(target, fs::last_write_time(entry.path()));
    }
  }
}

NodeTree::NodeTree(fs::path root, const NodeTreeOptions& options)
    : root_(std::move(root)), lowerCase_(options.lowerCase) {
  // Made whatever the options say, because the files below go into it and an ofstream creates no
  // directories.
  fs::create_directories(gtDirectory());
  if (options.makeMailout) fs::create_directories(mailout());
  if (options.makeLogDirectory) fs::create_directories(logDirectory());
  if (options.schedule) writeSchedule(*options.schedule);
  if (options.gtCnf) writeGtCnf(*options.gtCnf);
}

std::string NodeTree::name(std::string_view upper) const {
  std::string result(upper);
  if (lowerCase_) {
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result;
}

fs::path NodeTree::mailout() const {
  return root_ / name("MAILOUT");
}
fs::path NodeTree::gtDirectory() const {
  return root_ / name("GT");
}
fs::path NodeTree::logDirectory() const {
  return gtDirectory() / name("LOGS");
}
fs::path NodeTree::logFile() const {
  // The file name does not go through name(), so it stays upper case in a lower-case tree too:
  // gt/logs/ZEMTRACK.LOG.
  return logDirectory() / "ZEMTRACK.LOG";
}
fs::path NodeTree::databaseFile() const {
  return logDirectory() / "ZEMTRACK.DAT";
}

void NodeTree::writeSchedule(std::string_view text) const {
  writeDosText(gtDirectory() / name("SCHEDULE.BBS"), text);
}

void NodeTree::writeGtCnf(std::string_view text) const {
  writeDosText(gtDirectory() / name("GT.CNF"), text);
}

std::map<std::string, std::string> NodeTree::environment(
    const std::string& programDirectory) const {
  std::map<std::string, std::string> inherited = currentEnvironment();
  std::map<std::string, std::string> env;
  std::string path = programDirectory;
  if (auto it = inherited.find("PATH"); it != inherited.end()) {
    // No colon without a program directory: an empty first entry in PATH would mean the current
    // directory.
    if (!path.empty()) path += ":";
    path += it->second;
  }
  env["PATH"] = path;
  if (auto it = inherited.find("HOME"); it != inherited.end()) env["HOME"] = it->second;
  env["ZEMTRACK_DRIVE"] = root_.string();
  env["GTPATH"] = "\\GT";
  env["LC_ALL"] = "C";
  return env;
}

}  // namespace zem::test
