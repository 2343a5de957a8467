#include "output/log_trim.h"

#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/run_values.h"
#include "common/text.h"
#include "io/replacement_file.h"
#include "io/text_stream.h"
#include "output/format.h"

namespace zem {

namespace {

enum class TrimState { Cutting, Seeking, Copying };

// The longest date and time a run header shows behind " run on ": "21-12-97 at 12:05p".
constexpr size_t kMaxHeaderDateTime = 24;

// Where a run's block may begin. Only the program writes a line that begins with the run
// header's text, "%33s run on ": what a bag brings in never begins a line of the log (its
// text stands behind a name and " - ", its line ends are shown as stand-ins). A run that
// was killed in the middle of a line leaves the next run's header behind that line's
// text; such a header still counts, when the piece ends with it and the empty line that
// follows every header comes next.
class RunHeaderSeeker {
 public:
  RunHeaderSeeker() : headerStart_(formatText("%33s run on ", kProgramTitle)) {}

  bool beginsWithHeader(const std::string& piece) const {
    return piece.compare(0, headerStart_.size(), headerStart_) == 0;
  }

  bool endsWithHeader(const std::string& piece) const {
    if (piece.empty() || piece.back() != '\n') return false;
    const size_t at = piece.rfind(headerStart_);
    if (at == std::string::npos) return false;
    const std::string_view dateTime = std::string_view(piece).substr(
        at + headerStart_.size(), piece.size() - 1 - at - headerStart_.size());
    return !dateTime.empty() && dateTime.size() <= kMaxHeaderDateTime &&
           dateTime.find(" at ") != std::string_view::npos;
  }

 private:
  std::string headerStart_;
};

}  // namespace

bool trimActivityLog(FileSystem& files, const std::string& logPath, uint32_t maxLogBytes,
                     std::string* failure) {
  const auto failed = [failure](std::string reason) {
    if (failure != nullptr) *failure = std::move(reason);
    return false;
  };
  if (maxLogBytes == std::numeric_limits<uint32_t>::max()) return true;  // no size is larger
  std::vector<DirEntry> found;
  if (!files.findFiles(logPath, found)) {
    if (files.lastError() == IoError::NotFound) return true;
    return failed(describeIoError(files.lastError()));
  }
  const uint32_t logSize = found.front().fileSize;
  if (logSize <= maxLogBytes) return true;

  std::unique_ptr<File> log =
      files.open(logPath, OpenMode::Read, ShareMode::DenyWrite, FileRule::RegularFileNoLink);
  if (!log) {
    // Held by another copy of the program, which works on another node and owns it now.
    if (files.lastError() == IoError::SharingViolation) return true;
    return failed(describeIoError(files.lastError()));
  }
  ReplacementFile kept(files, logPath, withLastThreeReplaced(logPath, "NEW"));
  const auto cutFailed = [&] {
    const auto shown = [&files](const std::string& path) {
      return files.absoluteHostPath(path).value_or(path);
    };
    return failed(kept.failureReason(shown(kept.temporaryPath()), shown(logPath)));
  };
  if (!kept.create()) {
    log->close();
    return cutFailed();
  }

  const uint32_t excess = logSize - maxLogBytes;
  uint32_t dropped = 0;
  TrimState state = TrimState::Cutting;
  bool readFailed = false;
  bool written = false;
  {
    TextReader reader(*log);
    TextWriter writer(kept.file());
    const RunHeaderSeeker headers;
    std::string piece;
    std::string gluedHeader;  // a piece that ends with a header, until the next one shows
    bool atLineStart = true;
    while (reader.readPiece(piece)) {
      const bool pieceBeginsLine = atLineStart;
      atLineStart = piece.back() == '\n';
      switch (state) {
        case TrimState::Cutting:
          dropped += static_cast<uint32_t>(piece.size()) + 1;
          if (dropped >= excess) state = TrimState::Seeking;
          break;
        case TrimState::Seeking:
          if (!gluedHeader.empty() && piece == "\n") {
            state = TrimState::Copying;
            writer.write(gluedHeader);
            writer.write(piece);
            break;
          }
          gluedHeader.clear();
          if (pieceBeginsLine && headers.beginsWithHeader(piece)) {
            state = TrimState::Copying;
            writer.write(piece);
          } else if (headers.endsWithHeader(piece)) {
            gluedHeader = piece;
          }
          break;
        case TrimState::Copying:
          writer.write(piece);
          break;
      }
    }
    readFailed = reader.failed();
    written = writer.flush() && writer.ok();
  }
  const IoError readError = log->lastError();
  log->close();

  // The old log stays unless a complete copy of its kept part is on disk: a cut copy, or
  // one that a full disk left short, must never take its place. The copy goes with `kept`.
  if (readFailed) return failed(std::string("cannot read it: ") + describeIoError(readError));
  if (!written) {
    kept.failWrite(kept.file().lastError());
    return cutFailed();
  }
  return kept.commit() || cutFailed();
}

}  // namespace zem
