#include "nmsq/squeeze.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <utility>
#include <vector>

#include "common/text.h"

namespace zem {

namespace {

constexpr uint8_t kMagic0 = 0x76;
constexpr uint8_t kMagic1 = 0xFF;
constexpr uint8_t kRepeatMark = 0x90;
constexpr unsigned kEndOfData = 256;
constexpr unsigned kSymbolCount = 257;
constexpr unsigned kMaxNodes = 256;
constexpr unsigned kMaxRun = 255;
constexpr unsigned kMaxCodeLength = 16;
constexpr size_t kIoBufferSize = 256 * 1024;

constexpr unsigned kTableBits = 12;  // bits of the stream decoded by one table lookup
constexpr uint32_t kTableMask = (1u << kTableBits) - 1;

inline uint64_t fromLittleEndian(uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(word);
#else
  return word;
#endif
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return fromLittleEndian(word);
}

inline void store64(uint8_t* p, uint64_t word) {
  word = fromLittleEndian(word);
  std::memcpy(p, &word, 8);
}

uint16_t sumBytes(const uint8_t* data, size_t size) {
  // Eight bytes at a time into four 16-bit lanes; 128 words cannot overflow a lane.
  constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  uint64_t total = 0;
  size_t i = 0;
  while (size - i >= 8) {
    uint64_t lanes = 0;
    size_t words = std::min<size_t>((size - i) / 8, 128);
    for (size_t w = 0; w < words; ++w, i += 8) {
      uint64_t word = load64(data + i);
      lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
    }
    total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
  for (; i < size; ++i) total += data[i];
  return static_cast<uint16_t>(total);
}

// The first j from i on where data[j] == data[j + 1], or size - 1 when there is none
// (i < size). Eight neighbours are compared at a time.
size_t findPair(const uint8_t* data, size_t i, size_t size) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 9 <= size) {
    uint64_t differ = load64(data + i) ^ load64(data + i + 1);
    uint64_t equal = (differ - kOnes) & ~differ & kHighBits;
    if (equal != 0) return i + static_cast<size_t>(__builtin_ctzll(equal)) / 8;
    i += 8;
  }
  while (i + 1 < size && data[i] != data[i + 1]) ++i;
  return i;
}

// Lets go of the run that splitRuns held back at the end of the input.
template <typename Literals, typename Run>
void finishRuns(SqueezeRunState& state, Literals& literals, Run& run) {
  if (!state.pending) return;
  state.pending = false;
  if (state.length >= 3) {
    run(state.byte, state.length);
  } else {
    const uint8_t copies[2] = {state.byte, state.byte};
    literals(copies, state.length);
  }
}

// The run-length pre-pass over one piece of input: stretches of bytes that stand for
// themselves go to `literals` (a 90h among them is still to be written as 90h 00h), runs of
// 3 to 255 copies of a byte to `run`; a run of two is two literals, and a longer run is cut
// into runs of 255 and a rest. The piece's last run is held back in `state`, as the next
// piece may go on with it.
template <typename Literals, typename Run>
void splitRuns(const uint8_t* data, size_t size, SqueezeRunState& state, Literals& literals,
               Run& run) {
  size_t i = 0;
  if (state.pending) {
    while (i < size && data[i] == state.byte && state.length < kMaxRun) {
      ++state.length;
      ++i;
    }
    if (i == size) return;
    finishRuns(state, literals, run);
  }
  size_t start = i;
  while (i < size) {
    const size_t j = findPair(data, i, size);
    if (j + 1 >= size) {
      literals(data + start, j - start);
      state = {true, data[j], 1};
      return;
    }
    const uint8_t byte = data[j];
    const size_t limit = std::min(size, j + kMaxRun);
    size_t k = j + 2;
    while (k < limit && data[k] == byte) ++k;
    literals(data + start, j - start);
    const auto length = static_cast<unsigned>(k - j);
    if (k == size) {
      state = {true, byte, length};
      return;
    }
    if (length == 2) {
      literals(data + j, 2);
    } else {
      run(byte, length);
    }
    start = i = k;
  }
}

// Reads a source in large pieces; `end` marks the bytes held.
class InputBuffer {
 public:
  explicit InputBuffer(ByteSource& source) : source_(source), data_(kIoBufferSize + 8) {}

