/*
 * Turns bags into host files and back: it squeezes and unsqueezes Q bags, packs and unpacks G
 * bags, and writes or reads a whole mailout directory. Work with the node's programs happens in a
 * numbered job directory: the input is written there, a command runs with that directory as its
 * place, and the result is copied or read out before JobDirectory's destructor removes it.
 * writeMailout goes from a plan to files and readMailout from files to a TreeContents, both
 * recursing where G bags hold G bags. The workshop's methods share the scratch path, the program
 * runner and the serial number that keeps nested jobs apart.
 */
#include "nodekit/bag_workshop.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "nmsq/squeeze.h"
#include "packers/archiver.h"
#include "platform/dos_rules.h"
#include "posix/posix_platform.h"
#include "posix/posix_programs.h"
#include "walk/scratch.h"

namespace zem::nodekit {

namespace fs = std::filesystem;

namespace {

// The subdirectory of a job that holds the members. Keeping them apart from the bag, which lies in
// the job directory itself, means that a pattern of *.* in here never takes in the bag.
constexpr char kFiles[] = "$";
constexpr int kHourAgo = 3600;

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// must tell the two apart needs another sign, such as the result of the command that made the
// file.
std::string readHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeHostFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Overwriting is needed because pack ends by copying over a bag that may already exist. The error
// text is touched only on failure.
bool copyHostFile(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code failed;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, failed);
  if (!failed) return true;
  error = "cannot copy " + inQuotes(from.string()) + " to " + inQuotes(to.string()) + ": " +
          failed.message();
  return false;
}

// The kind comes from the first byte of the content, not from the file name. An empty or
// unopenable file passes an empty view on to gbagKindOfFirstBytes.
PackerKind kindOfBag(const fs::path& bag) {
  std::ifstream in(bag, std::ios::binary);
  char first = 0;
  const bool got = static_cast<bool>(in.get(first));
  return gbagKindOfFirstBytes(std::string_view(&first, got ? 1 : 0));
}

// The regular files of a directory, name order (a link that leads nowhere is none).
std::vector<fs::path> regularFilesIn(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code failed;
  // With the error code given, a directory that cannot be opened yields no entries instead of
  // throwing, so callers see an empty list.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, failed)) {
    std::error_code notThere;
    if (entry.is_regular_file(notThere)) files.push_back(entry.path());
  }
  // Directory iteration has no promised order; sorting makes member lists and problem reports come
  // out the same each time.
  std::sort(files.begin(), files.end());
  return files;
}

// A bag that fails to unsqueeze is still added, with readable false and its squeezed bytes kept,
// and a problem is noted beside it.
void addQBag(const std::string& squeezed, const std::string& name, const std::string& where,
             bool insideGBag, TreeContents& tree) {
  FoundQBag found;
  found.where = where;
  found.name = name;
  found.insideGBag = insideGBag;
  found.squeezed = squeezed;
  const UnsqueezeResult result = unsqueezeBytes(squeezed, found.unsqueezed);
  found.readable = result.status == SqueezeStatus::Ok;
  if (!found.readable) {
    tree.problems.push_back("Q bag " + where +
                            " cannot be unsqueezed: " + describeSqueezeStatus(result.status));
    // A failed unsqueeze may already have delivered part of the data, which must not pass for
    // content.
    found.unsqueezed.clear();
  }
  tree.qbags.push_back(std::move(found));
}

