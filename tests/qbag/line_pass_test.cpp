// The Q bag's line reader: lines as views (readCrLineView), lines passed through (passLine)
// and runs of lines passed without being looked at (passLinesUntil). Each is held against
// TextReader::readUntil('\r'), the plain reader, on the same input under every split of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/text_stream.h"
#include "qbag/bag_lines.h"
#include "support/memory_file.h"

namespace zem {
namespace {

using test::MemoryFile;

constexpr size_t kWhole = static_cast<size_t>(-1);
const std::vector<size_t> kBufferSizes = {2, 3, 5, 64, 65, 131, 64 * 1024};
const std::vector<size_t> kChunks = {1, 7, kWhole};

std::string visible(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "<CR>";
    } else if (c == '\n') {
      out += "<LF>";
    } else if (b < 0x20) {
      out += "<" + std::to_string(b) + ">";
    } else {
      out += c;
    }
  }
  return out;
}

// What the plain reader makes of the input: its lines, and their copy with CRs.
struct Reference {
  std::vector<std::string> lines;
  std::string copy;
};

Reference referenceOf(const std::string& input) {
  MemoryFile file(input);
  TextReader reader(file);
  Reference ref;
  std::string line;
  while (reader.readUntil('\r', line) == TextReader::LineEnd::Found) {
    ref.lines.push_back(line);
    ref.copy += line + '\r';
  }
  return ref;
}

// The stops of the route tracer: the body start 11h, the message end 13h, " Q" and " q".
const LineStops& tracerStops() {
  static const LineStops stops("\x11\x13", ' ', "Qq");
  return stops;
}

// A line of one byte is followed by its CR, which is then its second byte in the text.
bool isStop(const std::string& line, const LineStops& stops) {
  static const char cr = '\r';
  return !line.empty() && stops.stopsAt(line[0], line.size() > 1 ? &line[1] : &cr);
}

// Inputs that put line ends, pairs, stops and the end of the text at every kind of place.
const std::vector<std::string>& handInputs() {
  static const std::vector<std::string> inputs = {
      "",
      "\r",
      "\r\r\r",
      "one\rtwo\rthree\r",
      "no end",
      "a\rfragment",
      "a\r\nb\rc\r",  // a pair inside a line
      "a\r\r\nb\r",   // a CR, then a pair
      "a\r\n",        // a pair at the very end: no line
      "x\r\x11 body\r text\r\x13"
      "end\r",
      " Quoted\r q\r Qx\r  Q\r Q",  // route-like lines, the last one without its CR
      "plain\r \r \rQ\r",           // a space line whose second byte is a CR
      "a\r\x1a\x11\r",              // Ctrl-Z ends the text before the stop
      "ab\rcd\x1a",
      std::string("\0\r\0\x11\r", 5),
  };
  return inputs;
}

// Random texts over the bytes that matter, each from a fixed seed.
std::string randomInput(uint32_t seed, size_t size) {
  static const char alphabet[] = {'\r', '\r', '\r', '\n', 0x11, 0x13, ' ', ' ',
                                  'Q',  'q',  'a',  'b',  'c',  'd',  'e', '\r'};
  std::string text;
  uint32_t state = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    text += alphabet[(state >> 16) % sizeof alphabet];
  }
  return text;
}

std::vector<std::string> allInputs() {
  std::vector<std::string> inputs = handInputs();
  for (uint32_t seed = 1; seed <= 40; ++seed) inputs.push_back(randomInput(seed, 50 + seed * 37));
  // Long plain stretches, so that whole 64-byte blocks and buffers pass at once.
  std::string lines;
  for (int i = 0; i < 300; ++i) {
    lines += std::string(static_cast<size_t>(i % 90), 'x') + '\r';
    if (i % 41 == 0) lines += " Quote\r";
    if (i % 67 == 0) lines += "pair\r\nin a line\r";
  }
  inputs.push_back(lines);
  return inputs;
}