  // Keeps the unread bytes and reads more behind them. False at the end or on failure.
  bool fill() {
    if (ended_) return false;
    size_t left = end_ - pos_;
    if (left > 0 && pos_ > 0) std::memmove(data_.data(), data_.data() + pos_, left);
    pos_ = 0;
    end_ = left;
    int64_t got = source_.read(data_.data() + end_, kIoBufferSize - end_);
    if (got <= 0) {
      ended_ = true;
      failed_ = got < 0;
      return false;
    }
    end_ += static_cast<size_t>(got);
    return true;
  }

  // The next byte, or -1 at the end.
  int next() {
    if (pos_ == end_ && !fill()) return -1;
    return data_[pos_++];
  }

  ByteSource& source_;
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

class OutputBuffer {
 public:
  explicit OutputBuffer(ByteSink& sink) : sink_(sink), data_(kIoBufferSize + 512) {}

  bool flush() {
    if (used_ > 0 && ok_) {
      ok_ = sink_.write(data_.data(), used_);
      keepTail();
    }
    used_ = 0;
    return ok_;
  }

  void put(uint8_t byte) {
    data_[used_++] = byte;
    if (used_ >= kIoBufferSize) flush();
  }

  // The last up to 8 bytes written so far, oldest first.
  std::string lastBytes() const {
    std::string tail = tail_;
    size_t take = std::min<size_t>(used_, 8);
    tail.append(reinterpret_cast<const char*>(data_.data() + used_ - take), take);
    if (tail.size() > 8) tail.erase(0, tail.size() - 8);
    return tail;
  }

  ByteSink& sink_;
  std::vector<uint8_t> data_;
  size_t used_ = 0;
  bool ok_ = true;

