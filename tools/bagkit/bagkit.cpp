/*
 * Turns plain text and numbers into the bytes of an unsqueezed bag. A head line is scrambled with
 * the key, then escaped, and only then ended with CR, so that this CR is the one raw control byte
 * that ends it. Messages pass through neither step, so buildBag uses the key for its first two
 * lines alone.
 */
#include "bagkit/bagkit.h"

namespace zem::bagkit {

std::string escapeHeadBytes(std::string_view decoded) {
  std::string raw;
  raw.reserve(decoded.size() * 2);
  for (char c : decoded) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20) {
      // The sum lies between 20h and 3Fh and so needs no escape itself: 0Dh goes out as 10h 2Dh.
      raw += '\x10';
      raw += static_cast<char>(byte + 0x20);
    } else {
      raw += c;
    }
  }
  return raw;
}

std::string scrambleBytes(const Key& key, std::string_view bytes) {
  std::string out(bytes);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) ^ key[(i % 2 == 0) ? 1 : 0]);
  }
  return out;
}

std::string encodeBagHeaderLine(const Key& key, std::string_view headerText) {
  std::string decoded = scrambleBytes(key, headerText);
  // The key bytes go in unscrambled but before the escaping, as either may be below 20h.
  decoded += static_cast<char>(key[0]);
  decoded += static_cast<char>(key[1]);
  return escapeHeadBytes(decoded) + '\r';
}

std::string encodeNumberLine(const Key& key, uint16_t number) {
  const char bytes[2] = {static_cast<char>(number >> 8), static_cast<char>(number & 0xFF)};
  // With key 10h, 20h the number 0102h scrambles to 21h 12h and is written 21h 10h 32h. The
  // explicit length keeps zero bytes.
  return escapeHeadBytes(scrambleBytes(key, std::string_view(bytes, 2))) + '\r';
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\r';
  }
  return out;
}

std::string buildMessage(const BagMessage& message) {
  std::string out = message.firstLine + '\r';
  out += joinLines(message.headLines);
  out += '\x11';
  out += message.bodyStartText;
  out += '\r';
  out += joinLines(message.textLines);
  out += '\x13';
  out += message.endText;
  out += '\r';
  return out;
}

std::string buildBag(const Key& key, std::string_view headerText, uint16_t firstNumber,
                     const std::vector<std::string>& messages) {
  std::string out = encodeBagHeaderLine(key, headerText) + encodeNumberLine(key, firstNumber);
  for (const std::string& message : messages) out += message;
  return out;
}

}  // namespace zem::bagkit
