// The scratch directory "$" of a G bag being handled, and what it may hold. A G bag is
// unpacked into "$", its bags are handled there, and everything in "$" is packed back into
// it; so what lies in "$" at the packing is what the next node gets. Nothing that lands
// there is taken on trust:
//
//   ScratchLedger ledger;
//   if (!ledger.takeUnpacked(platform, "$", members, failure)) ... the unpacking failed ...
//   ... for each bag whose handling finished: ledger.takeHandled(platform, name, stamp) ...
//   if (!ledger.fitForPacking(platform, "$", failure)) ... the bag is left as it was ...
//
// takeUnpacked holds what the unpacker wrote against the archive's own directory, read
// before the unpacking: every member the unpacker was to take is there, of the size the
// directory gives, and nothing else is (no file the archive does not hold, no symbolic
// link, which could bring in a file from anywhere). fitForPacking then holds "$" against
// what was unpacked: each file is still byte for byte as it came out (the same file, size
// and times) or as the handling of its bag left it, so that a bag goes back into the G bag
// only as it was or as its finished rewrite.
//
// Making, emptying and giving up "$" are here too. Errors: false with `failure` set to one
// line for the progress output ("Error unpacking ..." is the caller's; `failure` says what
// is wrong: ""Q1.001" came out 0 bytes long, not 2345").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/archive_directory.h"
#include "platform/file_system.h"

namespace zem {

constexpr char kScratchDirectory[] = "$";
constexpr char kScratchFiles[] = "$\\*.*";
// What the unpacker is asked to take out of a G bag.
constexpr const char* kUnpackedPatterns[] = {"G0*.*", "Q*.*"};
// Whether a name is one of those: a bag's, as the walk and the node's tools take it.
bool matchesUnpackedPatterns(std::string_view name);

// "$" made, or what is there already if it is a directory. A symbolic link named "$" is
// never followed. None, or why "$" cannot be had.
IoError makeScratchDirectory(FileSystem& files);

// Empties "$" of whatever an interrupted handling left there (everything in it is a copy:
// a packer deletes nothing before the bag holds it). False, `failure` set, when something
// stays.
bool emptyScratchDirectory(FileSystem& files, std::string& failure);

// Clears and removes "$"; false, `failure` set, when it stays.
bool dropScratchDirectory(FileSystem& files, std::string& failure);

// Removes a "$" directory that a killed run left in the current directory (every handling
// removes its own), so that none stays behind a run that has no bag to handle. True when
// none is left; a link or a file named "$" is not this program's and is left alone.
bool dropLeftoverScratch(FileSystem& files, std::string& failure);

// The directory entry of the one file `name`; nullopt when the search finds none.
std::optional<DirEntry> findEntry(FileSystem& files, std::string_view name);
// Its stamp alone.
std::optional<EntryStamp> stampOf(FileSystem& files, std::string_view name);

// A file as the host has it: what the directory search says and, where the platform can
// tell, which file it is and when it last changed.
struct FileState {
  EntryStamp stamp;
  std::optional<FileIdentity> identity;
  bool operator==(const FileState& other) const;
};

// The state of the regular file `path`; nullopt when it is missing or, by `rule`, not what
// may be read there (lastError says why).
std::optional<FileState> fileStateOf(FileSystem& files, const std::string& path,
                                     FileRule rule = FileRule::RegularFileNoLink);
// The same for a file whose directory entry was just found to be `stamp`.
std::optional<FileState> fileStateOf(FileSystem& files, const std::string& path,
                                     const EntryStamp& stamp,
                                     FileRule rule = FileRule::RegularFileNoLink);

// Whether an archive member is one the unpacker takes out, and under which name: a plain
// 8.3 name (no directory part) that matches one of kUnpackedPatterns, not stored as a link.
bool isUnpackedMember(const ArchiveMember& member);

// Holds what the unpacking of one G bag put into a directory against its archive's
// directory, and what is there at the packing against that.
class ScratchLedger {
 public:
  // Reads `directory` as the unpacker left it. False unless it holds every member that
  // isUnpackedMember takes, and nothing but members of the archive under their base names
  // (an unpacker may leave a member's path behind, or take more than it was asked for),
  // each of its size, as regular files.
  bool takeUnpacked(FileSystem& files, const std::string& directory,
                    const std::vector<ArchiveMember>& members, std::string& failure);
  // The bag `name` (in the directory, which is current) was handled to its end, and its
  // directory entry is now `stamp`: its state now is what it may be packed as.
  void takeHandled(FileSystem& files, const std::string& name,
                   const std::optional<EntryStamp>& stamp);
  // Whether every file of `directory` is as it was unpacked or as its handling left it.
  bool fitForPacking(FileSystem& files, const std::string& directory, std::string& failure) const;

  // The bytes the unpacker wrote, by the directory search, also when takeUnpacked failed.
  uint64_t unpackedBytes() const { return unpackedBytes_; }

 private:
  struct Kept {
    FileState unpacked;
    std::optional<FileState> handled;
  };
  std::unordered_map<std::string, Kept> files_;  // by upper-case name
  uint64_t unpackedBytes_ = 0;
};

}  // namespace zem