 private:
  void keepTail() {
    size_t take = std::min<size_t>(used_, 8);
    tail_.append(reinterpret_cast<const char*>(data_.data() + used_ - take), take);
    if (tail_.size() > 8) tail_.erase(0, tail_.size() - 8);
  }
  std::string tail_;
};

void put16(OutputBuffer& out, uint16_t value) {
  out.put(static_cast<uint8_t>(value & 0xFF));
  out.put(static_cast<uint8_t>(value >> 8));
}

}  // namespace

int64_t MemorySource::read(uint8_t* data, size_t size) {
  size_t take = std::min({size, maxPiece_, data_.size() - offset_});
  if (take > 0) std::memcpy(data, data_.data() + offset_, take);
  offset_ += take;
  return static_cast<int64_t>(take);
}

bool StringSink::write(const uint8_t* data, size_t size) {
  bytes.append(reinterpret_cast<const char*>(data), size);
  return true;
}

const char* describeSqueezeStatus(SqueezeStatus status) {
  switch (status) {
    case SqueezeStatus::Ok:
      return "no error";
    case SqueezeStatus::ReadFailed:
      return "read error";
    case SqueezeStatus::WriteFailed:
      return "write error";
    case SqueezeStatus::InputChanged:
      return "changed while being read";
    case SqueezeStatus::NotSqueezed:
      return "not a squeezed file";
    case SqueezeStatus::Truncated:
      return "truncated";
    case SqueezeStatus::CorruptTree:
      return "corrupt code tree";
    case SqueezeStatus::CorruptData:
      return "corrupt data";
    case SqueezeStatus::BadChecksum:
      return "wrong checksum";
  }
  return "unknown error";
}

// ---------------------------------------------------------------------------------------
// Squeezing

namespace {

void countRawBytes(const uint8_t* data, size_t size, std::array<uint64_t, 256>& counts) {
  if (size < 4096) {
    for (size_t i = 0; i < size; ++i) ++counts[data[i]];
    return;
  }
  // Four tables, so that a byte that comes again does not wait for its own count.
  std::vector<uint32_t> tables(4 * 256, 0);
  uint32_t* t = tables.data();
  while (size > 0) {
    size_t block = std::min<size_t>(size, size_t{1} << 30);
    size_t i = 0;
    for (; i + 4 <= block; i += 4) {
      ++t[data[i]];
      ++t[256 + data[i + 1]];
      ++t[512 + data[i + 2]];
      ++t[768 + data[i + 3]];
    }
    for (; i < block; ++i) ++t[data[i]];
    for (unsigned b = 0; b < 256; ++b) {
      counts[b] += uint64_t{t[b]} + t[256 + b] + t[512 + b] + t[768 + b];
      t[b] = t[256 + b] = t[512 + b] = t[768 + b] = 0;
    }
    data += block;
    size -= block;
  }
}

// Writes the code bits of the pre-pass's symbols, lowest bit first. Every symbol is stored
// as a whole 64-bit word and the position moved on by the whole bytes it completed, so that
// there is no branch per symbol; the buffer has room for the word behind its end.
class BitEncoder {
 public:
  BitEncoder(OutputBuffer& out, const uint32_t* codeBits, const uint8_t* codeLength)
      : out_(out), codeBits_(codeBits), codeLength_(codeLength) {
    for (unsigned b = 0; b < 256; ++b) {
      literalBits_[b] = codeBits[b];
      literalLength_[b] = codeLength[b];
    }
    // A literal 90h is 90h 00h: one code of up to 32 bits.
    unsigned markLength = codeLength[kRepeatMark];
    unsigned zeroLength = codeLength[0];
    literalBits_[kRepeatMark] =
        codeBits[kRepeatMark] | (static_cast<uint64_t>(codeBits[0]) << markLength);
    literalLength_[kRepeatMark] =
        markLength == 0 || zeroLength == 0 ? 0 : static_cast<uint8_t>(markLength + zeroLength);
  }

  void literals(const uint8_t* data, size_t size) {
    while (size > 0) {
      // Each literal adds at most 32 bits.
      size_t room = out_.used_ < kIoBufferSize ? (kIoBufferSize - out_.used_) / 4 : 0;
      if (room == 0) {
        out_.flush();
        continue;
      }
      size_t block = std::min(size, room);
      uint8_t* out = out_.data_.data() + out_.used_;
      uint64_t bits = bits_;
      unsigned count = count_;
      unsigned uncoded = 0;
      for (size_t i = 0; i < block; ++i) {
        const uint8_t byte = data[i];
        const unsigned length = literalLength_[byte];
        uncoded |= length == 0;
        bits |= literalBits_[byte] << count;
        count += length;
        store64(out, bits);
        out += count >> 3;
        bits >>= count & ~7u;
        count &= 7;
      }
      out_.used_ = static_cast<size_t>(out - out_.data_.data());
      bits_ = bits;
      count_ = count;
      uncoded_ |= uncoded != 0;
      data += block;
      size -= block;
    }
  }

  void run(uint8_t byte, unsigned length) {
    if (out_.used_ + 16 > kIoBufferSize) out_.flush();
    put(literalBits_[byte], literalLength_[byte]);
    put(codeBits_[kRepeatMark], codeLength_[kRepeatMark]);
    put(codeBits_[length], codeLength_[length]);
  }

