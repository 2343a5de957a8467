/*
 * Runs whole bags through a BagStream from one memory file to another and checks what it shows,
 * what it copies and how it says the text ended. A line ends at a lone CR, a CR LF pair is an LF
 * inside the line, and Ctrl-Z ends the text. The caller steps with nextLine and then passes the
 * line on, inserts others before it, or drops it by doing nothing; finishOutput must come before
 * the output is compared. A head, where there is one, is read by readHead before the first
 * nextLine, and is copied as it is read. textEnd is asked last, once the lines have been read
 * through.
 */
#include "qbag/bag_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bagkit/bagkit.h"
#include "support/memory_file.h"

namespace zem {
namespace {

using test::MemoryFile;

// Builds a string from byte values, zero and values above 7Fh included, which a plain literal
// would cut short or misread.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Comparing hex instead of raw strings makes a mismatch in control bytes readable.
std::string hex(std::string_view data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : data) {
    // Where char is signed, FFh would be -1 and its shifted value a negative index into digits;
    // the cast prevents that.
    auto b = static_cast<uint8_t>(c);
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// One bag's input and output in memory, as the rewrite cycle sets them up.
struct BagPipe {
  // With the defaults an input of up to 64 KiB is read without small splits; tests about
  // boundaries pass their own chunk and buffer.
  explicit BagPipe(std::string input, size_t readChunk = 1 << 20, size_t bufferSize = 64 * 1024)
      : in(std::move(input), readChunk), stream(in, &out, bufferSize) {}
  // Every message line up to the end of the text, each passed on as it came.
  std::vector<std::string> copyAll() {
    std::vector<std::string> lines;
    std::string_view line;
    while (stream.nextLine(line)) {
      // The view owns no bytes, so the line is copied before the stream moves on.
      lines.emplace_back(line);
      stream.passLine();
    }
    // Expected to succeed even after a failed read: only the writing side counts here.
    EXPECT_TRUE(stream.finishOutput());
    return lines;
  }
  // Both files must be declared before stream: members are built in this order and destroyed in
  // reverse, so the stream finds them ready and goes before they do.
  MemoryFile in;
  MemoryFile out;
  BagStream stream;
};

// lines is what nextLine shows, without CRs; copied is what the output holds after passing each of
// them, with CRs but with a CR LF pair reduced to its LF.
struct CopyCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  std::string copied;
};

// Only text up to the last line-ending CR counts. In "ab\r\r\n" the first CR ends "ab", the second
// forms an LF with the byte behind it, and that LF is a fragment without a CR, so it is dropped.
// In "ab\r\n\r" the pair comes first, so the line is "ab\n", ended by the last CR.
const std::vector<CopyCase>& copyCases() {
  static const std::vector<CopyCase> cases = {
      {"plain lines", "abc\rdef\r", {"abc", "def"}, "abc\rdef\r"},
      {"empty lines", "\r\r", {"", ""}, "\r\r"},
      {"CR LF is a LF inside the line", "abc\r\ndef\r", {"abc\ndef"}, "abc\ndef\r"},
      {"lone LF and control bytes are line bytes",
       bytes({'a', 0, 0x0A, 0xFF, 0x11, 0x0D}),
       {bytes({'a', 0, 0x0A, 0xFF, 0x11})},
       bytes({'a', 0, 0x0A, 0xFF, 0x11, 0x0D})},
      {"Ctrl-Z before any CR drops the line",
       "ab\x1A"
       "cd\r",
       {},
       ""},
      {"nothing behind Ctrl-Z is read",
       "ab\rcd\x1A"
       "ef\r",
       {"ab"},
       "ab\r"},
      {"last fragment without CR is dropped", "ab\rcd", {"ab"}, "ab\r"},
      {"CR CR LF: the pair after the line end is a dropped LF fragment",
       "ab\r\r\n",
       {"ab"},
       "ab\r"},
      {"CR LF CR", "ab\r\n\r", {"ab\n"}, "ab\n\r"},
      {"empty input", "", {}, ""},
      {"no CR at all", "abcdef", {}, ""},
      {"long line copied whole",
       std::string(100000, 'x') + "\r" + std::string(300, 'y') + "\r",
       {std::string(100000, 'x'), std::string(300, 'y')},
       std::string(100000, 'x') + "\r" + std::string(300, 'y') + "\r"},
  };
  return cases;
}

// A line as nextLine shows it: whole, or, when longer than 64 KiB, at least its first 64 KiB.
bool isViewOf(const std::string& view, const std::string& line) {
  constexpr size_t kShownWhole = 64 * 1024;
  if (line.size() <= kShownWhole) return view == line;
  // compare clips its range to the line, so a view longer than the line fails too.
  return view.size() >= kShownWhole && line.compare(0, view.size(), view) == 0;
}

TEST(BagStreamLines, LinesAndCopyFollowTheTextRules) {
  // Small read pieces and a small buffer put every CR and LF across a boundary.
  for (const CopyCase& c : copyCases()) {
    // Pairs of read chunk and buffer size: first everything at once, then down to single-byte
    // reads into a buffer of 2.
    for (auto [chunk, buffer] :
         {std::pair<size_t, size_t>{1 << 20, 64 * 1024}, {1, 2}, {3, 5}, {7, 4}}) {
      SCOPED_TRACE(std::string(c.name) + ", read chunk " + std::to_string(chunk) + ", buffer " +
                   std::to_string(buffer));
      BagPipe pipe(c.input, chunk, buffer);
      const std::vector<std::string> seen = pipe.copyAll();
      // Must stop here on a mismatch, since the loop below uses the index into seen for c.lines as
      // well.
      ASSERT_EQ(seen.size(), c.lines.size());
      for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(isViewOf(seen[i], c.lines[i])) << "line " << i << ": " << seen[i].size();
      }
      // This also covers lines whose view was shortened: the 100000 x's must arrive complete,
      // however little of them nextLine showed.
      EXPECT_EQ(hex(pipe.out.content()), hex(c.copied));
    }
  }
}

TEST(BagStreamLines, EndOfInputStaysEnded) {
  BagPipe pipe("ab\rcd");
  std::string_view line;
  ASSERT_TRUE(pipe.stream.nextLine(line));
  EXPECT_EQ(line, "ab");
  // "cd" has no CR, so it is never shown; each further call returns false and empties the view.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(pipe.stream.nextLine(line));
    EXPECT_TRUE(line.empty());
    EXPECT_TRUE(pipe.stream.atEnd());
  }
}

