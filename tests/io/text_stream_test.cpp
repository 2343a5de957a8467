/*
 * Checks the reader and the two writers of DOS text against a file in memory that can hand out its
 * content in small chunks, count its calls and fail at a chosen byte. On reading, CR LF becomes
 * one LF and Ctrl-Z ends the text, however the bytes fall into buffers; readUntil() gives lines
 * without their terminator, readPiece() pieces of at most 255 characters with the LF kept. On
 * writing, BufferedWriter gathers bytes until its buffer is full, and TextWriter puts a CR before
 * each LF. After a failure the reader and BufferedWriter make no more calls on the file.
 */
#include "io/text_stream.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/memory_file.h"

namespace zem {
namespace {

using test::MemoryFile;

// A chunk size that no content reaches, so the file itself never splits a read.
constexpr size_t kWhole = std::numeric_limits<size_t>::max();

// The expected texts are those after conversion: "a\r\nb\rc" with CR as terminator gives the line
// "a\nb" and the tail "c".
struct ReadCase {
  const char* name;
  std::string content;
  char terminator;
  std::vector<std::string> lines;  // ended by the terminator
  std::string tail;                // what EndOfInput leaves
};

// Spells out CR, LF and Ctrl-Z so that a failed comparison can be read; other bytes, NUL included,
// pass unchanged.
std::string describe(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r') {
      out += "<CR>";
    } else if (c == '\n') {
      out += "<LF>";
    } else if (c == 0x1A) {
      out += "<^Z>";
    } else {
      out += c;
    }
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase; without it the parameter is printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadUntil : public ::testing::TestWithParam<ReadCase> {};

// Every case under every split of the input: the buffer as small as the reader allows and
// reads of one byte put each CR at the end of a buffer somewhere.
TEST_P(ReadUntil, SameResultForEveryBufferAndChunkSize) {
  const ReadCase& c = GetParam();
  for (size_t bufferSize : {size_t{2}, size_t{3}, size_t{5}, size_t{64 * 1024}}) {
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, kWhole}) {
      SCOPED_TRACE(std::string(c.name) + " buffer " + std::to_string(bufferSize) + " chunk " +
                   std::to_string(chunk));
      MemoryFile file(c.content, chunk);
      TextReader reader(file, bufferSize);
      std::vector<std::string> lines;
      std::string line;
      while (reader.readUntil(c.terminator, line) == TextReader::LineEnd::Found) {
        // Holds even when the terminator was the last byte: the end is noticed only by the next
        // call, which returns EndOfInput with an empty line.
        EXPECT_FALSE(reader.atEnd());
        lines.push_back(line);
        // Stops a reader that never reports the end. One line too many is let through, so that the
        // comparison below can show it.
        ASSERT_LE(lines.size(), c.lines.size() + 1) << "no end";
      }
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(describe(line), describe(c.tail));
      EXPECT_TRUE(reader.atEnd());
      EXPECT_FALSE(reader.failed());
      // The end stays the end.
      line = "stale";
      EXPECT_EQ(reader.readUntil(c.terminator, line), TextReader::LineEnd::EndOfInput);
      EXPECT_EQ(line, "");
    }
  }
}