  // The end-of-data code and the fill bits of the last byte.
  void finish() {
    if (out_.used_ + 16 > kIoBufferSize) out_.flush();
    put(codeBits_[kEndOfData], codeLength_[kEndOfData]);
    if (count_ > 0) out_.put(static_cast<uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
  }

  // Whether a symbol came that the code has no code for.
  bool uncoded() const { return uncoded_; }

 private:
  void put(uint64_t code, unsigned length) {
    uncoded_ |= length == 0;
    bits_ |= code << count_;
    count_ += length;
    store64(out_.data_.data() + out_.used_, bits_);
    out_.used_ += count_ >> 3;
    bits_ >>= count_ & ~7u;
    count_ &= 7;
  }

  OutputBuffer& out_;
  const uint32_t* codeBits_;
  const uint8_t* codeLength_;
  std::array<uint64_t, 256> literalBits_{};
  std::array<uint8_t, 256> literalLength_{};
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  bool uncoded_ = false;
};

}  // namespace

void Squeezer::countBytes(const uint8_t* data, size_t size) {
  byteCount_ += size;
  countRawBytes(data, size, byteCounts_);
  auto ignore = [](const uint8_t*, size_t) {};
  auto countRun = [this](uint8_t byte, unsigned length) {
    ++runCounts_[length];
    runExtra_[byte] += length - 1;
  };
  splitRuns(data, size, runState_, ignore, countRun);
}

SqueezeStatus Squeezer::countFrom(ByteSource& source) {
  std::vector<uint8_t> buffer(kIoBufferSize);
  for (;;) {
    int64_t got = source.read(buffer.data(), buffer.size());
    if (got < 0) return SqueezeStatus::ReadFailed;
    if (got == 0) return SqueezeStatus::Ok;
    countBytes(buffer.data(), static_cast<size_t>(got));
  }
}

void Squeezer::buildCode() {
  // The symbols that the pre-pass makes of the bytes counted, with the held-back run.
  std::array<uint64_t, 256> runCounts = runCounts_;
  std::array<uint64_t, 256> runExtra = runExtra_;
  if (runState_.pending && runState_.length >= 3) {
    ++runCounts[runState_.length];
    runExtra[runState_.byte] += runState_.length - 1;
  }
  std::array<uint64_t, kSymbolCount> weights{};
  for (unsigned b = 0; b < 256; ++b) {
    uint64_t literal = byteCounts_[b] - runExtra[b];
    weights[b] += literal + runCounts[b];
    weights[kRepeatMark] += runCounts[b];
  }
  weights[0] += byteCounts_[kRepeatMark] - runExtra[kRepeatMark];
  weights[kEndOfData] = 1;
  uint64_t sum = 0;
  for (unsigned b = 0; b < 256; ++b) sum += b * byteCounts_[b];
  checksum_ = static_cast<uint16_t>(sum);

  // Tree nodes: 0-256 are the leaves, the internal ones follow.
  std::vector<std::array<int, 2>> children;
  int root = -1;
  for (;;) {
    children.clear();
    using Item = std::pair<uint64_t, int>;  // weight, then node id for a stable order
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (unsigned s = 0; s < kSymbolCount; ++s) {
      if (weights[s] > 0) queue.push({weights[s], static_cast<int>(s)});
    }
    while (queue.size() > 1) {
      Item a = queue.top();
      queue.pop();
      Item b = queue.top();
      queue.pop();
      int id = static_cast<int>(kSymbolCount + children.size());
      children.push_back({a.second, b.second});
      queue.push({a.first + b.first, id});
    }
    root = queue.top().second;

    // Depths, from the root down; an internal node's id is above its children's.
    unsigned maxDepth = 0;
    std::vector<unsigned> nodeDepth(children.size(), 0);
    for (size_t i = children.size(); i-- > 0;) {
      for (int child : children[i]) {
        unsigned d = nodeDepth[i] + 1;
        if (child >= static_cast<int>(kSymbolCount)) {
          nodeDepth[child - kSymbolCount] = d;
        } else {
          maxDepth = std::max(maxDepth, d);
        }
      }
    }
    if (maxDepth <= kMaxCodeLength) break;
    // Flatter weights give a shallower tree; every symbol keeps a weight of at least 1.
    for (uint64_t& w : weights) {
      if (w > 0) w = (w + 1) / 2;
    }
  }

  codeBits_.fill(0);
  codeLength_.fill(0);
  if (children.empty()) {
    // Only the end of data: one node whose both children are that leaf, a 1-bit code.
    nodeCount_ = 1;
    nodes_[0] = nodes_[1] = static_cast<int16_t>(-static_cast<int>(kEndOfData) - 1);
    codeLength_[kEndOfData] = 1;
    return;
  }

  // File order: breadth first from the root, which must be node 0.
  std::vector<int> order;
  order.push_back(root);
  std::vector<uint32_t> nodeCode(children.size(), 0);
  std::vector<uint8_t> nodeLength(children.size(), 0);
  for (size_t next = 0; next < order.size(); ++next) {
    int internal = order[next] - static_cast<int>(kSymbolCount);
    for (unsigned bit = 0; bit < 2; ++bit) {
      int child = children[internal][bit];
      uint32_t code = nodeCode[internal] | (bit << nodeLength[internal]);
      auto length = static_cast<uint8_t>(nodeLength[internal] + 1);
      if (child >= static_cast<int>(kSymbolCount)) {
        int childInternal = child - static_cast<int>(kSymbolCount);
        nodes_[2 * next + bit] = static_cast<int16_t>(order.size());
        order.push_back(child);
        nodeCode[childInternal] = code;
        nodeLength[childInternal] = length;
      } else {
        nodes_[2 * next + bit] = static_cast<int16_t>(-child - 1);
        codeBits_[child] = code;
        codeLength_[child] = length;
      }
    }
  }
  nodeCount_ = static_cast<unsigned>(order.size());
}

SqueezeStatus Squeezer::writeSqueezed(ByteSource& source, std::string_view storedName,
                                      ByteSink& sink) {
  buildCode();

  OutputBuffer out(sink);
  out.put(kMagic0);
  out.put(kMagic1);
  put16(out, checksum_);
  for (char c : storedName) out.put(static_cast<uint8_t>(c));
  out.put(0);
  put16(out, static_cast<uint16_t>(nodeCount_));
  for (unsigned i = 0; i < 2 * nodeCount_; ++i) put16(out, static_cast<uint16_t>(nodes_[i]));

  BitEncoder encoder(out, codeBits_.data(), codeLength_.data());
  auto literals = [&encoder](const uint8_t* data, size_t size) { encoder.literals(data, size); };
  auto run = [&encoder](uint8_t byte, unsigned length) { encoder.run(byte, length); };
  std::vector<uint8_t> buffer(kIoBufferSize);
  SqueezeRunState state;
  uint64_t byteCount = 0;
  uint16_t checksum = 0;
  for (;;) {
    int64_t got = source.read(buffer.data(), buffer.size());
    if (got < 0) return SqueezeStatus::ReadFailed;
    if (got == 0) break;
    auto size = static_cast<size_t>(got);
    byteCount += size;
    checksum = static_cast<uint16_t>(checksum + sumBytes(buffer.data(), size));
    splitRuns(buffer.data(), size, state, literals, run);
    if (!out.ok_) return SqueezeStatus::WriteFailed;
  }
  finishRuns(state, literals, run);
  encoder.finish();
  if (encoder.uncoded() || byteCount != byteCount_ || checksum != checksum_) {
    return SqueezeStatus::InputChanged;
  }
  out.put(0);
  std::string tail = out.lastBytes();
  if (tail.size() == 8 && static_cast<uint8_t>(tail[0]) == 0x77 &&
      static_cast<uint8_t>(tail[1]) == 0xFF) {
    out.put(0);
  }
  return out.flush() ? SqueezeStatus::Ok : SqueezeStatus::WriteFailed;
}

// ---------------------------------------------------------------------------------------
// Unsqueezing

namespace {

// Child indexes in range, leaves naming symbols 0-256, and no cycle reachable from the
// root, so that every walk ends at a leaf within 256 steps.
bool validTree(const std::vector<int16_t>& nodes, unsigned nodeCount) {
  for (unsigned i = 0; i < 2 * nodeCount; ++i) {
    int v = nodes[i];
    if (v >= static_cast<int>(nodeCount) || v < -static_cast<int>(kSymbolCount)) return false;
  }
  std::vector<uint8_t> state(nodeCount, 0);         // 0 unseen, 1 on the path, 2 done
  std::vector<std::pair<unsigned, unsigned>> path;  // node, next child to look at
  path.push_back({0, 0});
  state[0] = 1;
  while (!path.empty()) {
    auto& [node, next] = path.back();
    if (next == 2) {
      state[node] = 2;
      path.pop_back();
      continue;
    }
    int child = nodes[2 * node + next];
    ++next;
    if (child < 0) continue;
    if (state[child] == 1) return false;
    if (state[child] == 0) {
      state[child] = 1;
      path.push_back({static_cast<unsigned>(child), 0});
    }
  }
  return true;
}

// The decoding table: for every pattern of kTableBits bits, what the first code in it
// decodes to, and, when that is a byte that stands for itself and the next code also fits,
// that second byte too. A code longer than the table leaves the node reached.
//   bits 0-8   the first symbol, or with kNodeFlag the node to go on from
//   bit 10     kPairFlag: bits 16-23 hold a second plain byte
//   bits 11-15 the length of the first code
//   bits 24-28 the length of both codes (of the first alone without kPairFlag)
constexpr uint32_t kNodeFlag = 1u << 9;
constexpr uint32_t kPairFlag = 1u << 10;

struct TableWalk {
  bool leaf;
  unsigned value;  // symbol, or node
  unsigned length;
};

TableWalk walkBits(const std::vector<int16_t>& nodes, uint32_t pattern, unsigned available) {
  unsigned node = 0;
  for (unsigned d = 0; d < available; ++d) {
    int child = nodes[2 * node + ((pattern >> d) & 1)];
    if (child < 0) return {true, static_cast<unsigned>(-child - 1), d + 1};
    node = static_cast<unsigned>(child);
  }
  return {false, node, available};
}

bool plainByte(unsigned symbol) {
  return symbol < kEndOfData && symbol != kRepeatMark;
}

std::vector<uint32_t> buildTable(const std::vector<int16_t>& nodes) {
  std::vector<uint32_t> table(1u << kTableBits);
  for (uint32_t pattern = 0; pattern < table.size(); ++pattern) {
    TableWalk first = walkBits(nodes, pattern, kTableBits);
    if (!first.leaf) {
      table[pattern] = (kTableBits << 24) | (kTableBits << 11) | kNodeFlag | first.value;
      continue;
    }
    uint32_t entry = (first.length << 24) | (first.length << 11) | first.value;
    if (plainByte(first.value) && first.length < kTableBits) {
      TableWalk second = walkBits(nodes, pattern >> first.length, kTableBits - first.length);
      if (second.leaf && plainByte(second.value)) {
        entry = ((first.length + second.length) << 24) | (second.value << 16) | kPairFlag |
                (first.length << 11) | first.value;
      }
    }
    table[pattern] = entry;
  }
  return table;
}

class Decoder {
 public:
  Decoder(ByteSource& source, ByteSink& sink) : in_(source), out_(sink) {}

