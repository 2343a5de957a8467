#include "qbag/cycle.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "output/alerts.h"
#include "output/emit.h"
#include "output/format.h"
#include "platform/platform.h"
#include "platform/program_runner.h"
#include "qbag/bag_stream.h"
#include "qbag/tracer.h"
#include "route/address.h"

namespace zem {

namespace {

enum class CopyStatus { Complete, BadBag, ReadFailed, WriteFailed };

// The header text shown after " - ": what the 256-byte line of the console and the log holds
// besides those three bytes and a terminator.
constexpr size_t kShownHeaderLength = 252;

// The squeezer's output is not the program's: it goes to the null device.
ProgramResult runSqueezer(const QBagCycleContext& ctx, const std::vector<std::string>& args) {
  return runSilenced(ctx.run.platform, ctx.run.programs, kSqueezerName, args);
}

// Neither temporary file outlives the cycle, whichever way it ends. ZEMOUT.TMP is removed
// only once this cycle has created it: a file that could not be created may be another
// program's.
class TemporaryFiles {
 public:
  explicit TemporaryFiles(FileSystem& files) : files_(files) {}
  ~TemporaryFiles() {
    if (outputCreated_) files_.remove(kCycleOutputName);
    files_.remove(kCycleInputName);  // gone already after the bag took its place
  }
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;

  void outputCreated() { outputCreated_ = true; }

 private:
  FileSystem& files_;
  bool outputCreated_ = false;
};

// The route lines staged for the history count only once the rewrite is in the bag's place;
// on every other way out the bag keeps its old lines, and the staged ones go.
class StagedRoutes {
 public:
  explicit StagedRoutes(QBagRoutes* routes) : routes_(routes) {
    if (routes_ != nullptr) routes_->routes.clear();
  }
  ~StagedRoutes() {
    if (routes_ != nullptr && !kept_) routes_->routes.clear();
  }
  StagedRoutes(const StagedRoutes&) = delete;
  StagedRoutes& operator=(const StagedRoutes&) = delete;

  void keep() { kept_ = true; }

