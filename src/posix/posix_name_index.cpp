#include "posix/posix_name_index.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "posix/posix_host.h"

namespace zem::posix {

namespace {

constexpr uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

// 0 when there is an entry at the path, else the errno of the look: ENOENT when there is
// none, anything else when it cannot be told.
int lookAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

// File systems whose every change, by whatever process of this host, inotify reports.
bool watchableFileSystem(int directory) {
  struct statfs fs;
  if (::fstatfs(directory, &fs) != 0) return false;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
      return true;
    default:
      return false;
  }
}

}  // namespace

NameIndex::~NameIndex() {
  if (inotify_ >= 0) ::close(inotify_);
}

std::optional<std::string> NameIndex::findEntryName(const std::string& dir, const std::string& name,
                                                    int& error) {
  error = 0;
  // Whether the spelling is there; a look that cannot tell ends the lookup with its error.
  const auto there = [&](const std::string& spelling) {
    const int result = lookAt(joinHost(dir, spelling));
    if (result != 0 && result != ENOENT) error = result;
    return result == 0;
  };
  if (there(name)) return name;
  if (error != 0) return std::nullopt;
  const std::string lower = toAsciiLower(name);
  if (lower != name) {
    if (there(lower)) return lower;
    if (error != 0) return std::nullopt;
  }
  const std::string upper = toAsciiUpper(name);
  if (upper != name && upper != lower) {
    if (there(upper)) return upper;
    if (error != 0) return std::nullopt;
  }
  if (lower == upper) return std::nullopt;  // no letters: no other spelling can exist

  Directory* index = indexOf(dir);
  if (index == nullptr) return scan(dir, name, error);
  const auto found = index->names.find(upper);
  if (found == index->names.end() || found->second.empty()) return std::nullopt;
  return *found->second.begin();
}

std::optional<std::string> NameIndex::scan(const std::string& dir, const std::string& name,
                                           int& error) {
  ++directoryReads_;
  UniqueDir handle(::opendir(lookupDir(dir)));
  if (!handle) {
    error = errno == ENOENT ? 0 : errno;  // no directory: no entry either
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const dirent* entry = nextEntry(handle.get(), error)) {
    const std::string_view candidate(entry->d_name);
    if (equalsIgnoreAsciiCase(candidate, name) && (!best || candidate < *best)) {
      best = std::string(candidate);
    }
  }
  if (error != 0) return std::nullopt;  // what was not read may hold a better match
  return best;
}

NameIndex::Directory* NameIndex::indexOf(const std::string& dir) {
  if (inotify_ >= 0) applyEvents();

  UniqueFd directory(retryOpen(lookupDir(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (directory.get() < 0) return nullptr;
  struct stat st;
  if (::fstat(directory.get(), &st) != 0) return nullptr;
  const DirectoryKey key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (const auto known = indexes_.find(key); known != indexes_.end()) {
    known->second.lastUse = ++uses_;
    return &known->second;
  }
  // A few reads first; the counts of directories long gone are forgotten now and then.
  if (scans_.size() > 4 * kMaxIndexes) scans_.clear();
  if (++scans_[key] <= kScansBeforeIndex) return nullptr;
  if (!watchableFileSystem(directory.get())) return nullptr;
  if (!inotifyTried_) {
    inotifyTried_ = true;
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  if (inotify_ < 0) return nullptr;
  scans_.erase(key);

  if (indexes_.size() >= kMaxIndexes) {
    drop(std::min_element(indexes_.begin(), indexes_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    }));
  }
  // Watched through the descriptor, so that the watch is on the very directory opened.
  const std::string self = "/proc/self/fd/" + std::to_string(directory.get());
  const int watch = ::inotify_add_watch(inotify_, self.c_str(), kWatchedEvents);
  if (watch < 0) return nullptr;
  if (byWatch_.count(watch) != 0) {
    // Already watched under another key: a directory that was replaced meanwhile.
    drop(indexes_.find(byWatch_[watch]));
    return nullptr;
  }
  Directory& index = indexes_[key];
  index.watch = watch;
  index.lastUse = ++uses_;
  byWatch_[watch] = key;

  // Every change from here on is queued; what the listing misses or sees half done, the
  // events that follow it put right.
  ++directoryReads_;
  const int copy = ::fcntl(directory.get(), F_DUPFD_CLOEXEC, 0);
  UniqueDir handle(copy >= 0 ? ::fdopendir(copy) : nullptr);
  if (!handle) {
    if (copy >= 0) ::close(copy);
    drop(indexes_.find(key));
    return nullptr;
  }
  int error = 0;
  while (const dirent* entry = nextEntry(handle.get(), error)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    index.names[toAsciiUpper(name)].emplace(name);
  }
  handle.reset();
  if (error != 0) {
    // A part of the list would answer "not there" for what was not read.
    drop(indexes_.find(key));
    return nullptr;
  }
  applyEvents();
  const auto kept = indexes_.find(key);
  return kept == indexes_.end() ? nullptr : &kept->second;
}

void NameIndex::applyEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;  // nothing more queued
    if (got <= 0) {
      dropAll();  // events that could not be read would be lost
      return;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        dropAll();  // events were lost: nothing indexed can be trusted
        continue;
      }
      const auto watched = byWatch_.find(event->wd);
      if (watched == byWatch_.end()) continue;
      const auto index = indexes_.find(watched->second);
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
        drop(index);
        continue;
      }
      if (event->len == 0 || index == indexes_.end()) continue;
      const std::string name(event->name, ::strnlen(event->name, event->len));
      auto& spellings = index->second.names[toAsciiUpper(name)];
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) spellings.insert(name);
      if (event->mask & (IN_DELETE | IN_MOVED_FROM)) spellings.erase(name);
    }
  }
}

void NameIndex::drop(std::map<DirectoryKey, Directory>::iterator it) {
  if (it == indexes_.end()) return;
  ::inotify_rm_watch(inotify_, it->second.watch);
  byWatch_.erase(it->second.watch);
  indexes_.erase(it);
}

void NameIndex::dropAll() {
  while (!indexes_.empty()) drop(indexes_.begin());
}

}  // namespace zem::posix