  UnsqueezeResult run() {
    UnsqueezeResult result;
    result.status = decode(result);
    result.size = size_;
    return result;
  }

 private:
  SqueezeStatus endOfInput() const {
    return in_.failed_ ? SqueezeStatus::ReadFailed : SqueezeStatus::Truncated;
  }

  bool read16(uint16_t& value) {
    int lo = in_.next();
    int hi = lo < 0 ? -1 : in_.next();
    if (hi < 0) return false;
    value = static_cast<uint16_t>(lo | (hi << 8));
    return true;
  }

  // Tops the bit word up to at least 57 bits, byte by byte, reading on as needed. At the
  // end of the input zero bits are put in behind the last real one and counted in
  // padBits_; a code that reaches into them means the file was cut short. False once that
  // has happened, or on a read failure.
  bool refillSlowly() {
    while (bitCount_ <= 56) {
      if (in_.pos_ == in_.end_ && !in_.fill()) {
        if (in_.failed_ || bitCount_ < padBits_) return false;
        padBits_ += 64 - bitCount_;
        bitCount_ = 64;
        break;
      }
      bits_ |= static_cast<uint64_t>(in_.data_[in_.pos_++]) << bitCount_;
      bitCount_ += 8;
    }
    return true;
  }

  bool flushOutput(size_t used) {
    if (used == 0) return out_.ok_;
    lastByte_ = out_.data_[used - 1];
    out_.used_ = used;
    checksum_ = static_cast<uint16_t>(checksum_ + sumBytes(out_.data_.data(), used));
    size_ += used;
    return out_.flush();
  }

