#include "output/log_trim.h"

#include <memory>
#include <vector>

#include "common/text.h"
#include "platform/replacement_file.h"
#include "platform/text_stream.h"

namespace zem {

namespace {

constexpr const char* kCutMarker = "ZEMTRACK";

enum class TrimState { Cutting, Seeking, Copying };

}  // namespace

void trimActivityLog(Platform& platform, const std::string& logPath, uint32_t maxLogBytes) {
  std::vector<DirEntry> found;
  if (!platform.findFiles(logPath, found) || found.empty()) return;
  const uint32_t logSize = found.front().fileSize;
  if (logSize <= maxLogBytes) return;

  std::unique_ptr<File> log =
      platform.open(logPath, OpenMode::Read, ShareMode::DenyWrite, FileRule::RegularFileNoLink);
  if (!log) return;
  ReplacementFile kept(platform, logPath, withLastThreeReplaced(logPath, "NEW"));
  if (!kept.create()) {
    log->close();
    return;
  }

  const uint32_t excess = logSize - maxLogBytes;
  uint32_t dropped = 0;
  TrimState state = TrimState::Cutting;
  bool readFailed = false;
  bool written = false;
  {
    TextReader reader(*log);
    TextWriter writer(kept.file());
    std::string piece;
    while (reader.readPiece(piece)) {
      switch (state) {
        case TrimState::Cutting:
          dropped += static_cast<uint32_t>(piece.size()) + 1;
          if (dropped >= excess) state = TrimState::Seeking;
          break;
        case TrimState::Seeking:
          if (piece.find(kCutMarker) == std::string::npos) break;
          state = TrimState::Copying;
          writer.write(piece);
          break;
        case TrimState::Copying:
          writer.write(piece);
          break;
      }
    }
    readFailed = reader.failed();
    written = writer.flush() && writer.ok();
  }
  log->close();

  // The old log stays unless a complete copy of its kept part is on disk: a cut copy, or
  // one that a full disk left short, must never take its place.
  if (!readFailed && written) kept.commit();
}

}  // namespace zem