TEST(BagStreamLines, FailedReadEndsTheBag) {
  BagPipe pipe("ab\rcd\ref\r", 2);
  pipe.in.failReadsAt(4);  // "ab\rc" arrives, then the read fails
  // The "c" that arrived before the failure is a fragment like any other and is not shown.
  EXPECT_EQ(pipe.copyAll(), std::vector<std::string>{"ab"});
  EXPECT_TRUE(pipe.stream.failed());
  std::string_view line;
  EXPECT_FALSE(pipe.stream.nextLine(line));
  EXPECT_EQ(pipe.stream.textEnd(), TextEnd::ReadFailed);
}

TEST(BagStreamLines, CopiesWithoutASystemCallPerLine) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += "line " + std::to_string(i) + "\r";
  BagPipe pipe(input);
  EXPECT_EQ(pipe.copyAll().size(), 5000u);
  EXPECT_EQ(pipe.out.content(), input);
  // The 5000 lines come to 48890 bytes, less than the buffer of 64 KiB, so a few calls are enough
  // for all of them.
  EXPECT_LE(pipe.in.readCalls(), 3u);
  EXPECT_LE(pipe.out.writeCalls(), 2u);
}

// The lines passed before an inserted line stand before it, without any flush by the caller,
// whatever the buffer sizes; lines dropped leave no trace.
TEST(BagStreamLines, InsertedLinesLandBetweenThePassedOnes) {
  const std::string input = "one\rtwo\rdrop\rthree\rfour\rfive\r";
  // At 4 and 5 bytes the buffer is shorter than "three\r", so lines have to leave the buffer while
  // insertions are still to come.
  for (size_t buffer : {4, 5, 16, 64 * 1024}) {
    SCOPED_TRACE(buffer);
    BagPipe pipe(input, 3, buffer);
    std::string_view line;
    while (pipe.stream.nextLine(line)) {
      // A line neither passed nor preceded by an insertion just vanishes: moving on to the next
      // one drops it.
      if (line == "drop") continue;
      if (line == "three" || line == "five")
        pipe.stream.insertLine("[new " + std::string(line) + "]");
      pipe.stream.passLine();
    }
    // Once nextLine has returned false there is no current line, so an inserted line lands at the
    // end of the output.
    pipe.stream.insertLine("[last]");
    ASSERT_TRUE(pipe.stream.finishOutput());
    EXPECT_EQ(pipe.out.content(), "one\rtwo\r[new three]\rthree\rfour\r[new five]\rfive\r[last]\r");
  }
}

