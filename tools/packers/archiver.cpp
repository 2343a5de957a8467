#include "packers/archiver.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/text.h"
#include "platform/program_end.h"

namespace zem {

namespace {

// Long enough for any bag; short enough that a tool waiting for an answer cannot hold up a
// run for good.
constexpr int kToolTimeoutSeconds = 120;
constexpr size_t kCopyBufferSize = 64 * 1024;
// The archive's copy inside the scratch directory, for arc, which extracts only into the
// directory it runs in. arc cuts an archive's name to 8.3, so the name is short; the "+"
// keeps it out of every DOS search.
constexpr const char* kArcCopyName = "pk+bag.arc";

}  // namespace

std::string literalUnzipPattern(std::string_view name) {
  std::string pattern;
  pattern.reserve(name.size() + 8);
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\' || (i == 0 && c == '-')) {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::string optionSafePath(std::string hostPath) {
  if (!hostPath.empty() && (hostPath[0] == '-' || hostPath[0] == '@')) return "./" + hostPath;
  return hostPath;
}

std::vector<std::string> listingLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::string joinDosPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') {
    path += '\\';
  }
  path += name;
  return path;
}

std::string dosDirectoryPart(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string dosBaseName(std::string_view path) {
  return std::string(path.substr(dosDirectoryPart(path).size()));
}

bool copyBytes(File& source, const std::string& from, File& target, const std::string& to,
               std::string& error) {
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    const int64_t got = source.read(buffer.data(), buffer.size());
    if (got < 0) {
      error = "cannot read " + inQuotes(from) + ": " + describeIoError(source.lastError());
      return false;
    }
    if (got == 0) return true;
    if (!target.write(buffer.data(), static_cast<size_t>(got))) {
      error = "cannot write " + inQuotes(to) + ": " + describeIoError(target.lastError());
      return false;
    }
  }
}

bool copyFile(Platform& platform, const std::string& from, const std::string& to,
              std::string& error) {
  std::unique_ptr<File> source = platform.open(from, OpenMode::Read, ShareMode::DenyNone);
  if (!source) {
    error = "cannot open " + inQuotes(from) + ": " + describeIoError(platform.lastError());
    return false;
  }
  std::unique_ptr<File> target = platform.open(to, OpenMode::CreateTruncate, ShareMode::DenyWrite);
  if (!target) {
    error = "cannot create " + inQuotes(to) + ": " + describeIoError(platform.lastError());
    return false;
  }
  bool ok = copyBytes(*source, from, *target, to, error);
  if (!target->close() && ok) {
    error = "cannot write " + inQuotes(to) + ": " + describeIoError(target->lastError());
    ok = false;
  }
  target.reset();
  if (!ok) platform.remove(to);
  return ok;
}

bool Archiver::run(const char* tool, const std::vector<std::string>& args, std::string* output,
                   const std::string& action, std::string& error) {
  std::string discarded;
  ProgramOptions options;
  options.searchCurrentDirectory = false;
  options.stdinFromNull = true;
  options.timeoutSeconds = kToolTimeoutSeconds;
  options.capturedStdout = output != nullptr ? output : &discarded;
  options.stderrToNull = true;
  const ProgramResult result = programs_.runProgramWith(tool, args, options);
  lastExitStatus_ = result.exitedNormally ? result.exitStatus : -1;
  if (result.succeeded()) return true;
  if (!result.started) {
    const IoError why = programs_.lastError();
    error = "cannot start " + inQuotes(tool) + ": " +
            (why == IoError::NotFound ? "not found on PATH" : describeIoError(why));
  } else {
    error =
        action + ": " + howProgramEnded(tool, result, StatusWording::Exited, kToolTimeoutSeconds);
  }
  return false;
}

std::string Archiver::shown(const std::string& archive) const {
  return inQuotes(archiveName_.empty() ? archive : archiveName_);
}

bool Archiver::hostPathOf(const std::string& dosPath, std::string& host, std::string& error) {
  const std::optional<std::string> resolved = platform_.hostPath(dosPath);
  if (!resolved) {
    error = "cannot find " + inQuotes(dosPath) + ": " + describeIoError(platform_.lastError());
    return false;
  }
  host = optionSafePath(*resolved);
  return true;
}

