// The four packer programs of the node (PKUNZIP.EXE, PKXARC.EXE, PKZIP.EXE, PKARC.EXE) as
// one tool: which of them was called, and what its command line asks for.
//
//   std::optional<PackerProgram> program = programFromPath(argv[0]);
//   PackerCommand command;
//   std::string error;
//   if (!parsePackerCommand(*program, words, command, error)) ... report error ...
//
// The words are read as DOS reads a command tail: joined with spaces and split again at
// blanks, so "$ G0*.* Q*.*" in one argument is three words, as on DOS.
//   unpackers: [switch] ARCHIVE DIRECTORY [PATTERN...]   (no pattern: "*.*")
//   packers:   [switch] ARCHIVE FILESPEC...              ("-m" moves, "-a" or none adds)
// The directory of an unpacker is never guessed from the words: it is always the word
// after the archive, so that a missing directory fails instead of filling the current one.
//
// Errors: parsePackerCommand returns false with a one-line text in `error`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

enum class PackerProgram { Pkunzip, Pkxarc, Pkzip, Pkarc };
enum class ArchiveFormat { Zip, Arc };

// The program's DOS name, "PKUNZIP.EXE" and so on.
const char* programName(PackerProgram program);
ArchiveFormat formatOf(PackerProgram program);
bool isUnpacker(PackerProgram program);

// The program that a path names by its last component ("/x/bin/PKZIP.EXE", "pkzip"),
// letters without regard to case, ".EXE" optional; nullopt for any other name.
std::optional<PackerProgram> programFromPath(std::string_view path);

struct PackerCommand {
  PackerProgram program = PackerProgram::Pkunzip;
  bool move = false;                  // packers: delete each file once the archive holds it
  std::string archive;                // DOS path of the archive
  std::string directory;              // unpackers: DOS path of the directory the members go to
  std::vector<std::string> patterns;  // unpackers: member patterns; packers: DOS file specs
};

// Blank-separated words of the arguments joined by single spaces.
std::vector<std::string> commandWords(const std::vector<std::string>& args);

bool parsePackerCommand(PackerProgram program, const std::vector<std::string>& args,
                        PackerCommand& command, std::string& error);

}  // namespace zem