// Only a CR directly before an LF is dropped: "a\r\r\nb" gives "a\r", then "b". Literals are split
// after "\x1a" where a hex digit follows, since the escape would swallow it, and the text with a
// NUL needs its length given.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadUntil,
    ::testing::Values(ReadCase{"crlf lines", "one\r\ntwo\r\n", '\n', {"one", "two"}, ""},
                      ReadCase{"bare lf", "one\ntwo", '\n', {"one"}, "two"},
                      ReadCase{"lone cr kept", "a\rb\r\n", '\n', {"a\rb"}, ""},
                      ReadCase{"cr cr lf", "a\r\r\nb", '\n', {"a\r"}, "b"},
                      ReadCase{"cr at the very end", "a\r", '\n', {}, "a\r"},
                      ReadCase{"empty lines", "\r\n\r\n\n", '\n', {"", "", ""}, ""},
                      ReadCase{"ctrl-z ends the text",
                               "a\r\nb\x1a"
                               "c\r\nd\r\n",
                               '\n',
                               {"a"},
                               "b"},
                      ReadCase{"ctrl-z first",
                               "\x1a"
                               "a\r\n",
                               '\n',
                               {},
                               ""},
                      ReadCase{"cr before ctrl-z", "a\r\x1a\n", '\n', {}, "a\r"},
                      ReadCase{"empty input", "", '\n', {}, ""},
                      // Q bag lines end with a lone CR; CR LF inside them is still one LF
                      ReadCase{"q bag lines", "HEAD\r12\rtext\r", '\r', {"HEAD", "12", "text"}, ""},
                      ReadCase{"crlf is no cr line end", "a\r\nb\rc", '\r', {"a\nb"}, "c"},
                      ReadCase{"cr cr", "\r\r", '\r', {"", ""}, ""},
                      ReadCase{"q bag ctrl-z", "x\ry\x1a\r", '\r', {"x"}, "y"},
                      ReadCase{"other terminator",
                               "a\r\nb\x13"
                               "c",
                               '\x13',
                               {"a\nb"},
                               "c"},
                      ReadCase{"high bytes and nul",
                               std::string("\xff\0\x80\r\n", 5),
                               '\n',
                               {std::string("\xff\0\x80", 3)},
                               ""}),
    [](const auto& info) {
      std::string name = info.param.name;
      // GoogleTest takes only letters, digits and underscores here, so "ctrl-z first" becomes
      // "ctrl_z_first". Case names must still differ after this change.
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ReadUntil, HugeLineInOnePiece) {
  std::string big(10 * 1024 * 1024 + 7, 'x');
  // The step is 3 more than the reader's 4096-byte buffer, so the CRs keep shifting against
  // multiples of that size.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = '\r';  // lone CRs stay
  MemoryFile file(big + "\r\nend\r\n", 1000);
  TextReader reader(file, 4096);
  std::string line;
  ASSERT_EQ(reader.readUntil('\n', line), TextReader::LineEnd::Found);
  EXPECT_EQ(line.size(), big.size());
  // Compared as a bool so that a failure does not print ten megabytes twice.
  EXPECT_TRUE(line == big);
  ASSERT_EQ(reader.readUntil('\n', line), TextReader::LineEnd::Found);
  EXPECT_EQ(line, "end");
}

TEST(ReadUntil, FailedReadEndsTheInputAndIsToldApart) {
  MemoryFile file("one\r\ntwo\r\nthree\r\n", 2);
  // "one" and its CR LF take bytes 0 to 4, and "tw" bytes 5 and 6, so byte 7 is the "o" that never
  // arrives.
  file.failReadsAt(7);  // inside "two"
  TextReader reader(file, 4);
  std::string line;
  ASSERT_EQ(reader.readUntil('\n', line), TextReader::LineEnd::Found);
  EXPECT_EQ(line, "one");
  EXPECT_FALSE(reader.failed());
  // A failed read comes back as EndOfInput with the bytes got before it; a caller must ask
  // failed() to tell a cut text from a complete one.
  EXPECT_EQ(reader.readUntil('\n', line), TextReader::LineEnd::EndOfInput);
  EXPECT_EQ(line, "tw");
  EXPECT_TRUE(reader.failed());
  EXPECT_TRUE(reader.atEnd());
  const size_t calls = file.readCalls();
  EXPECT_EQ(reader.readUntil('\n', line), TextReader::LineEnd::EndOfInput);
  EXPECT_EQ(file.readCalls(), calls) << "a failed file is not read again";
}

TEST(ReadUntil, NothingIsReadBehindCtrlZ) {
  // With chunks of 4 the first read already brings the Ctrl-Z.
  MemoryFile file("a\r\n\x1a" + std::string(100000, 'y'), 4);
  TextReader reader(file, 16);
  std::string line;
  EXPECT_EQ(reader.readUntil('\n', line), TextReader::LineEnd::Found);
  EXPECT_EQ(reader.readUntil('\n', line), TextReader::LineEnd::EndOfInput);
  EXPECT_EQ(line, "");
  // Filling the 16-byte buffer would take four reads of 4, so the reader may not even top up its
  // buffer once the Ctrl-Z is in it.
  EXPECT_LE(file.readCalls(), 3u);
}

std::vector<std::string> allPieces(const std::string& content, size_t chunk) {
  MemoryFile file(content, chunk);
  // A buffer of 7 is far smaller than a full piece, so a long piece is put together over many
  // refills.
  TextReader reader(file, 7);
  std::vector<std::string> pieces;
  std::string piece;
  while (reader.readPiece(piece)) {
    EXPECT_LE(piece.size(), 255u);
    pieces.push_back(piece);
    // The longest case has four pieces; this only stops a reader that never ends.
    if (pieces.size() > 100) break;
  }
  EXPECT_EQ(piece, "");
  EXPECT_TRUE(reader.atEnd());
  return pieces;
}