TEST(ReadCrLineView, GivesThePlainReadersLines) {
  for (const std::string& input : allInputs()) {
    const Reference ref = referenceOf(input);
    for (size_t bufferSize : kBufferSizes) {
      for (size_t chunk : kChunks) {
        SCOPED_TRACE(visible(input) + " buffer " + std::to_string(bufferSize) + " chunk " +
                     std::to_string(chunk));
        MemoryFile file(input, chunk);
        BagLineReader reader(file, bufferSize);
        std::vector<std::string> lines;
        std::string_view line;
        while (reader.readCrLineView(line)) {
          EXPECT_FALSE(reader.atEnd());
          lines.emplace_back(line);
          ASSERT_LE(lines.size(), ref.lines.size()) << "no end";
        }
        EXPECT_EQ(lines, ref.lines);
        EXPECT_TRUE(reader.atEnd());
        EXPECT_FALSE(reader.readCrLineView(line));
      }
    }
  }
}

const char* nameOf(LineScan scan) {
  switch (scan) {
    case LineScan::Bytewise:
      return "byte by byte";
    case LineScan::Sse2:
      return "SSE2";
    case LineScan::Avx2:
      return "AVX2";
    case LineScan::Avx512:
      return "AVX-512";
  }
  return "?";
}

// Runs `check` once with each way of finding the stops that this processor has.
template <class Check>
void underEveryLineScan(const Check& check) {
  const std::vector<LineScan> scans = lineScansAvailable();
  for (LineScan scan : scans) {
    SCOPED_TRACE(nameOf(scan));
    useLineScan(scan);
    check();
  }
  useLineScan(scans.back());
}

bool isRouteLike(const std::string& line) {
  return line.size() >= 2 && line[0] == ' ' && (line[1] == 'Q' || line[1] == 'q');
}

// The tracer's way of copying: after each line it looks at, it lets the plain lines up to
// the next stop go through unseen, then reads the next line itself and passes it, or drops
// it when it looks like a route line.
TEST(PassLinesUntil, CopiesExactlyWhatThePlainReaderReadsAndShowsEveryStop) {
  underEveryLineScan([&] {
    for (const std::string& input : allInputs()) {
      const Reference ref = referenceOf(input);
      std::vector<std::string> stopsInInput;
      std::string expected;
      for (const std::string& line : ref.lines) {
        if (isStop(line, tracerStops())) stopsInInput.push_back(line);
        if (!isRouteLike(line)) expected += line + '\r';
      }
      for (size_t bufferSize : kBufferSizes) {
        for (size_t chunk : kChunks) {
          SCOPED_TRACE(visible(input) + " buffer " + std::to_string(bufferSize) + " chunk " +
                       std::to_string(chunk));
          MemoryFile in(input, chunk);
          MemoryFile outFile;
          BagLineReader reader(in, bufferSize);
          BufferedWriter out(outFile, 8);
          std::vector<std::string> stopsSeen;
          size_t passedUnseen = 0;
          size_t linesSeen = 0;
          std::string_view line;
          for (;;) {
            passedUnseen += reader.passLinesUntil(tracerStops(), out);
            if (!reader.readCrLineView(line)) break;
            ++linesSeen;
            ASSERT_LE(linesSeen, ref.lines.size()) << "no end";
            if (isStop(std::string(line), tracerStops())) stopsSeen.emplace_back(line);
            if (!isRouteLike(std::string(line))) reader.passLine(out);
          }
          reader.flushPassed();
          ASSERT_TRUE(out.flush());
          EXPECT_EQ(visible(outFile.content()), visible(expected));
          EXPECT_EQ(stopsSeen, stopsInInput);
          EXPECT_LE(passedUnseen, ref.copy.size());
          EXPECT_TRUE(reader.atEnd());
        }
      }
    }
  });
}