TEST(BagStreamLines, PassLinesUntilStopsAtTheLinesToLookAt) {
  const LineStops stops("\x13", ' ', "");
  // The first three lines are copied without being shown, and the line starting with 13h is the
  // one nextLine stops at.
  BagPipe pipe("a\rb\rc\r\x13 end\rd\r", 1 << 20, 64 * 1024);
  pipe.stream.passLinesUntil(stops);
  std::string_view line;
  ASSERT_TRUE(pipe.stream.nextLine(line));
  EXPECT_EQ(line, "\x13 end");
  // Inserted after nextLine but before passLine, so it goes between "c" and the line just shown.
  pipe.stream.insertLine("[here]");
  pipe.stream.passLine();
  // The last line of the text may be left to be read as well.
  pipe.stream.passLinesUntil(stops);
  while (pipe.stream.nextLine(line)) pipe.stream.passLine();
  ASSERT_TRUE(pipe.stream.finishOutput());
  EXPECT_EQ(pipe.out.content(), "a\rb\rc\r[here]\r\x13 end\rd\r");
}

TEST(BagStreamLines, WithoutAnOutputNothingIsWritten) {
  MemoryFile in("head\rline\r");
  // A null output makes a stream that only reads: passing and inserting write nothing, and the
  // output still counts as good.
  BagStream stream(in, nullptr);
  std::string_view line;
  ASSERT_TRUE(stream.nextLine(line));
  stream.passLine();
  stream.insertLine("new");
  // Without an output this does not carry the reading forward past "line", which the following
  // nextLine still returns.
  stream.passLinesUntil(LineStops("\x13", ' ', ""));
  ASSERT_TRUE(stream.nextLine(line));
  EXPECT_EQ(line, "line");
  EXPECT_FALSE(stream.nextLine(line));
  EXPECT_TRUE(stream.outputOk());
  EXPECT_TRUE(stream.finishOutput());
  EXPECT_EQ(stream.textEnd(), TextEnd::Whole);
}

TEST(BagStreamLines, AFailedWriteStopsTheOutput) {
  std::string input;
  for (int i = 0; i < 100; ++i) input += "line " + std::to_string(i) + "\r";
  MemoryFile in(input);
  MemoryFile out;
  // The lines come to 790 bytes, so the failure at 40 hits early, with a buffer of 16 after a few
  // writes.
  out.failWritesAt(40);
  BagStream stream(in, &out, 16);
  std::string_view line;
  while (stream.nextLine(line)) stream.passLine();
  // The reading loop above still runs to the end of the input; a failed write shows only in
  // outputOk and finishOutput.
  EXPECT_FALSE(stream.outputOk());
  EXPECT_FALSE(stream.finishOutput());
  EXPECT_LE(out.content().size(), 40u);
}

// ---------------------------------------------------------------------------------------
// The head: both lines copied as read, then decoded with their CR behind them.

TEST(BagStreamHead, KitBagsComeBackExactly) {
  // Several keys hold 0Dh, 0Ah, 1Ah or 10h, which cannot stand raw in a head line, so the kit has
  // to escape them and readHead has to undo it.
  const std::vector<QBagKey> keys = {{0x5A, 0xA5}, {0x00, 0x00}, {0x0D, 0x1A}, {0x10, 0xF0},
                                     {0xED, 0x10}, {0x0A, 0x0D}, {0xFF, 0x20}};
  const std::vector<std::string> texts = {"034/012: VUVE 001/002", "", "1/1",
                                          std::string("\x01\x0D\x0A\x1A\x10\xF0\xED\xF4", 8)};
  const std::string message =
      bagkit::buildMessage({"From: somebody", {" QRoute: 1/2m3 4/5"}, "body", {"text"}, "end"});
  for (const QBagKey& key : keys) {
    for (const std::string& text : texts) {
      // 258 is 0102h, which tells the high byte from the low one. The hex values put CR, LF,
      // Ctrl-Z and the escape byte into the number itself.
      for (uint16_t number : {0, 1, 258, 0x0D0A, 0x1A10, 0xF0ED, 65535}) {
        SCOPED_TRACE(hex(std::string(key.begin(), key.end())) + " / " + hex(text) + " / " +
                     std::to_string(number));
        const std::string input = bagkit::buildBag(key, text, number, {message, message});
        // Reads of 3 bytes into a buffer of 4 spread the head lines over many refills.
        BagPipe pipe(input, 3, 4);
        BagHead head;
        ASSERT_TRUE(pipe.stream.readHead(head));
        EXPECT_EQ(head.key, key);
        EXPECT_EQ(hex(head.headerText), hex(text));
        EXPECT_TRUE(head.hasNumberLine);
        EXPECT_EQ(head.firstMessageNumber, number);
        pipe.copyAll();
        // readHead has already put both head lines into the output; copyAll adds the message lines
        // behind them.
        EXPECT_EQ(hex(pipe.out.content()), hex(input));  // copied byte for byte
      }
    }
  }
}