  // One symbol, from the bit word in the members: -1 when the input ends first.
  int nextSymbol(const std::vector<int16_t>& nodes, const uint32_t* lookup) {
    if (bitCount_ < kTableBits && !refillSlowly()) return -1;
    const uint32_t entry = lookup[bits_ & kTableMask];
    const unsigned length = (entry >> 11) & 0x1F;
    bits_ >>= length;
    bitCount_ -= length;
    if (!(entry & kNodeFlag)) return static_cast<int>(entry & 0x1FF);
    return finishLongCode(nodes, static_cast<int>(entry & 0x1FF));
  }

  // The rest of a code longer than the table, bit by bit from `node`; the tree has no
  // cycle, so this ends. -1 when the input ends first.
  int finishLongCode(const std::vector<int16_t>& nodes, int node) {
    for (;;) {
      if (bitCount_ == 0 && !refillSlowly()) return -1;
      const int child = nodes[2 * node + (bits_ & 1)];
      bits_ >>= 1;
      --bitCount_;
      if (child < 0) return -child - 1;
      node = child;
    }
  }

  SqueezeStatus decode(UnsqueezeResult& result) {
    int m0 = in_.next();
    int m1 = m0 < 0 ? -1 : in_.next();
    if (in_.failed_) return SqueezeStatus::ReadFailed;
    if (m0 != kMagic0 || m1 != kMagic1) return SqueezeStatus::NotSqueezed;
    if (!read16(result.checksum)) return endOfInput();
    for (;;) {
      int c = in_.next();
      if (c < 0) return endOfInput();
      if (c == 0) break;
      result.storedName.push_back(static_cast<char>(c));
    }
    uint16_t nodeCount;
    if (!read16(nodeCount)) return endOfInput();
    if (nodeCount > kMaxNodes) return SqueezeStatus::CorruptTree;
    std::vector<int16_t> nodes(2 * nodeCount);
    for (int16_t& child : nodes) {
      uint16_t value;
      if (!read16(value)) return endOfInput();
      child = static_cast<int16_t>(value);
    }
    if (nodeCount == 0) {
      // No tree: no data.
      return result.checksum == 0 ? SqueezeStatus::Ok : SqueezeStatus::BadChecksum;
    }
    if (!validTree(nodes, nodeCount)) return SqueezeStatus::CorruptTree;

    SqueezeStatus status = decodeStream(nodes);
    if (status != SqueezeStatus::Ok) return status;
    if (checksum_ != result.checksum) return SqueezeStatus::BadChecksum;
    return SqueezeStatus::Ok;
  }

