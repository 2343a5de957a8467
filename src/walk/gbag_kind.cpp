/*
 * Takes a G bag's net address from its name and its packer kind from its first byte, and maps that
 * kind to the external programs and switches.
 */
#include "walk/gbag_kind.h"

#include <memory>

#include "route/address.h"

namespace zem {

namespace {

// Appends the name's characters at the 0-based positions [first, first + 3); false when the
// name ends before the last of them.
bool appendPositions(std::string_view name, size_t first, std::string& text) {
  for (size_t i = first; i < first + 3; ++i) {
    if (i >= name.size()) return false;
    text.push_back(name[i]);
  }
  return true;
}

}  // namespace

std::string gbagAddressText(std::string_view bagName) {
  std::string text;
  // "G0000012.034" gives "034/012". A name that ends early keeps what was copied, without the
  // slash: "G0000012.03" gives "03".
  if (appendPositions(bagName, 9, text)) {
    text.push_back('/');
    appendPositions(bagName, 5, text);
  }
  return text;
}

NetAddress gbagAddressFromName(std::string_view bagName) {
  return parseNetAddress(gbagAddressText(bagName));
}

std::optional<PackerKind> readGBagKind(FileSystem& files, std::string_view bagName) {
  const std::unique_ptr<File> bag = files.open(bagName, OpenMode::Read, ShareMode::DenyNone);
  if (!bag) return std::nullopt;
  char first = 0;
  const int64_t got = bag->read(&first, 1);
  // An empty bag or a failed read is passed on as no bytes, not as a zero byte.
  return gbagKindOfFirstBytes(std::string_view(&first, got == 1 ? 1 : 0));
}

GBagTools toolsFor(PackerKind kind) {
  if (kind == PackerKind::Arc) return {"PKXARC.EXE", "-r", "PKARC.EXE", "-m"};
  return {"PKUNZIP.EXE", "-o", "PKZIP.EXE", "-m"};
}

}  // namespace zem
