// The squeezed file format of Q bags: a run-length pre-pass (a run of a byte X is written
// X, 90h, n; a literal 90h is 90h, 00h), then a Huffman code of at most 16 bits per symbol,
// whose tree is stored ahead of the bit stream, with a 16-bit sum of the original bytes.
//
// Layout (little-endian): 76h FFh; checksum; stored name, zero-ended; node count N (0-256);
// N nodes of two signed 16-bit children (bit 0, bit 1; >= 0 a node index, v < 0 the leaf of
// symbol -(v+1), 256 being the end of data); the code bits, lowest bit of each byte first;
// then one or two zero bytes, so that the last 8 bytes never begin with 77h FFh, which
// readers take as the start of a date trailer.
//
// Calling sequence. Squeezing takes two passes over the same bytes:
//   Squeezer squeezer;
//   squeezer.countFrom(firstPass);                       // or countBytes() per piece
//   squeezer.writeSqueezed(secondPass, "Q1.001", sink);
// Unsqueezing is one pass: unsqueeze(source, sink).
// The library does no I/O of its own and keeps no policy about files: the caller hands in a
// ByteSource and a ByteSink, which the library reads and writes in pieces of 256 KiB.
//
// Errors are results (SqueezeStatus); nothing throws. After a failure the sink may already
// hold part of the output, which the caller must discard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zem {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to size bytes into data: the count, 0 at the end, -1 on failure.
  virtual int64_t read(uint8_t* data, size_t size) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // All size bytes, or false.
  virtual bool write(const uint8_t* data, size_t size) = 0;
};

// Bytes held in memory, delivered in pieces of at most maxPiece bytes.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data, size_t maxPiece = SIZE_MAX)
      : data_(data), maxPiece_(maxPiece == 0 ? 1 : maxPiece) {}
  int64_t read(uint8_t* data, size_t size) override;

 private:
  std::string_view data_;
  size_t maxPiece_;
  size_t offset_ = 0;
};

class StringSink : public ByteSink {
 public:
  bool write(const uint8_t* data, size_t size) override;
  std::string bytes;
};

enum class SqueezeStatus {
  Ok,
  ReadFailed,    // the source reported a failure
  WriteFailed,   // the sink refused bytes
  InputChanged,  // the second pass did not deliver the bytes that the first one counted
  NotSqueezed,   // no squeezed-file signature
  Truncated,     // the file ends before its end-of-data code
  CorruptTree,   // node count over 256, a child out of range, a cycle
  CorruptData,   // a repeat before any byte, a repeat mark right before the end of data
  BadChecksum,
};

// A short English text for messages ("truncated", "wrong checksum", ...).
const char* describeSqueezeStatus(SqueezeStatus status);

// Where the run-length pre-pass stands between two pieces of input.
struct SqueezeRunState {
  bool pending = false;  // a run at the end of the last piece, which may go on
  uint8_t byte = 0;
  unsigned length = 0;
};

class Squeezer {
 public:
  // First pass: the bytes to be squeezed, in pieces of any size.
  void countBytes(const uint8_t* data, size_t size);
  // First pass over a whole source: Ok or ReadFailed.
  SqueezeStatus countFrom(ByteSource& source);

  // Second pass: the same bytes again from `source`; writes the squeezed file to `sink`.
  // storedName is written as given (see storedNameFor).
  SqueezeStatus writeSqueezed(ByteSource& source, std::string_view storedName, ByteSink& sink);

 private:
  void buildCode();

  // The first pass: every byte in a plain count, corrected for the runs that the
  // pre-pass writes as X, 90h, n (which a run split across pieces reaches only later).
  SqueezeRunState runState_;
  std::array<uint64_t, 256> byteCounts_{};
  std::array<uint64_t, 256> runCounts_{};  // by run length, 3-255
  std::array<uint64_t, 256> runExtra_{};   // by byte value: run bytes beyond each run's first
  uint64_t byteCount_ = 0;
  uint16_t checksum_ = 0;

  // The code, filled by buildCode: nodes in file order, codes lowest bit first.
  std::array<int16_t, 2 * 256> nodes_{};
  unsigned nodeCount_ = 0;
  std::array<uint32_t, 257> codeBits_{};
  std::array<uint8_t, 257> codeLength_{};
};

struct UnsqueezeResult {
  SqueezeStatus status = SqueezeStatus::Ok;
  std::string storedName;  // as the file gives it, once the header was read
  uint16_t checksum = 0;   // the stored checksum
  uint64_t size = 0;       // bytes written to the sink
};

// Reads a squeezed file from `source` and writes the original bytes to `sink`. Bytes after
// the end-of-data code are not read.
UnsqueezeResult unsqueeze(ByteSource& source, ByteSink& sink);

// Whole buffers, for small data and tests.
SqueezeStatus squeezeBytes(std::string_view data, std::string_view storedName,
                           std::string& squeezed);
UnsqueezeResult unsqueezeBytes(std::string_view squeezed, std::string& data);

// The name to store for an input path as given on a command line: its base name ("\", "/"
// and a drive prefix removed) in upper case; "QBAG" when that is empty or holds a byte
// outside printable ASCII.
std::string storedNameFor(std::string_view inputPath);

}  // namespace zem