  SqueezeStatus decodeStream(const std::vector<int16_t>& nodes) {
    const std::vector<uint32_t> table = buildTable(nodes);
    const uint32_t* const lookup = table.data();
    uint8_t* const out = out_.data_.data();
    const uint8_t* const data = in_.data_.data();
    size_t used = 0;

    // The hot state lives in locals, and is handed to the members (and back) only around
    // the rare paths: the output is written through a byte pointer, which could alias them.
    uint64_t bits = bits_;
    unsigned bitCount = bitCount_;
    size_t pos = in_.pos_;
    auto save = [this](uint64_t b, unsigned c, size_t p) {
      bits_ = b;
      bitCount_ = c;
      in_.pos_ = p;
    };

    for (;;) {
      if (bitCount < kTableBits) {
        if (in_.end_ - pos >= 8) {
          bits |= load64(data + pos) << bitCount;
          pos += (63 - bitCount) >> 3;
          bitCount |= 56;
        } else {
          save(bits, bitCount, pos);
          if (!refillSlowly()) return endOfInput();
          bits = bits_;
          bitCount = bitCount_;
          pos = in_.pos_;
        }
      }
      const uint32_t entry = lookup[bits & kTableMask];
      if (entry & kPairFlag) {
        const unsigned length = entry >> 24;
        bits >>= length;
        bitCount -= length;
        out[used] = static_cast<uint8_t>(entry);
        out[used + 1] = static_cast<uint8_t>(entry >> 16);
        used += 2;
      } else {
        const unsigned length = (entry >> 11) & 0x1F;
        bits >>= length;
        bitCount -= length;
        int symbol = static_cast<int>(entry & 0x1FF);
        if (entry & kNodeFlag) {
          save(bits, bitCount, pos);
          symbol = finishLongCode(nodes, symbol);
          if (symbol < 0) return endOfInput();
          bits = bits_;
          bitCount = bitCount_;
          pos = in_.pos_;
        }
        if (plainByte(static_cast<unsigned>(symbol))) {
          out[used++] = static_cast<uint8_t>(symbol);
        } else if (symbol == kRepeatMark) {
          save(bits, bitCount, pos);
          const int count = nextSymbol(nodes, lookup);
          if (count < 0) return endOfInput();
          bits = bits_;
          bitCount = bitCount_;
          pos = in_.pos_;
          const int previous = used > 0 ? out[used - 1] : lastByte_;
          if (count == 0) {
            out[used++] = kRepeatMark;
          } else if (count == static_cast<int>(kEndOfData) || previous < 0) {
            return SqueezeStatus::CorruptData;
          } else {
            std::memset(out + used, previous, static_cast<size_t>(count - 1));
            used += static_cast<size_t>(count - 1);
          }
        } else {
          break;  // end of data
        }
      }
      if (used >= kIoBufferSize) {
        if (!flushOutput(used)) return SqueezeStatus::WriteFailed;
        used = 0;
      }
    }
    if (bitCount < padBits_) return SqueezeStatus::Truncated;
    if (!flushOutput(used)) return SqueezeStatus::WriteFailed;
    return SqueezeStatus::Ok;
  }