// A job's directory, removed with what it holds when the job is done.
class JobDirectory {
 public:
  explicit JobDirectory(std::string path) : path_(std::move(path)) {}
  // Whatever a job produced has to be copied or read out before its JobDirectory leaves scope. The
  // error code keeps a failed removal from throwing out of the destructor, and an empty path, left
  // by a failed newJob, removes nothing.
  ~JobDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would delete the directory while the other object still uses it.
  JobDirectory(const JobDirectory&) = delete;
  JobDirectory& operator=(const JobDirectory&) = delete;
  const fs::path& path() const { return path_; }
  fs::path files() const { return path_ / kFiles; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<Member> filesIn(const std::string& directory) {
  std::vector<Member> files;
  for (const fs::path& file : regularFilesIn(directory)) {
    files.push_back({file.filename().string(), readHostFile(file)});
  }
  return files;
}

// Squeezes in memory with the library, whereas BagWorkshop::squeeze runs the node's own command.
std::string squeezedBag(std::string_view unsqueezed, std::string_view name) {
  std::string squeezed;
  squeezeBytes(unsqueezed, storedNameFor(name), squeezed);
  return squeezed;
}

BagWorkshop::BagWorkshop(std::string scratch, NodePrograms& programs)
    : scratch_(std::move(scratch)), programs_(programs) {}

// Makes an empty job directory with its member subdirectory and returns its path, or an empty
// string with the error set, which callers test through path().empty(). The number goes up before
// use: with serial_ at 7, the job is J8 under the scratch directory. A nested job therefore never
// clears the one around it.
std::string BagWorkshop::newJob(std::string& error) {
  const fs::path job = fs::path(scratch_) / ("J" + std::to_string(++serial_));
  std::error_code failed;
  // A job of the same number of an earlier workshop may have been cut short.
  fs::remove_all(job, failed);
  if (!failed) fs::create_directories(job / kFiles, failed);
  if (failed) {
    error = "cannot make " + inQuotes(job.string()) + ": " + failed.message();
    return {};
  }
  return job.string();
}

bool BagWorkshop::squeeze(std::string_view unsqueezed, std::string& squeezed, std::string& error) {
  const JobDirectory job(newJob(error));
  if (job.path().empty()) return false;
  if (!writeHostFile(job.path() / "QBAG.TXT", unsqueezed)) {
    error = "cannot write the bag to squeeze";
    return false;
  }
  const bool done = runNodeCommand(programs_, job.path().string(),
                                   squeezeCommand("QBAG.TXT", "QBAG.SQZ"), "cannot squeeze", error);
  // Read whatever the command's outcome, so after a failure the output holds what was left behind,
  // or nothing; only the returned flag tells whether it counts.
  squeezed = readHostFile(job.path() / "QBAG.SQZ");
  return done;
}

bool BagWorkshop::unsqueeze(std::string_view squeezed, std::string& unsqueezed,
                            std::string& error) {
  const JobDirectory job(newJob(error));
  if (job.path().empty()) return false;
  if (!writeHostFile(job.path() / "QBAG.SQZ", squeezed)) {
    error = "cannot write the bag to unsqueeze";
    return false;
  }
  const bool done =
      runNodeCommand(programs_, job.path().string(), unsqueezeCommand("QBAG.SQZ", "QBAG.TXT"),
                     "cannot unsqueeze", error);
  unsqueezed = readHostFile(job.path() / "QBAG.TXT");
  return done;
}

bool BagWorkshop::packGBag(PackerKind kind, const std::string& bag,
                           const std::vector<Member>& members, int ageSeconds, std::string& error) {
  std::error_code failed;
  // An existing bag is added to, a missing one is started new; pack copies the old bag into the
  // job only in the first case.
  const bool there = fs::exists(bag, failed);
  return pack(kind, there ? PackInto::ExistingBag : PackInto::NewBag, bag, members, ageSeconds,
              error);
}

// The packer works on a bag inside the job, and the real one is written only by the last copy, so
// a failed command leaves the caller's bag as it was.
bool BagWorkshop::pack(PackerKind kind, PackInto into, const std::string& bag,
                       const std::vector<Member>& members, int ageSeconds, std::string& error) {
  const JobDirectory job(newJob(error));
  if (job.path().empty()) return false;
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds);
  for (const Member& member : members) {
    const fs::path file = job.files() / member.name;
    std::error_code failed;
    if (!writeHostFile(file, member.bytes)) {
      error = "cannot write " + inQuotes(file.string());
      return false;
    }
    // This must follow the write, which would itself set the time to now. An ageSeconds of 3600
    // dates each member one hour back.
    fs::last_write_time(file, when, failed);
    if (failed) {
      error = "cannot date " + inQuotes(file.string()) + ": " + failed.message();
      return false;
    }
  }
  const std::string name = fs::path(bag).filename().string();
  // The copy keeps the bag's file name because the command names the bag without a directory and
  // runs in the job directory.
  if (into == PackInto::ExistingBag && !copyHostFile(bag, job.path() / name, error)) return false;
  if (!runNodeCommand(programs_, job.path().string(),
                      packCommand(kind, into, name, {std::string(kFiles) + "\\*.*"}),
                      "cannot pack " + inQuotes(name), error)) {
    return false;
  }
  return copyHostFile(job.path() / name, bag, error);
}

bool BagWorkshop::unpackGBag(const std::string& bag, std::vector<Member>& members,
                             std::string& error) {
  const JobDirectory job(newJob(error));
  if (job.path().empty()) return false;
  const std::string name = fs::path(bag).filename().string();
  if (!copyHostFile(bag, job.path() / name, error)) return false;
  const bool done = runNodeCommand(programs_, job.path().string(),
                                   unpackCommand(kindOfBag(bag), name, kFiles, {"*.*"}),
                                   "cannot unpack " + inQuotes(name), error);
  // Filled even when unpacking failed, with the members that did come out.
  members = filesIn(job.files().string());
  return done;
}

// Stops at the first bag that fails; those written before it stay in the directory.
bool BagWorkshop::writeMailout(const NodePlan& plan, const std::string& mailout,
                               std::string& error) {
  std::error_code failed;
  fs::create_directories(mailout, failed);
  if (failed) {
    error = "cannot make " + inQuotes(mailout) + ": " + failed.message();
    return false;
  }
  for (const GBagPlan& gbag : plan.gbags) {
    if (!writeGBag(gbag, (fs::path(mailout) / gbag.name).string(), error)) return false;
  }
  for (const QBagPlan& qbag : plan.looseQBags) {
    if (!writeHostFile(fs::path(mailout) / qbag.name, squeezedBag(qbag.unsqueezed(), qbag.name))) {
      error = "cannot write " + qbag.name;
      return false;
    }
  }
  return true;
}

// Builds from the inside out: each inner G bag is packed in a job of its own and read into memory
// before that job ends, then becomes an ordinary member of the outer bag. Inner G bags go ahead of
// the Q bags in the member list.
bool BagWorkshop::writeGBag(const GBagPlan& gbag, const std::string& bag, std::string& error) {
  std::vector<Member> members;
  for (const GBagPlan& inner : gbag.inner) {
    const JobDirectory job(newJob(error));
    if (job.path().empty()) return false;
    const fs::path packed = job.path() / inner.name;
    if (!writeGBag(inner, packed.string(), error)) return false;
    members.push_back({inner.name, readHostFile(packed)});
  }
  for (const QBagPlan& qbag : gbag.qbags) {
    members.push_back({qbag.name, squeezedBag(qbag.unsqueezed(), qbag.name)});
  }
  return pack(gbag.kind, PackInto::NewBag, bag, members, kHourAgo, error);
}

// Names are matched in upper case while the host path keeps its spelling, so q1.001 is reported as
// Q1.001. Names outside the 8.3 form, or matching neither pattern, are passed over without a
// problem noted.
TreeContents BagWorkshop::readMailout(const std::string& mailout) {
  TreeContents tree;
  for (const fs::path& path : regularFilesIn(mailout)) {
    const std::string name = toAsciiUpper(path.filename().string());
    if (!isValid83Name(name)) continue;
    if (matchesDosPattern("G0*.*", name)) {
      readGBag(path.string(), name, tree);
    } else if (matchesDosPattern("Q*.*", name)) {
      addQBag(readHostFile(path), name, name, false, tree);
    }
  }
  return tree;
}

// Failures become entries in tree.problems and end only this bag, so the caller goes on with the
// next. The where text grows with the nesting: member Q1.002 of G0.001 is reported as
// G0.001/Q1.002.
void BagWorkshop::readGBag(const std::string& bag, const std::string& where, TreeContents& tree) {
  std::string error;
  const JobDirectory job(newJob(error));
  if (job.path().empty()) {
    tree.problems.push_back("G bag " + where + " cannot be read: " + error);
    return;
  }
  const std::string name = fs::path(bag).filename().string();
  std::error_code copyError;
  fs::copy_file(bag, job.path() / name, copyError);
  if (copyError) {
    tree.problems.push_back("cannot copy G bag " + where + ": " + copyError.message());
    return;
  }
  const PackerKind kind = kindOfBag(bag);
  {
    PosixPlatform platform(job.path().string());
    PosixProgramRunner archivers(platform);
    Archiver archiver(platform, archivers,
                      kind == PackerKind::Arc ? ArchiveFormat::Arc : ArchiveFormat::Zip, "\\");
    std::vector<std::string> members;
    if (!archiver.listMembers("\\" + name, members, error)) {
      tree.problems.push_back("G bag " + where + " cannot be read: " + error);
      return;
    }
    for (const std::string& member : members) {
      const std::string memberName = toAsciiUpper(member);
      // A stray member is only reported; the rest of the bag is still unpacked and read.
      if (!isValid83Name(memberName) || !matchesUnpackedPatterns(memberName)) {
        tree.problems.push_back("stray member " + member + " in G bag " + where);
      }
    }
  }
  std::string why;
  if (!programs_.run(job.path().string(), unpackCommand(kind, name, kFiles, {"*.*"}), why)) {
    tree.problems.push_back("G bag " + where + " cannot be unpacked: " + why);
    return;
  }
  for (const fs::path& file : regularFilesIn(job.files())) {
    const std::string memberName = toAsciiUpper(file.filename().string());
    const std::string inside = where + "/" + memberName;
    if (matchesDosPattern("G0*.*", memberName)) {
      // The file lies in this call's job directory, which stays until the recursion returns.
      readGBag(file.string(), inside, tree);
    } else if (matchesDosPattern("Q*.*", memberName)) {
      addQBag(readHostFile(file), memberName, inside, true, tree);
    }
  }
}

// Adds one file to a bag that other programs may replace meanwhile. Each try reads the bag, packs
// the file into a copy, and exchanges the copy for the bag only if the bag is still the one that
// was read; otherwise it starts again from fresh bytes.
bool BagWorkshop::addToGBag(PackerKind kind, const std::string& bag, const std::string& file,
                            std::string& error) {
  constexpr int kTries = 50;
  PosixPlatform host("/");
  // Read once, so each try adds the same bytes.
  const Member member{fs::path(file).filename().string(), readHostFile(file)};
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // A name of its own each time, never written over: after an exchange that went back, a
    // file at the old name may be one that another program still reads.
    const fs::path beside = fs::path(bag).parent_path() / ("MAILER." + std::to_string(attempt));
    std::optional<FileIdentity> read;
    std::string bytes;
    {
      std::unique_ptr<File> in = host.open(bag, OpenMode::Read, ShareMode::DenyNone);
      if (in) {
        // Taken from the open file ahead of its bytes, so that replaceIfUnchanged later compares
        // against the very file they came from.
        read = in->identity();
        char buffer[64 * 1024];
        for (int64_t got; (got = in->read(buffer, sizeof buffer)) > 0;) {
          bytes.append(buffer, static_cast<size_t>(got));
        }
      }
    }
    if (!read) continue;  // gone for a moment: another program is putting a bag in its place
    {
      const JobDirectory job(newJob(error));
      if (job.path().empty()) return false;
      const fs::path copy = job.path() / fs::path(bag).filename();
      // The order matters: the bytes read become the copy, pack changes the copy, and only a
      // finished copy is written beside the bag.
      if (!writeHostFile(copy, bytes) ||
          !pack(kind, PackInto::ExistingBag, copy.string(), {member}, kHourAgo, error) ||
          !writeHostFile(beside, readHostFile(copy))) {
        // pack sets its own message, but writeHostFile sets none.
        if (error.empty()) error = "cannot write the copy of " + bag;
        std::error_code ignored;
        fs::remove(beside, ignored);
        return false;
      }
    }
    std::error_code ignored;
    switch (host.replaceIfUnchanged(beside.string(), bag, read)) {
      case ReplaceOutcome::Replaced:
        return true;
      case ReplaceOutcome::Changed:
        // This copy was built from a bag that is no longer current; putting it in place would lose
        // the other program's change.
        fs::remove(beside, ignored);
        break;
      case ReplaceOutcome::Failed:
        error = "cannot put the new " + fs::path(bag).filename().string() + " in place";
        fs::remove(beside, ignored);
        return false;
    }
  }
  // Reached after 50 tries, numbered 0 to 49, in which the bag could not be opened or had changed
  // before the exchange.
  error = "the bag kept changing under the mailer";
  return false;
}

}  // namespace zem::nodekit