 private:
  QBagRoutes* routes_;
  bool kept_ = false;
};

void countBag(RunStatistics& statistics, const QBagState& bag) {
  increment(bag.qbagEncrypted ? statistics.encryptedQBags : statistics.processedQBags);
}

// The two head lines and every message, through the bag's stream. Stops early once the
// output has failed: nothing written after that could take the bag's place.
CopyStatus copyBag(const QBagCycleContext& ctx, BagStream& stream, QBagState& bag, uint16_t level) {
  BagHead head;
  if (!stream.readHead(head)) {
    if (stream.failed()) return CopyStatus::ReadFailed;
    // No later run reads it otherwise: it is left as it is, for good.
    ctx.run.alerts.warning(" - ", "Bad bag!");
    return CopyStatus::BadBag;
  }
  ctx.run.output.emitLine(" - " + shownHeaderText(head.headerText));
  bag.qbagHeaderAddress = parseNetAddress(head.headerText);
  if (bag.routes != nullptr) bag.routes->headerText = head.headerText;

  uint16_t messageNumber = head.firstMessageNumber;
  const RouteStamp stamp{ctx.run.values.ownAddress, ctx.gbagAddress, ctx.run.values.runHour,
                         ctx.run.values.todayAbbrev};
  while (!stream.atEnd() && stream.outputOk()) {
    traceMessage(stream, bag, messageNumber, level, stamp, ctx.run.statistics, ctx.run.output);
  }
  if (stream.failed()) return CopyStatus::ReadFailed;
  if (!stream.finishOutput()) return CopyStatus::WriteFailed;
  return CopyStatus::Complete;
}

// The size of ZEMIN.TMP as the directory search gives it; nullopt when it is not there. A
// squeeze that reports success is trusted only when it left a result: an empty or missing
// ZEMIN.TMP must not take the place of a bag (the rewrite always holds at least the bag
// header line). After an unsqueeze an empty one is a failure; a missing one is for the
// open to tell.
std::optional<uint32_t> cycleInputSize(FileSystem& files) {
  std::vector<DirEntry> found;
  if (!files.findFiles(kCycleInputName, found) || found.empty()) return std::nullopt;
  return found[0].fileSize;
}

// Unsqueezes the bag into ZEMIN.TMP. A Q bag holds at least its header line: an unsqueezer
// that says it did its work and left nothing (a full disk, say) has failed, and the bag is
// tried again next run rather than taken for bad for good.
bool unsqueeze(const QBagCycleContext& ctx, const std::string& bagName) {
  const ProgramResult unsqueezed = runSqueezer(ctx, {"U", bagName, kCycleInputName});
  if (unsqueezed.succeeded() && cycleInputSize(ctx.run.platform) != 0u) return true;
  ctx.run.alerts.error("\n", formatText("Error executing %s", kSqueezerName));
  return false;
}

// What the rewrite of ZEMIN.TMP into ZEMOUT.TMP came to.
struct Rewrite {
  CopyStatus status = CopyStatus::Complete;
  IoError writeError = IoError::None;  // for WriteFailed
  TextEnd textEnd = TextEnd::Whole;    // for Complete
};

// Opens both temporaries, copies the bag through the tracer and closes both; nullopt, said,
// when one of them cannot be opened.
std::optional<Rewrite> rewriteBag(const QBagCycleContext& ctx, QBagState& bag, uint16_t level,
                                  TemporaryFiles& temporaries) {
  FileSystem& files = ctx.run.platform;
  std::unique_ptr<File> inputFile =
      files.open(kCycleInputName, OpenMode::Read, ShareMode::DenyNone);
  if (!inputFile) {
    ctx.run.alerts.error("", "Can't open temporary input file");
    return std::nullopt;
  }
  // A new file, never one reached through a link: whatever another program left or put
  // under the name is removed first, not written into.
  std::unique_ptr<File> outputFile =
      files.open(kCycleOutputName, OpenMode::CreateNew, ShareMode::DenyWrite);
  if (!outputFile) {
    ctx.run.alerts.error("\n", "Can't create temporary output file");
    return std::nullopt;
  }
  temporaries.outputCreated();

  Rewrite rewrite;
  {
    BagStream stream(*inputFile, outputFile.get(), kCycleBufferSize);
    rewrite.status = copyBag(ctx, stream, bag, level);
    if (rewrite.status == CopyStatus::WriteFailed) rewrite.writeError = outputFile->lastError();
    if (rewrite.status == CopyStatus::Complete) rewrite.textEnd = stream.textEnd();
  }
  inputFile->close();
  inputFile.reset();
  // The squeezer must be able to read ZEMOUT.TMP, and a close can still fail on a full disk.
  if (!outputFile->close() && rewrite.status == CopyStatus::Complete) {
    rewrite.status = CopyStatus::WriteFailed;
    rewrite.writeError = outputFile->lastError();
  }
  return rewrite;
}

// Whether the cycle ends before the squeeze, and finished (true) or for the next run (false);
// nullopt when the rewrite is to take the bag's place. Says why it ends.
std::optional<bool> endBeforeSqueeze(const QBagCycleContext& ctx, const Rewrite& rewrite) {
  switch (rewrite.status) {
    case CopyStatus::BadBag:
      return true;
    case CopyStatus::ReadFailed:
      ctx.run.alerts.error(
          "", formatText("Error reading temporary input file \"%s\"", kCycleInputName));
      return false;
    case CopyStatus::WriteFailed:
      ctx.run.alerts.error("", formatText("Error writing temporary output file \"%s\": %s",
                                          kCycleOutputName, describeIoError(rewrite.writeError)));
      return false;
    case CopyStatus::Complete:
      break;
  }
  // A bag whose rewrite would lose bytes stays as it is, for good: no later run reads it
  // differently.
  switch (rewrite.textEnd) {
    case TextEnd::Whole:
      return std::nullopt;
    case TextEnd::ReadFailed:
      ctx.run.alerts.error(
          "", formatText("Error reading temporary input file \"%s\"", kCycleInputName));
      return false;
    case TextEnd::BytesBehindCtrlZ:
    case TextEnd::LineWithoutCr:
      break;
  }
  // The line that shows the header is still open unless a route or "Encrypted!" ended it.
  const char* const lead = ctx.run.output.atLineStart() ? "" : " - ";
  ctx.run.alerts.warning(
      lead, formatText("Bad bag: %s would be lost", rewrite.textEnd == TextEnd::BytesBehindCtrlZ
                                                        ? "text behind its Ctrl-Z"
                                                        : "its last line, which has no CR,"));
  return true;
}

// Squeezes ZEMOUT.TMP into ZEMIN.TMP and puts that in the bag's place; false, said, when the
// bag stays as it was.
bool squeezeIntoPlace(const QBagCycleContext& ctx, const std::string& bagName) {
  FileSystem& files = ctx.run.platform;
  // The unsqueezed copy goes first, so that a squeeze that writes nothing is seen as such
  // instead of putting the unsqueezed bytes in the bag's place; while it is there, no squeeze
  // may run.
  if (!files.remove(kCycleInputName) && files.lastError() != IoError::NotFound) {
    ctx.run.alerts.error(ctx.run.output.atLineStart() ? "" : "\n",
                         formatText("Error removing \"%s\": %s", kCycleInputName,
                                    describeIoError(files.lastError())));
    return false;
  }
  const ProgramResult squeezed = runSqueezer(ctx, {"S", kCycleOutputName, kCycleInputName});
  if (!squeezed.succeeded() || cycleInputSize(files).value_or(0) == 0) {
    ctx.run.alerts.error("", formatText("Error executing %s", kSqueezerName));
    return false;
  }
  // One rename: a crash or a failure leaves either the old bag or the new one.
  if (files.rename(kCycleInputName, bagName)) return true;
  ctx.run.alerts.error(
      "", formatText("Error renaming \"%s\" to \"%s\"", kCycleInputName, bagName.c_str()));
  return false;
}

}  // namespace

std::string shownHeaderText(std::string_view headerText) {
  return visibleText(headerText, kShownHeaderLength);
}

bool processQBag(const QBagCycleContext& ctx, const std::string& bagName, uint16_t level) {
  QBagState bag;
  StagedRoutes staged(ctx.history);
  bag.routes = ctx.history;
  TemporaryFiles temporaries(ctx.run.platform);

  if (!unsqueeze(ctx, bagName)) return false;
  const std::optional<Rewrite> rewrite = rewriteBag(ctx, bag, level, temporaries);
  if (!rewrite) return false;
  // From here on the bag counts, whatever becomes of it.
  bool finished = false;
  if (const std::optional<bool> ended = endBeforeSqueeze(ctx, *rewrite)) {
    finished = *ended;
  } else {
    finished = squeezeIntoPlace(ctx, bagName);
    if (finished) staged.keep();
  }
  countBag(ctx.run.statistics, bag);
  return finished;
}

}  // namespace zem
