// SHA-256 (FIPS 180-4), with which the sample node records the files it made, so that a
// file changed since is told from one left as it was.
//
//   Sha256 digest;
//   digest.add(bytes, size);      // as often as needed
//   std::string hex = digest.finishHex();
//   digestOfFile(file, hex, size);  // a whole open file
//
// No errors. After finishHex the object is spent: make a new one for the next digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zem::samplenode {

class Sha256 {
 public:
  Sha256();
  void add(const void* data, size_t size);
  // The digest in 64 lower-case hexadecimal digits.
  std::string finishHex();

 private:
  void compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> block_{};
  size_t blockFill_ = 0;
  uint64_t totalBytes_ = 0;
};

std::string sha256Hex(std::string_view bytes);

// The digest of the open file read through from its position, and how many bytes it gave;
// false when a read fails (the file's lastError() says why).
bool digestOfFile(File& file, std::string& hex, uint64_t& size);

}  // namespace zem::samplenode
