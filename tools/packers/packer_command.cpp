/*
 * Turns the name a packer was called by and its arguments into a filled command. The program found
 * from the path decides the archive format, the switch letters allowed and whether a directory
 * word is expected. Parsing first cuts the arguments into words, then takes them strictly left to
 * right: switches, archive, directory for an unpacker, patterns. Nothing here touches the file
 * system, so a refused command line has changed no file.
 */
#include "packers/packer_command.h"

#include "common/text.h"
#include "platform/dos_rules.h"

namespace zem {

const char* programName(PackerProgram program) {
  switch (program) {
    case PackerProgram::Pkunzip:
      return "PKUNZIP.EXE";
    case PackerProgram::Pkxarc:
      return "PKXARC.EXE";
    case PackerProgram::Pkzip:
      return "PKZIP.EXE";
    case PackerProgram::Pkarc:
      return "PKARC.EXE";
  }
  return "PKZIP.EXE";
}

ArchiveFormat formatOf(PackerProgram program) {
  return (program == PackerProgram::Pkxarc || program == PackerProgram::Pkarc) ? ArchiveFormat::Arc
                                                                               : ArchiveFormat::Zip;
}

bool isUnpacker(PackerProgram program) {
  return program == PackerProgram::Pkunzip || program == PackerProgram::Pkxarc;
}

std::optional<PackerProgram> programFromPath(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A name that is just ".EXE" keeps its four characters and so matches no program.
  if (name.size() > 4 && equalsIgnoreAsciiCase(name.substr(name.size() - 4), ".EXE")) {
    name.remove_suffix(4);
  }
  for (PackerProgram program : {PackerProgram::Pkunzip, PackerProgram::Pkxarc, PackerProgram::Pkzip,
                                PackerProgram::Pkarc}) {
    std::string_view known = programName(program);
    // Relies on every name from programName ending in a four-character ".EXE".
    known.remove_suffix(4);
    if (equalsIgnoreAsciiCase(name, known)) return program;
  }
  return std::nullopt;
}

std::vector<std::string> commandWords(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    size_t start = 0;
    while (start < arg.size()) {
      const size_t end = arg.find_first_of(" \t", start);
      // A blank right at `start` ends an empty word, which is dropped: "a  b" gives "a" and "b".
      // No word is ever empty, so the parser may read a word's first character unchecked. For the
      // last word `end` is npos, and substr stops at the end of the argument.
      if (end != start) words.push_back(arg.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return words;
}

namespace {

// The switch letters each program takes; anything else is refused rather than ignored.
// The unpackers always replace existing files, so their switch changes nothing here.
std::string_view switchLetters(PackerProgram program) {
  switch (program) {
    case PackerProgram::Pkunzip:
      return "o";
    case PackerProgram::Pkxarc:
      return "r";
    case PackerProgram::Pkzip:
    case PackerProgram::Pkarc:
      return "am";
  }
  return "";
}

std::string usage(PackerProgram program) {
  const std::string name = programName(program);
  if (isUnpacker(program)) {
    return "usage: " + name + " [-" + std::string(switchLetters(program)) +
           "] archive directory [pattern...]";
  }
  return "usage: " + name + " [-a|-m] archive filespec...";
}

}  // namespace

bool parsePackerCommand(PackerProgram program, const std::vector<std::string>& args,
                        PackerCommand& command, std::string& error) {
  command = PackerCommand{};
  command.program = program;
  const std::vector<std::string> words = commandWords(args);
  size_t next = 0;
  // Switches count only before the archive; a later word that begins with "-" is taken as a
  // directory or pattern.
  for (; next < words.size() && words[next][0] == '-'; ++next) {
    const std::string& word = words[next];
    const std::string_view letters = switchLetters(program);
    // The length is tested first, so a lone "-" is refused before word[1] is read. Letters cannot
    // be combined: "-am" is refused too.
    if (word.size() != 2 || letters.find(asciiLower(word[1])) == std::string_view::npos) {
      error = "unknown switch " + inQuotes(word);
      return false;
    }
    // The last switch wins: "-m -a" adds without deleting.
    if (asciiLower(word[1]) == 'm') command.move = true;
    if (asciiLower(word[1]) == 'a') command.move = false;
  }
  if (next == words.size()) {
    error = usage(program);
    return false;
  }
  command.archive = words[next++];
  if (isUnpacker(program)) {
    if (next == words.size()) {
      error = usage(program);
      return false;
    }
    command.directory = words[next++];
    command.patterns.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    if (command.patterns.empty()) command.patterns.push_back("*.*");
    return true;
  }
  command.patterns.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
  if (command.patterns.empty()) {
    error = usage(program);
    return false;
  }
  return true;
}

}  // namespace zem