// Stops without a pair: a line that begins with a pair's would-be first byte is a line like
// any other.
TEST(PassLinesUntil, WithoutPairsOnlyTheFirstBytesStop) {
  const LineStops stops("\x13", ' ', "");
  underEveryLineScan([&] {
    for (const std::string& input : allInputs()) {
      const Reference ref = referenceOf(input);
      std::vector<std::string> stopsInInput;
      for (const std::string& line : ref.lines) {
        if (isStop(line, stops)) stopsInInput.push_back(line);
      }
      for (size_t bufferSize : {size_t{5}, size_t{131}, size_t{64 * 1024}}) {
        SCOPED_TRACE(visible(input) + " buffer " + std::to_string(bufferSize));
        MemoryFile in(input);
        MemoryFile outFile;
        BagLineReader reader(in, bufferSize);
        BufferedWriter out(outFile);
        std::vector<std::string> stopsSeen;
        std::string_view line;
        for (;;) {
          reader.passLinesUntil(stops, out);
          if (!reader.readCrLineView(line)) break;
          if (isStop(std::string(line), stops)) stopsSeen.emplace_back(line);
          reader.passLine(out);
        }
        reader.flushPassed();
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(visible(outFile.content()), visible(ref.copy));
        EXPECT_EQ(stopsSeen, stopsInInput);
      }
    }
  });
}

TEST(PassLinesUntil, LetsPlainLinesGoThroughUnseen) {
  underEveryLineScan([&] {
    // With a buffer that holds the whole text, only the lines around the stops are seen.
    std::string input;
    for (int i = 0; i < 100; ++i) input += "line " + std::to_string(i) + "\r";
    input +=
        "\x13"
        "end\r";
    MemoryFile in(input);
    MemoryFile outFile;
    BagLineReader reader(in, 64 * 1024);
    BufferedWriter out(outFile);
    EXPECT_EQ(reader.passLinesUntil(tracerStops(), out), input.size() - 5);
    std::string_view line;
    ASSERT_TRUE(reader.readCrLineView(line));
    EXPECT_EQ(line,
              "\x13"
              "end");
    reader.passLine(out);
    EXPECT_EQ(reader.passLinesUntil(tracerStops(), out), 0u);
    EXPECT_FALSE(reader.readCrLineView(line));
    reader.flushPassed();
    out.flush();
    EXPECT_EQ(outFile.content(), input);
  });
}

