// The case-insensitive name lookup of the POSIX platform, at a cost that does not grow with
// the directory: which host entry DOS would take for a name.
//
// A name is looked for in its exact, all-lower-case and all-upper-case spellings first (one
// stat each). Only a name found in none of them needs the directory's whole list, to find a
// spelling in mixed case or to know that there is none; that list is read once per
// directory into an index of folded names, which inotify then keeps up to date as this
// program or any other creates, removes or renames entries there (the events of a program
// that has ended are all queued by the time it is waited for). So a run that creates
// ZEMIN.TMP and ZEMOUT.TMP beside 3,000 Q bags reads the directory once, not twice a bag.
//
// An index is kept only while it can be trusted: for a directory on a local file system
// (inotify does not see what another host does to a network file system), known by its
// device and inode, and only until its watch is lost (the directory removed) or the event
// queue overflows; then the directory is read again at the next lookup that needs it. At
// most kMaxIndexes directories are indexed at a time, the least recently used given up
// first. Without inotify (none left to the user, say) every such lookup reads the
// directory, as the plain lookup does.
//
// An index is made only for a directory whose list has already been read kScansBeforeIndex
// times: an inotify instance costs its process a kernel grace period when it goes (about a
// millisecond, tens of them on a loaded machine), far more than reading even a large
// directory a few times, and a short-lived program such as NMSQ.EXE, run twice a Q bag,
// looks up only a few names that are not there.
//
//   posix::NameIndex names;
//   int error = 0;
//   std::optional<std::string> entry =
//       names.findEntryName("/srv/node/MAILOUT/$", "ZEMIN.TMP", error);
//
// Errors: nullopt with `error` 0 when no entry matches; nullopt with `error` set to the
// host's errno when the lookup could not be made (the directory could not be opened or read,
// a spelling could not be looked at): a name that cannot be looked for is not a name that
// is not there. An index whose listing fails is given up, never kept in part.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace zem::posix {

class NameIndex {
 public:
  static constexpr size_t kMaxIndexes = 16;
  static constexpr uint32_t kScansBeforeIndex = 4;

  NameIndex() = default;
  ~NameIndex();
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  // The name of the entry of host directory `dir` (empty: the current one) that DOS would
  // take for `name`: the exact spelling, the lower-case or the upper-case one, else the
  // first in byte order of those that match without regard to ASCII case. `error` is set
  // to 0, or to the errno of a lookup that failed.
  std::optional<std::string> findEntryName(const std::string& dir, const std::string& name,
                                           int& error);

  // How many times a directory's list was read: for tests of the cost.
  uint64_t directoryReads() const { return directoryReads_; }

 private:
  using DirectoryKey = std::pair<uint64_t, uint64_t>;  // device, inode
  struct Directory {
    int watch = -1;
    uint64_t lastUse = 0;
    // Folded (upper-case) name -> the host names that fold to it.
    std::unordered_map<std::string, std::set<std::string>> names;
  };

  // The directory's index, made if needed; null when it cannot be had.
  Directory* indexOf(const std::string& dir);
  // Reads the whole directory for `name`, without an index; `error` as findEntryName's.
  std::optional<std::string> scan(const std::string& dir, const std::string& name, int& error);
  // Applies every queued event to the indexes.
  void applyEvents();
  void drop(std::map<DirectoryKey, Directory>::iterator it);
  void dropAll();

  int inotify_ = -1;
  bool inotifyTried_ = false;
  std::map<DirectoryKey, Directory> indexes_;
  std::map<DirectoryKey, uint32_t> scans_;  // of directories not indexed
  std::unordered_map<int, DirectoryKey> byWatch_;
  uint64_t uses_ = 0;
  uint64_t directoryReads_ = 0;
};

}  // namespace zem::posix
