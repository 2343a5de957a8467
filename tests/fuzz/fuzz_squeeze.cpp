// The squeezed Q bag format of the NMSQ.EXE stand-in: any bytes unsqueeze without harm, and
// any bytes squeeze to a file that unsqueezes to them again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "nmsq/squeeze.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string plain;
  zem::unsqueezeBytes(input, plain);

  std::string squeezed;
  ZEM_FUZZ_CHECK(zem::squeezeBytes(input, "Q1.001", squeezed) == zem::SqueezeStatus::Ok);
  std::string back;
  const zem::UnsqueezeResult result = zem::unsqueezeBytes(squeezed, back);
  ZEM_FUZZ_CHECK(result.status == zem::SqueezeStatus::Ok);
  ZEM_FUZZ_CHECK(back == input);
  return 0;
}
