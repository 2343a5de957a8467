#include "qbag/codec.h"

#include <algorithm>
#include <cstring>

namespace zem {

namespace {

constexpr char kEscape = 0x10;
constexpr uint8_t kReformatMark = 0xF4;

// Up to three bytes of a reformatted header text's group; the text may end inside it.
std::string_view headerGroup(std::string_view text, size_t start) {
  if (start >= text.size()) return {};
  return text.substr(start, 3);
}

}  // namespace

size_t unescapeBytes(std::string& buffer, size_t rawCount) {
  int64_t remaining = static_cast<int64_t>(std::min(rawCount, buffer.size()));
  size_t read = 0;
  size_t decoded = 0;
  while (remaining != 0 && remaining != -1) {
    char byte = buffer[read];
    if (byte == kEscape) {
      if (read + 1 >= buffer.size()) break;
      ++read;
      byte = static_cast<char>(static_cast<uint8_t>(buffer[read]) - 0x20u);
      --remaining;
    }
    buffer[decoded] = byte;
    ++read;
    ++decoded;
    --remaining;
  }
  return decoded;
}

size_t escapedLength(std::string_view raw, size_t n) {
  if (n == 0) return 0;
  size_t counted = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != kEscape && ++counted == n) return i + 1;
  }
  return raw.size();
}

void descrambleBytes(const QBagKey& key, std::string& buffer, size_t count) {
  count = std::min(count, buffer.size());
  for (size_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<char>(static_cast<uint8_t>(buffer[i]) ^ key[(i % 2 == 0) ? 1 : 0]);
  }
}

bool decodeBagHeader(std::string_view held, size_t length, QBagKey& key, std::string& text) {
  length = std::min(length, held.size());
  BagHeaderDecoder decoder;
  decoder.feed(held.substr(0, length));
  return decoder.finish(length < held.size() ? &held[length] : nullptr, key, text);
}

void BagHeaderDecoder::take(uint8_t decoded) {
  if (kept_.size() < kMaxHeaderText) kept_ += static_cast<char>(decoded);
  last_[0] = last_[1];
  last_[1] = decoded;
  ++decoded_;
}

void BagHeaderDecoder::feed(std::string_view raw) {
  size_t i = 0;
  while (i < raw.size()) {
    if (escapePending_) {
      escapePending_ = false;
      take(static_cast<uint8_t>(static_cast<uint8_t>(raw[i++]) - 0x20u));
      continue;
    }
    if (raw[i] == kEscape) {
      escapePending_ = true;
      ++i;
      continue;
    }
    if (kept_.size() < kMaxHeaderText) {
      take(static_cast<uint8_t>(raw[i++]));
      continue;
    }
    // The text's start is kept: of a stretch without escapes only its count and its last
    // two bytes matter, so a long line costs a scan for the escape byte.
    const char* const start = raw.data() + i;
    const void* escape = std::memchr(start, kEscape, raw.size() - i);
    const size_t plain =
        escape ? static_cast<size_t>(static_cast<const char*>(escape) - start) : raw.size() - i;
    last_[0] = plain >= 2 ? static_cast<uint8_t>(start[plain - 2]) : last_[1];
    last_[1] = static_cast<uint8_t>(start[plain - 1]);
    decoded_ += plain;
    i += plain;
  }
}

bool BagHeaderDecoder::finish(const char* behind, QBagKey& key, std::string& text) {
  // An escape in the line's last place takes the byte behind the line; with none, the
  // decoding ends before it.
  if (escapePending_ && behind != nullptr) {
    take(static_cast<uint8_t>(static_cast<uint8_t>(*behind) - 0x20u));
  }
  escapePending_ = false;
  if (decoded_ < 2) return false;

  key = {last_[0], last_[1]};
  std::string line =
      kept_.substr(0, static_cast<size_t>(std::min<uint64_t>(decoded_ - 2, kMaxHeaderText)));
  descrambleBytes(key, line, line.size());
  line.resize(std::min(line.size(), line.find('\0')));

  if (!line.empty() && static_cast<uint8_t>(line[0]) == kReformatMark) {
    const std::string_view whole = line;
    std::string reformatted;
    reformatted.reserve(21);
    reformatted.append(headerGroup(whole, 1)).append("/").append(headerGroup(whole, 4));
    reformatted.append(": VUVE ");
    reformatted.append(headerGroup(whole, 7)).append("/").append(headerGroup(whole, 10));
    line = std::move(reformatted);
  }
  text = std::move(line);
  return true;
}

uint16_t decodeMessageNumber(const QBagKey& key, std::string_view held) {
  // The counted range ends on a byte other than the escape (unless the line runs out), so
  // every escape in it finds its operand inside it.
  std::string head(held.substr(0, escapedLength(held, 2)));
  size_t decoded = std::min<size_t>(unescapeBytes(head, head.size()), 2);
  head.resize(decoded);
  descrambleBytes(key, head, decoded);
  uint16_t high = decoded > 0 ? static_cast<uint8_t>(head[0]) : 0;
  uint16_t low = decoded > 1 ? static_cast<uint8_t>(head[1]) : 0;
  return static_cast<uint16_t>(high * 256u + low);
}

}  // namespace zem