bool Archiver::listMembers(const std::string& archive, std::vector<std::string>& members,
                           std::string& error) {
  members.clear();
  std::string host;
  if (!hostPathOf(archive, host, error)) return false;
  std::string listing;
  const std::string action = "cannot read archive " + shown(archive);
  bool listed = false;
  if (format_ == ArchiveFormat::Zip) {
    listed = run("zipinfo", {"-1", host}, &listing, action, error);
    // A valid archive without members is a warning to zipinfo, not a failure.
    if (!listed && lastExitStatus_ == 1 && listing == "Empty zipfile.\n") {
      error.clear();
      return true;
    }
  } else {
    listed = run("arc", {"ln", host}, &listing, action, error);
  }
  if (!listed) return false;
  members = listingLines(listing);
  return true;
}

bool Archiver::listLinks(const std::string& archive, const std::vector<std::string>& members,
                         std::vector<std::string>& links, std::string& error) {
  links.clear();
  if (format_ != ArchiveFormat::Zip || members.empty()) return true;
  std::string host;
  if (!hostPathOf(archive, host, error)) return false;
  // The long listing ends each member's line with its name and starts it with its type,
  // "l" for a link, as ls does.
  std::string listing;
  if (!run("zipinfo", {"-s", host}, &listing, "cannot read archive " + shown(archive), error)) {
    return false;
  }
  const std::vector<std::string> lines = listingLines(listing);
  for (const std::string& member : members) {
    const std::string ending = " " + member;
    const bool link = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line[0] == 'l' && line.size() > ending.size() &&
             line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
    });
    if (link) links.push_back(member);
  }
  return true;
}

bool Archiver::extractMembers(const std::string& archive, const std::vector<std::string>& names,
                              const std::string& scratchDirectory, std::string& error) {
  const std::string action = "cannot extract from " + shown(archive);
  if (format_ == ArchiveFormat::Zip) {
    std::string hostArchive;
    std::string hostScratch;
    if (!hostPathOf(archive, hostArchive, error)) return false;
    if (!hostPathOf(scratchDirectory, hostScratch, error)) return false;
    // -P "": an encrypted member fails at once instead of asking at the terminal.
    std::vector<std::string> args = {"-qq", "-o", "-j", "-P", "", "-d", hostScratch, hostArchive};
    for (const std::string& name : names) args.push_back(literalUnzipPattern(name));
    return run("unzip", args, nullptr, action, error);
  }

  const std::string copy = joinDosPath(scratchDirectory, kArcCopyName);
  if (!copyFile(platform_, archive, copy, error)) return false;
  const std::optional<std::string> home = platform_.saveCurrentDirectory();
  if (!home || !platform_.changeDirectory(scratchDirectory)) {
    error = "cannot change to " + inQuotes(scratchDirectory) + ": " +
            describeIoError(platform_.lastError());
    platform_.remove(copy);
    return false;
  }
  std::vector<std::string> args = {"xo", kArcCopyName};
  args.insert(args.end(), names.begin(), names.end());
  const bool extracted = run("arc", args, nullptr, action, error);
  // Every path after this is relative to where the caller was: worth a second try.
  const bool back = platform_.returnToDirectory(*home) || platform_.returnToDirectory(*home);
  platform_.remove(copy);
  if (!back) {
    error = "cannot return to the directory of " + shown(archive) + ": " +
            describeIoError(platform_.lastError());
    return false;
  }
  return extracted;
}

bool Archiver::deleteMembers(const std::string& archive, const std::vector<std::string>& names,
                             std::string& error) {
  if (names.empty()) return true;
  std::string host;
  if (!hostPathOf(archive, host, error)) return false;
  std::vector<std::string> args;
  if (format_ == ArchiveFormat::Zip) {
    args = {"-q", "-nw", "-d", host, "--"};
  } else {
    args = {"d", host};
  }
  args.insert(args.end(), names.begin(), names.end());
  return run(format_ == ArchiveFormat::Zip ? "zip" : "arc", args, nullptr,
             "cannot delete members from " + shown(archive), error);
}

bool Archiver::addFiles(const std::string& archive, const std::vector<std::string>& files,
                        std::string& error) {
  std::string host;
  if (!hostPathOf(archive, host, error)) return false;
  std::vector<std::string> args;
  if (format_ == ArchiveFormat::Zip) {
    // -j without paths, -D no directory entries, -nw and "--": names as they are. No -X:
    // the exact file times go in as well as the DOS ones.
    args = {"-q", "-j", "-D", "-nw", host, "--"};
  } else {
    args = {"a", host};
  }
  for (const std::string& file : files) {
    std::string hostFile;
    if (!hostPathOf(file, hostFile, error)) return false;
    args.push_back(std::move(hostFile));
  }
  return run(format_ == ArchiveFormat::Zip ? "zip" : "arc", args, nullptr,
             "cannot add files to " + shown(archive), error);
}

}  // namespace zem