// key, text, hasNumberLine and number count only when good is true; copied is compared for bad
// heads too.
struct HeadCase {
  const char* name;
  std::string input;
  bool good;
  QBagKey key;
  std::string text;
  bool hasNumberLine;
  uint16_t number;
  std::string copied;  // what the output holds after readHead
};

TEST(BagStreamHead, TheCrEndingAHeadLineIsTheOperandOfAnEscapeInItsLastPlace) {
  // The first number byte is XORed with key byte 1, the second with key byte 0. In the first case
  // 30h ^ EDh = DDh and 31h ^ 41h = 70h, giving DD70h. For the escape alone, EDh ^ 42h = AFh and
  // the missing second byte counts as 0, giving AF00h. A header line that has its CR is copied
  // even when it does not decode, as "A\r" is; a fragment is not.
  const std::vector<HeadCase> cases = {
      // The header line 41h 10h: the escape takes the CR, 0Dh - 20h = EDh.
      {"escape at the end of the header line",
       bytes({0x41, 0x10, 0x0D, 0x30, 0x31, 0x0D}),
       true,
       {0x41, 0xED},
       "",
       true,
       (0x30 ^ 0xED) * 256 + (0x31 ^ 0x41),
       bytes({0x41, 0x10, 0x0D, 0x30, 0x31, 0x0D})},
      // A number line of one byte: its CR is its second byte.
      {"number line of one byte",
       bytes({'A', 'B', 0x0D, 0x30, 0x0D}),
       true,
       {'A', 'B'},
       "",
       true,
       (0x30 ^ 'B') * 256 + (0x0D ^ 'A'),
       bytes({'A', 'B', 0x0D, 0x30, 0x0D})},
      {"number line an escape alone",
       bytes({'A', 'B', 0x0D, 0x10, 0x0D}),
       true,
       {'A', 'B'},
       "",
       true,
       (0xED ^ 'B') * 256,
       bytes({'A', 'B', 0x0D, 0x10, 0x0D})},
      {"text ends behind the header line", "AB\r", true, {'A', 'B'}, "", false, 0, "AB\r"},
      {"a fragment is no number line", "AB\r01", true, {'A', 'B'}, "", false, 0, "AB\r"},
      {"no input", "", false, {}, "", false, 0, ""},
      {"no CR at all", "no line end", false, {}, "", false, 0, ""},
      {"empty header line", "\rAB\r", false, {}, "", false, 0, "\r"},
      {"header line of one byte", "A\rAB\r", false, {}, "", false, 0, "A\r"},
      {"Ctrl-Z before the CR", "AB\x1A\r", false, {}, "", false, 0, ""},
  };
  for (const HeadCase& c : cases) {
    for (size_t buffer : {2, 3, 64 * 1024}) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
      BagPipe pipe(c.input, 1, buffer);
      BagHead head;
      ASSERT_EQ(pipe.stream.readHead(head), c.good);
      ASSERT_TRUE(pipe.stream.finishOutput());
      EXPECT_EQ(hex(pipe.out.content()), hex(c.copied));
      // A bad header is no read failure, so failed() stays false for each of these cases.
      EXPECT_FALSE(pipe.stream.failed());
      if (!c.good) continue;
      EXPECT_EQ(head.key, c.key);
      EXPECT_EQ(hex(head.headerText), hex(c.text));
      EXPECT_EQ(head.hasNumberLine, c.hasNumberLine);
      EXPECT_EQ(head.firstMessageNumber, c.number);
    }
  }
}

