// Bags whose lines are far longer than the memory the rewrite may take: a header line, a
// message line, a route line and a last line without CR, each of 256 MB, go through the bag
// stream and the message tracer in a child limited to 32 MB more address space than it
// starts with. Input and output are made and checked on the fly, never held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "output/emit.h"
#include "posix/posix_platform.h"
#include "qbag/bag_stream.h"
#include "qbag/tracer.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zem {
namespace {

constexpr uint64_t kLong = 256u << 20;
constexpr uint64_t kMemoryAllowed = 32u << 20;

// A text made of pieces, each some bytes repeated a number of times.
struct Piece {
  std::string bytes;
  uint64_t times = 1;
};

class PieceReader {
 public:
  explicit PieceReader(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}
  // Up to `size` of the next bytes; 0 at the end.
  size_t next(char* out, size_t size) {
    size_t given = 0;
    while (given < size && index_ < pieces_.size()) {
      const Piece& piece = pieces_[index_];
      if (piece.bytes.empty() || repeat_ == piece.times) {
        ++index_;
        repeat_ = offset_ = 0;
        continue;
      }
      if (piece.bytes.size() == 1) {
        const uint64_t take = std::min<uint64_t>(size - given, piece.times - repeat_);
        std::memset(out + given, piece.bytes[0], static_cast<size_t>(take));
        given += static_cast<size_t>(take);
        repeat_ += take;
        continue;
      }
      const size_t take = std::min(size - given, piece.bytes.size() - offset_);
      std::memcpy(out + given, piece.bytes.data() + offset_, take);
      given += take;
      offset_ += take;
      if (offset_ == piece.bytes.size()) {
        offset_ = 0;
        ++repeat_;
      }
    }
    return given;
  }

 private:
  std::vector<Piece> pieces_;
  size_t index_ = 0;
  uint64_t repeat_ = 0;
  size_t offset_ = 0;
};

// The input: the pieces, read as a file.
class GeneratedFile : public File {
 public:
  explicit GeneratedFile(std::vector<Piece> pieces) : reader_(std::move(pieces)) {}
  int64_t read(void* data, size_t size) override {
    return static_cast<int64_t>(reader_.next(static_cast<char*>(data), size));
  }
  bool write(const void*, size_t) override { return false; }
  bool seek(uint64_t) override { return false; }
  int64_t size() override { return -1; }
  bool close() override { return true; }
  IoError lastError() const override { return IoError::None; }

 private:
  PieceReader reader_;
};

// The output: every byte written is held against the expected pieces as it comes.
class CheckingFile : public File {
 public:
  explicit CheckingFile(std::vector<Piece> expected) : expected_(std::move(expected)) {}
  int64_t read(void*, size_t) override { return -1; }
  bool write(const void* data, size_t size) override {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const size_t chunk = std::min(size, sizeof want_);
      if (expected_.next(want_, chunk) != chunk || std::memcmp(want_, bytes, chunk) != 0) {
        if (firstDifference_ < 0) firstDifference_ = static_cast<int64_t>(written_);
      }
      written_ += chunk;
      bytes += chunk;
      size -= chunk;
    }
    return true;
  }
  bool seek(uint64_t) override { return false; }
  int64_t size() override { return static_cast<int64_t>(written_); }
  bool close() override { return true; }
  IoError lastError() const override { return IoError::None; }

  // Whether the bytes written are the expected ones, all of them and no more.
  bool matches() {
    char extra;
    return firstDifference_ < 0 && expected_.next(&extra, 1) == 0;
  }
  uint64_t written() const { return written_; }

 private:
  PieceReader expected_;
  char want_[64 * 1024];
  uint64_t written_ = 0;
  int64_t firstDifference_ = -1;
};

TEST(LongLines, TheRewriteOfLinesOfAnyLengthTakesBoundedMemory) {
  if (!test::memoryLimitsApply()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  // Key 0, 0: the header text stands as it is, its key bytes escaped.
  const std::string headerStart = "034/012: VUVE 001/002 ";
  const std::string key = "\x10\x20\x10\x20";
  const std::string head =
      "\x10\x20"
      "F\r";  // the number line of 70 (00h 46h)
  const std::string routeStart = " QRoute: 100/1m14 100/2" + std::string(5000, ' ');
  const std::vector<Piece> input = {
      {headerStart},
      {"T", kLong},
      {key + "\r" + head},
      {"From: big\r"},
      {"x", kLong},
      {"\r"},
      // Kept of the route text: its first 4,096 bytes, which end in the spaces; 9/9 is lost.
      {routeStart},
      {"z", kLong},
      {" 9/9\r"},
      {"\x11"
       "AREA\r"
       "text\r"
       "\x13"
       "end\r"},
      {"From: last\r"},
      {"y", kLong}};
  const std::vector<Piece> expected = {
      {headerStart},
      {"T", kLong},
      {key + "\r" + head},
      {"From: big\r"},
      {"x", kLong},
      {"\r"},
      {" QRoute: 100/1m14 100/2tu9 100/3\r"},
      {"\x11"
       "AREA\r"
       "text\r"
       "\x13"
       "end\r"},
      // The last line is passed on as far as it goes; the text's end then keeps the bag.
      {"From: last\r"},
      {"y", kLong}};

  const int status = test::exitStatusUnderMemoryLimit(kMemoryAllowed, [&]() {
    TempDir dir;
    PosixPlatform posix(dir.path());
    TestPlatform console(posix);
    Output output(console);
    output.loadCountrySettings();
    RunStatistics stats;
    GeneratedFile in(input);
    CheckingFile out(expected);
    BagStream stream(in, &out, 256 * 1024);
    BagHead head;
    if (!stream.readHead(head)) return 1;
    if (head.headerText != (headerStart + std::string(256, 'T')).substr(0, 256)) return 2;
    if (head.firstMessageNumber != 70) return 3;
    QBagState bag;
    bag.qbagHeaderAddress = composeNetAddress(100, 2);
    uint16_t number = head.firstMessageNumber;
    const RouteStamp stamp{composeNetAddress(100, 2), composeNetAddress(100, 3), 9, "tu"};
    while (!stream.atEnd() && stream.outputOk()) {
      traceMessage(stream, bag, number, 1, stamp, stats, output);
    }
    if (!stream.finishOutput() || stream.failed()) return 4;
    if (stream.textEnd() != TextEnd::LineWithoutCr) return 5;
    if (!out.matches()) return 6;
    if (stats.countOf(RouteOutcome::Updated) != 1 || stats.messagesProcessed != 2) return 7;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zem
