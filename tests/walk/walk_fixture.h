// The walk run in-process on a TestPlatform over a real directory: MAILOUT is the current
// directory, and the external programs are small shell scripts in a bin directory that is
// the only PATH. The fake packers note every call (working directory and arguments) in one
// call log, so that a test sees the order of the calls and their exact command lines:
//
//   unpack|<cwd>|<args>|<files in $ before extracting>
//   pack|<cwd>|<args>|<files in $ before packing>
//   nmsq|<cwd>|<args>
//
// <cwd> is relative to the drive root ("MAILOUT", "MAILOUT/$"). The fake unpacker copies
// the files staged for the bag (stage(bag, name, bytes)) into "$", keeping their dates; the
// fake packer deletes the files of "$" (and with packerGrowsBag, appends one byte to the bag
// so that its entry changes), leaving the bag's own directory as it was: a member that the
// directory lists with another size than the file staged for it looks, after the packing,
// like one that another program changed meanwhile, and the bag is handled again next run.
// The walk holds what the unpacker wrote against the bag's directory: a bag made by gbagOf
// lists exactly what is staged for it.
// The fake NMSQ.EXE notes its call and "unsqueezes" a bag by copying it: a staged bag holds
// no CR, so the cycle finds it bad, which finishes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bagdb/bagdb.h"
#include "common/run_values.h"
#include "common/statistics.h"
#include "output/emit.h"
#include "posix/posix_platform.h"
#include "support/archive_bytes.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "walk/scan.h"

namespace zem {

namespace walktest {

namespace fs = std::filesystem;

// The directory entry of a host file as the walk sees it.
inline DirEntry entryOf(Platform& platform, const std::string& dosName) {
  std::vector<DirEntry> found;
  if (!platform.findFiles(dosName, found) || found.empty()) {
    ADD_FAILURE() << "no entry for " << dosName;
    return {};
  }
  return found.front();
}

// G bags for the walk's tests: archives whose own directory lists no member (the fake
// unpacker takes its files from the stage), `tag` making bags of different sizes.
inline std::string zipBag(const std::string& tag = "") {
  std::string end("PK\x05\x06", 4);
  end += std::string(16, '\0');
  end += static_cast<char>(tag.size());
  end += '\0';
  return end + tag;
}
// A ZIP G bag whose directory lists these members, each claiming its unpacked size and
// holding no data (what the fake unpacker extracts comes from the stage all the same).
inline std::string zipBagOf(const std::vector<std::pair<std::string, uint64_t>>& members) {
  return test::zipDirectoryOnly(members);
}
inline std::string arcBag(const std::string& tag = "") {
  return std::string("\x1A\x00", 2) + tag;  // behind the end mark: no member
}

inline std::string recordName(const BagRecord& record) {
  return std::string(bagNameText(record.parentName)) + ">" + std::string(bagNameText(record.name));
}

}  // namespace walktest

class WalkFixture : public ::testing::Test {
 protected:
  WalkFixture() : posix_(dir_.path()), platform_(posix_) {
    walktest::fs::create_directories(mailout());
    walktest::fs::create_directories(bin());
    walktest::fs::create_directories(stageRoot());
    here_ = std::make_unique<ScopedCurrentDirectory>(mailout());
    platform_.setEnvironment("PATH", bin());
    platform_.setNoCountryInfo();
    output_.loadCountrySettings();
    installUnpacker("PKUNZIP.EXE");
    installUnpacker("PKXARC.EXE");
    installPacker("PKZIP.EXE");
    installPacker("PKARC.EXE");
    installProgram("NMSQ.EXE", "printf 'nmsq|%s|%s\\n' \"$(here)\" \"$*\" >> " + callLog() +
                                   "\n[ \"$1\" = U ] && cp \"$2\" \"$3\"\n");
  }

  std::string mailout() const { return dir_.file("MAILOUT"); }
  std::string bin() const { return dir_.file("bin"); }
  std::string stageRoot() const { return dir_.file("stage"); }
  std::string callLog() const { return dir_.file("calls.log"); }
  std::string inMailout(const std::string& name) const { return mailout() + "/" + name; }

  // A program of the bin directory; `body` runs under /bin/sh with here() defined.
  void installProgram(const std::string& name, const std::string& body) {
    const std::string path = bin() + "/" + name;
    writeFile(path, "#!/bin/sh\nhere() { pwd | sed 's|^" + dir_.path() + "/||'; }\n" + body);
    walktest::fs::permissions(path, walktest::fs::perms::owner_all |
                                        walktest::fs::perms::group_read |
                                        walktest::fs::perms::group_exec);
  }
  void removeProgram(const std::string& name) { walktest::fs::remove(bin() + "/" + name); }