TEST(ReadPiece, LikeFgetsWithA256ByteBuffer) {
  const std::string a254(254, 'a');
  const std::string a255(255, 'a');
  const std::string b600(600, 'b');
  struct Case {
    std::string content;
    std::vector<std::string> pieces;
  };
  // The limit of 255 counts characters after conversion, the LF included. So 254 characters and a
  // CR LF fit in one piece, while after 255 the LF comes alone; 600 split into 255, 255 and 90
  // with the LF. A lone CR takes a place of its own, as in the case with two CRs.
  const std::vector<Case> cases = {
      {"NET=250\r\nNODE=7\r\n", {"NET=250\n", "NODE=7\n"}},
      {"last line without end", {"last line without end"}},
      {a254 + "\r\n", {a254 + "\n"}},
      {a255 + "\r\n", {a255, "\n"}},
      {b600 + "\r\nx", {b600.substr(0, 255), b600.substr(0, 255), b600.substr(0, 90) + "\n", "x"}},
      // a CR LF that straddles the 255th character is still one LF
      {a254 + "\r\nz", {a254 + "\n", "z"}},
      {std::string(254, 'c') + "\r\r\n", {std::string(254, 'c') + "\r", "\n"}},
      {"LO=C:\\GT\\\r\n\x1aNET=1\r\n", {"LO=C:\\GT\\\n"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, kWhole}) {
      SCOPED_TRACE(describe(c.content.substr(0, 40)) + " chunk " + std::to_string(chunk));
      EXPECT_EQ(allPieces(c.content, chunk), c.pieces);
    }
  }
}

TEST(BufferedWriter, OneWritePerBufferFull) {
  MemoryFile file;
  BufferedWriter out(file, 8);
  // Twenty bytes through a buffer of 8 make two full writes and leave "ghij" waiting for flush().
  for (char c : std::string("0123456789abcdefghij")) out.put(c);
  EXPECT_EQ(file.writeCalls(), 2u);
  EXPECT_EQ(file.content(), "0123456789abcdef");
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(file.content(), "0123456789abcdefghij");
  EXPECT_EQ(file.writeCalls(), 3u);
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(file.writeCalls(), 3u) << "an empty buffer makes no write";
}

TEST(BufferedWriter, LargeWritesGoStraightThroughInOrder) {
  MemoryFile file;
  {
    BufferedWriter out(file, 8);
    out.write("abc");
    // Longer than the buffer: "abc" has to go out first, then these bytes in one write of their
    // own, which makes two calls.
    out.write(std::string(20, 'x'));
    EXPECT_EQ(file.writeCalls(), 2u);
    out.write("de");
    out.write("fghijk");  // fills the buffer past its end: flushed first
    out.write("");
    EXPECT_TRUE(out.ok());
  }  // the destructor flushes
  EXPECT_EQ(file.content(), "abc" + std::string(20, 'x') + "defghijk");
}

TEST(BufferedWriter, FirstFailureSticks) {
  MemoryFile file;
  file.failWritesAt(10);
  BufferedWriter out(file, 8);
  out.write("12345678");
  // These 8 bytes stay below the limit of 10, so the writer is seen to fail after it has worked.
  EXPECT_TRUE(out.flush());
  out.write("abcd");  // would reach 12 bytes
  EXPECT_FALSE(out.flush());
  EXPECT_FALSE(out.ok());
  const size_t calls = file.writeCalls();
  out.write("z");
  out.put('y');
  // More than the buffer holds, so this would go straight to the file if the failure were not
  // remembered.
  out.write(std::string(100, 'w'));
  EXPECT_FALSE(out.flush());
  EXPECT_EQ(file.writeCalls(), calls) << "nothing reaches the file after a failure";
  EXPECT_EQ(file.content(), "12345678");
}

TEST(TextWriter, WritesEveryLfAsCrLf) {
  // A CR already in the text is not looked at: "already\r\n" gets a second one. Callers must pass
  // bare LFs.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"line\n", "line\r\n"}, {"a\nb\n\nc", "a\r\nb\r\n\r\nc"},
      {"\n", "\r\n"},         {"already\r\n", "already\r\r\n"},
      {"no end", "no end"},   {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    MemoryFile file;
    TextWriter out(file, 4);
    out.write(text);
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(describe(file.content()), describe(expected));
  }
}

TEST(TextWriter, PiecesJoinAndFailureSticks) {
  MemoryFile file;
  file.failWritesAt(6);
  TextWriter out(file, 4);
  out.write("ab");
  out.write("c\nd");
  out.write("efgh\n");
  EXPECT_FALSE(out.flush());
  EXPECT_FALSE(out.ok());
  EXPECT_LE(file.content().size(), 6u);
  // How much arrives before the failure is left open; it must only be a prefix of the six bytes
  // "abc\r\nd", without gaps or changes.
  EXPECT_EQ(file.content(), std::string("abc\r\nd").substr(0, file.content().size()));
}

}  // namespace
}  // namespace zem
