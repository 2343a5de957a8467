// What a G bag's name and first byte say of it: the node it goes to, the kind of archive it
// is, and the programs and switches that unpack and pack that kind. The walk, --check, the
// node kit and the route map all take these facts from here.
//
// Errors: readGBagKind gives nullopt for a bag that cannot be opened (the platform's
// lastError() says why); the rest are plain functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/net_address.h"
#include "common/packer_kind.h"
#include "platform/file_system.h"

namespace zem {

// The address text that a top-level G bag's name carries: its characters 10-12, "/", its
// characters 6-8 (counted from 1), ending at the first position the name does not reach.
// "G0000012.034" gives "034/012".
std::string gbagAddressText(std::string_view bagName);
NetAddress gbagAddressFromName(std::string_view bagName);

// The kind of archive by the bag's first byte (gbagKindOfFirstBytes): ARC for 1Ah or an
// empty (or unreadable) file, ZIP for any other byte; nullopt when the bag cannot be opened.
std::optional<PackerKind> readGBagKind(FileSystem& files, std::string_view bagName);

// The programs and switches of each kind of archive.
struct GBagTools {
  const char* unpacker;
  const char* unpackSwitch;
  const char* packer;
  const char* packSwitch;
};
GBagTools toolsFor(PackerKind kind);  // Zip or Arc

}  // namespace zem