  void installUnpacker(const std::string& name) {
    // The bag and the directory are DOS paths ("$\\G0000001.001"); the stage is by base name.
    installProgram(
        name,
        "bag=$(printf %s \"$2\" | tr '\\\\' /)\ninto=$(printf %s \"$3\" | tr '\\\\' /)\n"
        "printf 'unpack|%s|%s|%s\\n' \"$(here)\" \"$*\" \"$(ls -A \"$into\" | tr '\\n' ' ')\" >> " +
            callLog() + "\nbag=$(basename \"$bag\")\nif [ -d '" + stageRoot() +
            "'/\"$bag\" ]; then cp -p '" + stageRoot() + "'/\"$bag\"/* \"$into\"/; fi\nexit 0\n");
  }
  void installPacker(const std::string& name) {
    installProgram(
        name, "printf 'pack|%s|%s|%s\\n' \"$(here)\" \"$*\" \"$(ls -A '$' | tr '\\n' ' ')\" >> " +
                  callLog() +
                  "\nif [ -d '$' ]; then find '$' -mindepth 1 -maxdepth 1 -type f -delete; fi\nif "
                  "[ -f '" +
                  dir_.file("grow") + "' ]; then printf x >> \"$2\"; fi\nexit 0\n");
  }
  void packerGrowsBag() { writeFile(dir_.file("grow"), ""); }

  // A file the fake unpacker extracts from `bag`, dated like a packed member.
  void stage(const std::string& bag, const std::string& name, const std::string& bytes) {
    const std::string path = stageRoot() + "/" + bag + "/" + name;
    writeFile(path, bytes);
    walktest::fs::last_write_time(
        path, walktest::fs::file_time_type::clock::now() - std::chrono::hours(24));
  }

  // The bytes of a G bag of `kind` that holds, stored, the files staged for `bag` (stage them
  // first), so that its own directory lists what the fake unpacker extracts, each of its
  // size; and a member TAG.TXT holding `tag`, which no unpacker of the walk takes out, to
  // tell one state of the bag from another.
  std::string gbagOf(PackerKind kind, const std::string& bag, const std::string& tag = "") const {
    std::vector<test::ArchivedMember> members;
    const walktest::fs::path staged = walktest::fs::path(stageRoot()) / bag;
    if (walktest::fs::exists(staged)) {
      for (const auto& file : walktest::fs::directory_iterator(staged)) {
        members.push_back({file.path().filename().string(), readFile(file.path().string())});
      }
    }
    if (!tag.empty()) members.push_back({"TAG.TXT", tag});
    std::sort(members.begin(), members.end(),
              [](const test::ArchivedMember& a, const test::ArchivedMember& b) {
                return a.name < b.name;
              });
    return kind == PackerKind::Arc ? test::arcArchive(members) : test::zipArchive(members);
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    if (!walktest::fs::exists(callLog())) return lines;
    const std::string text = readFile(callLog());
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  BagHandling walk() {
    WalkContext walk{run_, *database_};
    walk.limits = limits_;
    walk.budget = {"", limits_.maxBags, limits_.maxUnpackedBytes};
    walk.gbagAddress = gbagAddress_;
    walk.history = history_;
    const BagHandling result = scanBags(walk, 0, "");
    gbagAddress_ = walk.gbagAddress;
    return result;
  }

  // Ends this run as the program does (saving the records met) and starts the next one
  // from the saved file, with fresh counters, console and call log.
  void nextRun() {
    database_->saveBagDatabase(platform_, "\\ZEMTRACK.DAT");
    database_ = std::make_unique<BagDatabase>();
    database_->loadBagDatabase(platform_, "\\ZEMTRACK.DAT");
    stats_ = RunStatistics{};
    platform_.clearOutput();
    walktest::fs::remove(callLog());
  }

  std::vector<std::string> recordNames() const {
    std::vector<std::string> names;
    for (const BagRecord* record : database_->records())
      names.push_back(walktest::recordName(*record));
    return names;
  }
  const BagRecord* record(const std::string& parent, const std::string& name) const {
    for (const BagRecord* r : database_->records()) {
      if (bagNameText(r->parentName) == parent && bagNameText(r->name) == name) return r;
    }
    return nullptr;
  }

  TempDir dir_;
  PosixPlatform posix_;
  TestPlatform platform_;
  std::unique_ptr<ScopedCurrentDirectory> here_;
  Output output_{platform_};
  Alerts alerts_{platform_, output_};
  RunStatistics stats_;
  RunValues values_;
  WalkProgress progress_;
  RunContext run_{platform_, platform_.programs(), output_, alerts_, stats_, values_, progress_};
  std::unique_ptr<BagDatabase> database_ = std::make_unique<BagDatabase>();
  NetAddress gbagAddress_ = 0;
  GBagLimits limits_;
  history::RouteHistory* history_ = nullptr;
};

}  // namespace zem
