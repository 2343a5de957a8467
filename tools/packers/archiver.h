// The host's archivers behind the packer stand-ins: Info-ZIP's zipinfo, unzip and zip for
// ZIP archives, arc for ARC archives. They are looked up along PATH only and run without a
// shell, with standard input on the null device (arc asks questions and would wait for
// ever), a time limit, and their chatter on both streams discarded.
//
//   Archiver archiver(platform, programs, ArchiveFormat::Zip);
//   archiver.listMembers("G0000012.034", members, error);
//   archiver.extractMembers("G0000012.034", {"Q1.001"}, "$\\SCRATCH", error);
//   archiver.deleteMembers(work, {"q1.001"}, error);
//   archiver.addFiles(work, {"$\\Q1.001"}, error);
//
// Paths are DOS paths, resolved through the platform. Member names are handed to the tools
// so that they are taken literally: no wildcard, no option. extractMembers writes into an
// empty scratch directory of the caller's; the tools give each file the date and time that
// the archive holds for it. addFiles stores each file under its host name, without its path,
// replacing a member of exactly that name. An archive that addFiles or deleteMembers is given
// must already have an extension: both tools add one to a name without.
//
// Errors: every call returns false and sets `error` to one line that says what failed, with
// the file in quotes and how the tool ended ("cannot read archive "G0000012.034": zipinfo
// exited with status 9").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "packers/packer_command.h"
#include "platform/platform.h"
#include "platform/program_runner.h"

namespace zem {

class Archiver {
 public:
  Archiver(Platform& platform, ProgramRunner& programs, ArchiveFormat format)
      : platform_(platform), programs_(programs), format_(format) {}

  // The name that messages give the archive, when the calls work on a copy of it.
  void nameArchiveAs(std::string name) { archiveName_ = std::move(name); }

  bool listMembers(const std::string& archive, std::vector<std::string>& members,
                   std::string& error);
  // The members of `members` that the archive stores as symbolic links (only ZIP can):
  // extracted, they would point anywhere.
  bool listLinks(const std::string& archive, const std::vector<std::string>& members,
                 std::vector<std::string>& links, std::string& error);
  bool extractMembers(const std::string& archive, const std::vector<std::string>& names,
                      const std::string& scratchDirectory, std::string& error);
  bool deleteMembers(const std::string& archive, const std::vector<std::string>& names,
                     std::string& error);
  bool addFiles(const std::string& archive, const std::vector<std::string>& files,
                std::string& error);

 private:
  // Runs a tool; on failure `error` is "<action>: <how the tool ended>", or says that the
  // tool could not be started.
  bool run(const char* tool, const std::vector<std::string>& args, std::string* output,
           const std::string& action, std::string& error);
  std::string shown(const std::string& archive) const;
  bool hostPathOf(const std::string& dosPath, std::string& host, std::string& error);

  Platform& platform_;
  ProgramRunner& programs_;
  ArchiveFormat format_;
  std::string archiveName_;
  int lastExitStatus_ = -1;
};

// A member name as an unzip pattern that matches only that name: "[", "]", "*", "?" and a
// leading "-" are put in brackets.
std::string literalUnzipPattern(std::string_view name);

// A host path that no tool can take for an option: "./-x" for "-x", "./@x" for "@x".
std::string optionSafePath(std::string hostPath);

// The lines of a tool's listing, without line ends; empty lines dropped.
std::vector<std::string> listingLines(std::string_view text);

// Copies every byte of the open `source` into the open `target`; `from` and `to` name them
// in the one-line `error` of a failure.
bool copyBytes(File& source, const std::string& from, File& target, const std::string& to,
               std::string& error);

// Copies a file through the platform; false with `error` set on failure, the copy then
// removed.
bool copyFile(Platform& platform, const std::string& from, const std::string& to,
              std::string& error);

// DOS path helpers: "DIR\NAME" (no separator added after "\", "/", ":" or to an empty
// directory), and the directory part of a path including its last separator ("" if none).
std::string joinDosPath(std::string_view directory, std::string_view name);
std::string dosDirectoryPart(std::string_view path);
std::string dosBaseName(std::string_view path);

}  // namespace zem
