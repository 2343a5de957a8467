// The host's archivers behind the packer stand-ins: Info-ZIP's unzip and zip for ZIP
// archives, arc for ARC archives. They are looked up along PATH only and run without a
// shell, with standard input on the null device (arc asks questions and would wait for
// ever) or on a list of names, a time limit, and their chatter on both streams discarded.
// arc makes its temporaries where ARCTEMP, else TMPDIR, points, and leaves them there when
// it is killed: it is pointed at the caller's own work directory, which the caller removes
// with whatever is in it, so that nothing of a job is left in the host's /tmp. It is given
// the way from where it runs, as it cannot take a directory of more than 83 bytes.
// The lists of members come from the archives' own bytes (archive_format.h), not from the
// tools, so that names arrive byte for byte whatever the tools would make of them.
//
//   Archiver archiver(files, programs, ArchiveFormat::Zip, "PK+WORK");
//   archiver.listMembers("G0000012.034", members, error);
//   archiver.extractAll("$\\SCRATCH", "$\\SCRATCH\\PK+BAG.ZIP", error);  // its own directory
//   archiver.deleteMembers(work, {"q1.001"}, "PK+WORK\\PK+LIST", error);
//   archiver.addFiles(work, {"$\\Q1.001"}, "PK+WORK\\PK+LIST", error);
//   archiver.packNew("$", false, "PK+00001.ARC", {"Q1.001"}, error);
//
// Paths are DOS paths, resolved through the platform. Names reach zip through a list file
// on its standard input (one per line, taken literally: no wildcard, no option), and arc
// through its arguments in calls of a bounded size, so that no argument list grows with
// the number of members. extractAll writes every member of an archive that lies in the
// directory into that directory; the tools give each file the date and time that the
// archive holds for it. addFiles stores each file under its host name, without its path,
// replacing a member of exactly that name. An archive that addFiles or deleteMembers is
// given must already have an extension: zip adds one to a name without.
//
// Errors: every call returns false and sets `error` to one line that says what failed, with
// the file in quotes and how the tool ended ("cannot add files to "G0000012.034": zip
// exited with status 9").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packers/archive_format.h"
#include "packers/packer_command.h"
#include "platform/dos_rules.h"
#include "platform/platform.h"
#include "platform/program_runner.h"

namespace zem {

class Archiver {
 public:
  // `workDirectory`: a directory of the caller's own, for the archiver's temporaries.
  Archiver(FileSystem& files, ProgramRunner& programs, ArchiveFormat format,
           std::string workDirectory)
      : files_(files),
        programs_(programs),
        format_(format),
        workDirectory_(std::move(workDirectory)) {}

  // The name that messages give the archive, when the calls work on a copy of it.
  void nameArchiveAs(std::string name) { archiveName_ = std::move(name); }

  // The names of the archive's members, byte for byte, in its order.
  bool listMembers(const std::string& archive, std::vector<std::string>& members,
                   std::string& error);
  // `archive` lies in `directory`; with its members beside it afterwards.
  bool extractAll(const std::string& directory, const std::string& archive, std::string& error);
  // ZIP only.
  bool deleteMembers(const std::string& archive, const std::vector<std::string>& names,
                     const std::string& listFile, std::string& error);
  // ZIP only.
  bool addFiles(const std::string& archive, const std::vector<std::string>& files,
                const std::string& listFile, std::string& error);
  // ARC only: a new archive `archive` (a bare name) in `directory`, holding the named files
  // of that directory (at most kArcFilesPerCall of them), each stored under its name. arc
  // runs in that directory, so that its arguments stay short however long the paths; a
  // directory of the caller's own (`ownDirectory`) is entered only as a directory, never
  // through a link.
  bool packNew(const std::string& directory, bool ownDirectory, const std::string& archive,
               const std::vector<std::string>& names, std::string& error);

  // How many files one call of arc is given: far below any host's limit on arguments.
  static constexpr size_t kArcFilesPerCall = 200;

 private:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Runs a tool with `environment` set for it; on failure `error` is "<action>: <how the
  // tool ended>", or says that the tool could not be started.
  bool run(const char* tool, const std::vector<std::string>& args, const std::string* stdinFile,
           const std::string& action, std::string& error, const Environment& environment = {});
  // What points the temporaries of an arc that runs in `runsIn` at the work directory.
  bool arcTemporaries(const std::string& runsIn, Environment& environment, std::string& error);
  std::string shown(const std::string& archive) const;
  bool hostPathOf(const std::string& dosPath, std::string& host, std::string& error);
  // Writes `lines` to `listFile`, one per line.
  bool writeList(const std::string& listFile, const std::vector<std::string>& lines,
                 std::string& error);

  FileSystem& files_;
  ProgramRunner& programs_;
  ArchiveFormat format_;
  std::string workDirectory_;
  std::string archiveName_;
};

// A host path that no tool can take for an option: "./-x" for "-x", "./@x" for "@x".
std::string optionSafePath(std::string hostPath);

// Copies every byte of the open `source` into the open `target`; `from` and `to` name them
// in the one-line `error` of a failure.
bool copyBytes(File& source, const std::string& from, File& target, const std::string& to,
               std::string& error);

// Copies a file through the platform; false with `error` set on failure, the copy then
// removed.
bool copyFile(FileSystem& files, const std::string& from, const std::string& to,
              std::string& error);

}  // namespace zem