  InputBuffer in_;
  OutputBuffer out_;
  uint64_t bits_ = 0;
  unsigned bitCount_ = 0;
  unsigned padBits_ = 0;
  int lastByte_ = -1;  // the last byte handed to the sink, which a repeat may copy
  uint16_t checksum_ = 0;
  uint64_t size_ = 0;
};

}  // namespace

UnsqueezeResult unsqueeze(ByteSource& source, ByteSink& sink) {
  return Decoder(source, sink).run();
}

SqueezeStatus squeezeBytes(std::string_view data, std::string_view storedName,
                           std::string& squeezed) {
  Squeezer squeezer;
  squeezer.countBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  MemorySource source(data);
  StringSink sink;
  SqueezeStatus status = squeezer.writeSqueezed(source, storedName, sink);
  squeezed = std::move(sink.bytes);
  return status;
}

UnsqueezeResult unsqueezeBytes(std::string_view squeezed, std::string& data) {
  MemorySource source(squeezed);
  StringSink sink;
  UnsqueezeResult result = unsqueeze(source, sink);
  data = std::move(sink.bytes);
  return result;
}

std::string storedNameFor(std::string_view inputPath) {
  size_t cut = inputPath.find_last_of("\\/");
  std::string_view base = cut == std::string_view::npos ? inputPath : inputPath.substr(cut + 1);
  if (cut == std::string_view::npos && base.size() >= 2 && base[1] == ':') base.remove_prefix(2);
  std::string name;
  for (char c : base) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return "QBAG";
    name.push_back(asciiUpper(c));
  }
  return name.empty() ? "QBAG" : name;
}

}  // namespace zem