// Head lines longer than the stream's view of a line, and than its buffer: read in pieces,
// copied whole, decoded as if held at once.
TEST(BagStreamHead, LongHeadLinesAreCopiedWholeAndDecodedFromTheirEnds) {
  // The key's second byte is the escape byte itself, so the header line ends in an escaped key
  // byte.
  const QBagKey key = {0x5A, 0x10};
  const std::string text = "034/012: VUVE 001/002 " + std::string(200000, 'T');
  const std::string header = bagkit::encodeBagHeaderLine(key, text);
  // A number line of escapes: its first two decoded bytes are F0h F0h; it ends with a CR LF
  // pair inside it and an escape taking its CR.
  const std::string numberLine = std::string(150000, '\x10') + "\r\n" + "\x10\r";
  const std::string message = "first\r\x13 end\r";
  // From a buffer far smaller than either head line to one that holds the entire input.
  for (size_t buffer : {7, 64 * 1024, 1 << 20}) {
    SCOPED_TRACE(buffer);
    BagPipe pipe(header + numberLine + message, 4096, buffer);
    BagHead head;
    ASSERT_TRUE(pipe.stream.readHead(head));
    EXPECT_EQ(head.key, key);
    EXPECT_EQ(head.headerText, text.substr(0, 256));  // the first 256 bytes of the text kept
    EXPECT_TRUE(head.hasNumberLine);
    // F0h ^ 10h = E0h and F0h ^ 5Ah = AAh, so the number is E0AAh, whatever stands behind these
    // two bytes.
    EXPECT_EQ(head.firstMessageNumber, ((0xF0 ^ 0x10) << 8) | (0xF0 ^ 0x5A));
    // The reading goes on exactly behind the number line's CR; a piece of it left over would show
    // up here as an extra line.
    EXPECT_EQ(pipe.copyAll(), (std::vector<std::string>{"first", "\x13 end"}));
    // Copied as read: the pair inside the number line reads as its LF.
    EXPECT_EQ(pipe.out.content(), header + std::string(150000, '\x10') + "\n\x10\r" + message);
    EXPECT_EQ(pipe.stream.textEnd(), TextEnd::Whole);
  }
}

TEST(BagStreamHead, ALongHeaderLineWithoutCrIsNoHeader) {
  for (size_t buffer : {7, 64 * 1024}) {
    BagPipe pipe("034/012 " + std::string(300000, 'x'), 4096, buffer);
    BagHead head;
    EXPECT_FALSE(pipe.stream.readHead(head));
    EXPECT_FALSE(pipe.stream.failed());
  }
}

// readHead returns false for both a bad header and a failed read, so a caller has to ask failed()
// to tell them apart.
TEST(BagStreamHead, AFailedReadIsToldApartFromABadHeader) {
  BagPipe pipe("0123456789\r", 4);
  pipe.in.failReadsAt(4);
  BagHead head;
  EXPECT_FALSE(pipe.stream.readHead(head));
  EXPECT_TRUE(pipe.stream.failed());
}

// ---------------------------------------------------------------------------------------
// How the text ended.

TEST(BagStreamEnd, TellsWhatACopyWouldLeaveOut) {
  // Longer than two of the buffers below, so looking through the padding takes several refills.
  const std::string padding(300, '\x1A');
  // Ctrl-Z bytes alone behind the last CR are padding and leave the text whole. Any other byte
  // behind the first Ctrl-Z counts, a CR included. A last line without CR is reported even when
  // padding follows it.
  const struct {
    std::string input;
    TextEnd end;
  } cases[] = {
      {"", TextEnd::Whole},
      {"a\rb\r", TextEnd::Whole},
      {"a\r\x1A", TextEnd::Whole},
      {"a\r" + padding, TextEnd::Whole},
      {"a\rb", TextEnd::LineWithoutCr},
      {"a\r\n", TextEnd::LineWithoutCr},  // the pair is no line end
      {"a\rb" + padding, TextEnd::LineWithoutCr},
      {"a\r\x1A x", TextEnd::BytesBehindCtrlZ},
      {"a\r" + padding + "x", TextEnd::BytesBehindCtrlZ},
      {"a\r" + padding + "\r", TextEnd::BytesBehindCtrlZ},
  };
  for (const auto& c : cases) {
    for (size_t buffer : {2, 16, 64 * 1024}) {
      SCOPED_TRACE(hex(c.input) + ", buffer " + std::to_string(buffer));
      BagPipe pipe(c.input, 7, buffer);
      // The text has to be read through first; textEnd then judges what lies behind it.
      pipe.copyAll();
      EXPECT_EQ(pipe.stream.textEnd(), c.end);
    }
  }
}

TEST(BagStreamEnd, AFailedReadBehindTheCtrlZIsNoPadding) {
  BagPipe pipe("a\r\x1A" + std::string(100, '\x1A'), 16, 16);
  // The Ctrl-Z stands at offset 2, within the first read of 16, so the lines end without touching
  // offset 40. Only textEnd, reading on behind the Ctrl-Z, meets the failure, which is why
  // failed() is still false before it.
  pipe.in.failReadsAt(40);
  pipe.copyAll();
  EXPECT_FALSE(pipe.stream.failed());
  EXPECT_EQ(pipe.stream.textEnd(), TextEnd::ReadFailed);
}

}  // namespace
}  // namespace zem