TEST(PassLinesUntil, StopsAtTheLineInHandAndLeavesItToBeRead) {
  underEveryLineScan([&] {
    struct Case {
      const char* input;
      const char* firstLineRead;  // what readCrLineView gives after the first passLinesUntil
    };
    const Case cases[] = {
        {"\x11 body\rx\r", "\x11 body"},
        {" Q: route\rx\r", " Q: route"},
        {"a\r q\r", " q"},
        {"a\r Qb\r", " Qb"},
        {"a\r b\rc\r\x13\r", "\x13"},  // " b" is no stop
        {"a\r\nb\rc\r", "a\nb"},       // a pair: the plain reader translates it
        {"a\rb\r\nc\rd\r", "b\nc"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(visible(c.input));
      MemoryFile in(c.input);
      MemoryFile outFile;
      BagLineReader reader(in);
      BufferedWriter out(outFile);
      reader.passLinesUntil(tracerStops(), out);
      std::string_view line;
      ASSERT_TRUE(reader.readCrLineView(line));
      EXPECT_EQ(visible(std::string(line)), visible(c.firstLineRead));
    }
  });
}

TEST(PassLine, GatheredLinesKeepTheirPlaceAmongOtherWrites) {
  MemoryFile in("one\rtwo\rthree\rfour\r");
  MemoryFile outA;
  MemoryFile outB;
  BagLineReader reader(in, 5);  // every line needs a fill of its own
  BufferedWriter a(outA);
  BufferedWriter b(outB);
  std::string_view line;
  ASSERT_TRUE(reader.readCrLineView(line));
  reader.passLine(a);
  ASSERT_TRUE(reader.readCrLineView(line));
  reader.passLine(a);
  reader.flushPassed();
  a.write("[new]");
  ASSERT_TRUE(reader.readCrLineView(line));
  reader.passLine(b);  // another writer: what a had gathered is already out
  ASSERT_TRUE(reader.readCrLineView(line));
  reader.passLine(a);
  reader.flushPassed();
  a.flush();
  b.flush();
  EXPECT_EQ(visible(outA.content()), visible("one\rtwo\r[new]four\r"));
  EXPECT_EQ(visible(outB.content()), visible("three\r"));
}

TEST(PassLine, TranslatedAndOverlongLinesGoOutAsRead) {
  const std::string longLine(300, 'y');
  MemoryFile in("a\r\nb\r" + longLine + "\rz\r");
  MemoryFile outFile;
  BagLineReader reader(in, 16);
  BufferedWriter out(outFile);
  std::string_view line;
  while (reader.readCrLineView(line)) reader.passLine(out);
  reader.flushPassed();
  out.flush();
  EXPECT_EQ(outFile.content(), "a\nb\r" + longLine + "\rz\r");
}

// ---------------------------------------------------------------------------------------
// Lines longer than the reader's view limit: given cut, the rest read, passed or skipped.

const std::vector<size_t> kViewLimits = {2, 4, 9};

// The last piece of text that no CR ends, translated as the plain reader translates: what a
// cut line turns out to be when the text ends inside it.
std::string fragmentOf(const std::string& input) {
  std::string text;
  for (size_t i = 0; i < input.size() && input[i] != '\x1a'; ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  const size_t cr = text.rfind('\r');
  return cr == std::string::npos ? text : text.substr(cr + 1);
}

TEST(CutLines, ViewAndRestMakeThePlainReadersLines) {
  for (const std::string& input : allInputs()) {
    const Reference ref = referenceOf(input);
    for (size_t bufferSize : kBufferSizes) {
      for (size_t chunk : kChunks) {
        for (size_t limit : kViewLimits) {
          SCOPED_TRACE(visible(input) + " buffer " + std::to_string(bufferSize) + " chunk " +
                       std::to_string(chunk) + " limit " + std::to_string(limit));
          MemoryFile file(input, chunk);
          BagLineReader reader(file, bufferSize, limit);
          std::vector<std::string> lines;
          std::string_view view;
          while (reader.readCrLineView(view)) {
            std::string line(view);
            const bool cut = reader.lineCut();
            std::string_view piece;
            while (reader.readRestOfLine(piece)) line += piece;
            EXPECT_FALSE(reader.lineCut());
            if (cut && reader.endedInsideLine()) {
              // Given before its end was known: the last fragment, which is no line.
              EXPECT_EQ(visible(line), visible(fragmentOf(input)));
              EXPECT_GE(view.size(), limit);
              break;
            }
            const size_t index = lines.size();
            ASSERT_LT(index, ref.lines.size()) << "no end";
            EXPECT_EQ(visible(line), visible(ref.lines[index]));
            EXPECT_GE(view.size(), std::min(limit, line.size()));
            lines.push_back(line);
          }
          EXPECT_EQ(lines, ref.lines);
          EXPECT_FALSE(reader.readCrLineView(view));
          EXPECT_TRUE(reader.atEnd());
          EXPECT_EQ(reader.endedInsideLine(), !fragmentOf(input).empty());
        }
      }
    }
  }
}

// The tracer's way of copying with cut lines: a passed line goes out whole, a dropped one
// leaves no trace, the next read skips what is left of it.
TEST(CutLines, PassedLinesGoOutWholeAndDroppedOnesLeaveNoTrace) {
  for (const std::string& input : allInputs()) {
    const Reference ref = referenceOf(input);
    std::string expected;
    for (const std::string& line : ref.lines) {
      if (!isRouteLike(line)) expected += line + '\r';
    }
    for (size_t bufferSize : kBufferSizes) {
      for (size_t chunk : kChunks) {
        for (size_t limit : kViewLimits) {
          SCOPED_TRACE(visible(input) + " buffer " + std::to_string(bufferSize) + " chunk " +
                       std::to_string(chunk) + " limit " + std::to_string(limit));
          MemoryFile in(input, chunk);
          MemoryFile outFile;
          BagLineReader reader(in, bufferSize, limit);
          BufferedWriter out(outFile, 8);
          std::string_view line;
          bool lastPassedCut = false;
          for (;;) {
            reader.passLinesUntil(tracerStops(), out);
            if (!reader.readCrLineView(line)) break;
            lastPassedCut = false;
            if (!isRouteLike(std::string(line))) {
              lastPassedCut = reader.lineCut();
              reader.passLine(out);
            }
          }
          reader.flushPassed();
          ASSERT_TRUE(out.flush());
          // A passed cut line that turned out to be the last fragment went out as far as
          // it goes, without a CR.
          const std::string fragment = fragmentOf(input);
          const bool fragmentPassed =
              lastPassedCut && !fragment.empty() && outFile.content().size() > expected.size();
          EXPECT_EQ(visible(outFile.content()),
                    visible(fragmentPassed ? expected + fragment : expected));
          EXPECT_TRUE(reader.atEnd());
        }
      }
    }
  }
}

TEST(BufferedWriter, FillsTheBufferBeforeItGoesOut) {
  MemoryFile file;
  BufferedWriter out(file, 8);
  out.write("abcde");
  out.write("fghij");  // straddles the end: the first eight bytes go out as one write
  EXPECT_EQ(file.content(), "abcdefgh");
  out.write("klmnopqrstuvwxyz");  // fills it again, then the rest is a whole buffer or more
  EXPECT_EQ(file.content(), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(file.writeCalls(), 3u);
  out.write("!");
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(file.content(), "abcdefghijklmnopqrstuvwxyz!");
}

TEST(TextEnd, WhatTheEndOfTheTextLeftOut) {
  struct Case {
    std::string input;
    bool insideLine;
    bool onlyCtrlZ;
  };
  const std::string padding(300, '\x1a');
  const Case cases[] = {
      {"", false, true},
      {"a\rb\r", false, true},
      {"a\rb", true, true},
      {"a\r\n", true, true},  // the pair is no line end
      {"a\r\x1a", false, true},
      {"a\r" + padding, false, true},
      {"a\rb" + padding, true, true},
      {"a\r\x1a x", false, false},
      {"a\r" + padding + "x", false, false},  // behind what the first read brings
      {"a\r" + padding + "\r", false, false},
  };
  for (const Case& c : cases) {
    for (size_t bufferSize : kBufferSizes) {
      for (size_t chunk : kChunks) {
        SCOPED_TRACE(visible(c.input) + " buffer " + std::to_string(bufferSize) + " chunk " +
                     std::to_string(chunk));
        MemoryFile file(c.input, chunk);
        BagLineReader reader(file, bufferSize);
        std::string_view line;
        while (reader.readCrLineView(line)) {
        }
        EXPECT_EQ(reader.endedInsideLine(), c.insideLine);
        EXPECT_EQ(reader.onlyCtrlZBehindText(), c.onlyCtrlZ);
        EXPECT_FALSE(reader.failed());
      }
    }
  }
}

TEST(TextEnd, AFailedReadBehindTheCtrlZIsNoPadding) {
  MemoryFile file("a\r\x1a" + std::string(100, '\x1a'), 16);
  file.failReadsAt(40);
  BagLineReader reader(file, 16);
  std::string_view line;
  while (reader.readCrLineView(line)) {
  }
  EXPECT_FALSE(reader.failed());
  EXPECT_FALSE(reader.onlyCtrlZBehindText());
  EXPECT_TRUE(reader.failed());
}

TEST(LineStops, FirstBytesAndPairs) {
  const LineStops& stops = tracerStops();
  const char q = 'Q';
  const char x = 'x';
  EXPECT_TRUE(stops.stopsAt('\x11', &x));
  EXPECT_TRUE(stops.stopsAt('\x13', nullptr));
  EXPECT_TRUE(stops.stopsAt(' ', &q));
  EXPECT_TRUE(stops.stopsAt(' ', nullptr));  // the second byte would decide
  EXPECT_FALSE(stops.stopsAt(' ', &x));
  EXPECT_FALSE(stops.stopsAt('Q', &q));
  const LineStops noPairs("\x13", ' ', "");
  EXPECT_FALSE(noPairs.stopsAt(' ', &q));
  EXPECT_FALSE(noPairs.stopsAt(' ', nullptr));
  EXPECT_TRUE(noPairs.stopsAt('\x13', nullptr));
}

}  // namespace
}  // namespace zem
