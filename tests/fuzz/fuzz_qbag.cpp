// The Q bag stream, its head-line decoders and the message tracer on any unsqueezed bag: the bag is
// copied as the rewrite cycle copies it. Every line that is not a route line must come out as the
// line reader gave it, in its order; the head-line decoders must stay inside their input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/statistics.h"
#include "fuzz/fuzz_check.h"
#include "output/emit.h"
#include "qbag/bag_stream.h"
#include "qbag/codec.h"
#include "qbag/tracer.h"
#include "support/memory_platform.h"

namespace {

// The lines as the DOS text layer delivers them: CR LF as LF, nothing from the first
// Ctrl-Z on, a last fragment without CR dropped; route lines left out.
std::vector<std::string> plainLines(const std::string& bytes, bool translate) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (translate && c == '\x1A') break;
    if (translate && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += c;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', start)) {
    std::string line = text.substr(start, at - start);
    if (!zem::routeTextOf(line)) lines.push_back(std::move(line));
    start = at + 1;
  }
  return lines;
}

void headLineDecoders(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  const size_t n = size > 0 ? data[0] % 8 : 0;
  ZEM_FUZZ_CHECK(zem::escapedLength(raw, n) <= raw.size());
  const size_t decoded = zem::unescapeBytes(raw, raw.size());
  ZEM_FUZZ_CHECK(decoded <= size);
  const zem::QBagKey key = {size > 1 ? data[1] : uint8_t{0}, size > 2 ? data[2] : uint8_t{0}};
  std::string twice(reinterpret_cast<const char*>(data), size);
  zem::descrambleBytes(key, twice, size);
  zem::descrambleBytes(key, twice, size);
  ZEM_FUZZ_CHECK(twice == std::string(reinterpret_cast<const char*>(data), size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  headLineDecoders(data, size);

  const std::string input(reinterpret_cast<const char*>(data), size);
  zem::MemoryPlatform platform;
  platform.putFile("\\ZEMIN.TMP", input);
  zem::Output output(platform);
  output.loadCountrySettings();
  zem::RunStatistics stats;
  {
    std::unique_ptr<zem::File> in =
        platform.open("\\ZEMIN.TMP", zem::OpenMode::Read, zem::ShareMode::DenyNone);
    std::unique_ptr<zem::File> out =
        platform.open("\\ZEMOUT.TMP", zem::OpenMode::CreateTruncate, zem::ShareMode::DenyWrite);
    // Small buffers of a size the input picks, so that lines cross buffer boundaries.
    zem::BagStream stream(*in, out.get(), 16 + (size > 3 ? data[3] : 0));
    zem::BagHead head;
    if (stream.readHead(head)) {
      zem::QBagState bag;
      uint16_t number = head.firstMessageNumber;
      const zem::RouteStamp stamp{zem::composeNetAddress(250, 7), zem::composeNetAddress(34, 12), 9,
                                  "tu"};
      uint16_t messages = 0;
      while (!stream.atEnd() && stream.outputOk()) {
        zem::traceMessage(stream, bag, number, 1, stamp, stats, output);
        ++messages;
        ZEM_FUZZ_CHECK(messages <= size + 1);  // every call takes at least one line
      }
      ZEM_FUZZ_CHECK(stream.finishOutput());
      const std::vector<std::string> before = plainLines(input, true);
      const std::vector<std::string> after = plainLines(*platform.file("\\ZEMOUT.TMP"), false);
      ZEM_FUZZ_CHECK(before == after);
    }
  }
  return 0;
}
