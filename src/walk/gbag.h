// Handling one changed G bag: a ZIP or ARC archive of further bags. The bag is unpacked by an
// external unpacker into the scratch directory "$" beside it, "$" is walked one level deeper
// (so its Q bags are rewritten and inner G bags handled in turn), and the bag is packed again
// from "$" by the external packer, which moves the files back in; "$" is then removed.
//
// Calling sequence: scanBags calls processGBag for a changed bag whose name begins with "G",
// after showing the bag's name without a line end; processGBag ends that line. A bag of the
// outbound directory itself (level 0) first sets walk.gbagAddress from its name. On return
// the current directory is the one that was current on entry.
//
// Errors: the exit statuses of the external programs are not looked at, nor are failures to
// make, empty, enter or remove "$": the bag is counted all the same. A program that cannot
// be started at all is shown as "Error executing <program>" at the indentation of the bag's
// contents, and the result is then BagHandling::ProgramNotStarted; so is the result when the
// walk inside the bag met such a program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bagdb/bagdb.h"
#include "common/net_address.h"
#include "common/packer_kind.h"
#include "platform/platform.h"
#include "walk/scan.h"

namespace zem {

// The address text that a top-level G bag's name carries: its characters 10-12, "/", its
// characters 6-8 (counted from 1), ending at the first position the name does not reach.
// "G0000012.034" gives "034/012".
std::string gbagAddressText(std::string_view bagName);
NetAddress gbagAddressFromName(std::string_view bagName);

// The kind of archive by the bag's first byte: ARC for 1Ah or an empty (or unreadable) file,
// ZIP for any other byte, and ZIP as well when the bag cannot be opened at all.
PackerKind gbagKindOf(Platform& platform, std::string_view bagName);

// The programs and switches of each kind of archive.
struct GBagTools {
  const char* unpacker;
  const char* unpackSwitch;
  const char* packer;
  const char* packSwitch;
};
GBagTools toolsFor(PackerKind kind);  // Zip or Arc

// `record` may be null (a bag whose record could not be made); when present its packerKind
// is set to the kind found.
BagHandling processGBag(WalkContext& walk, uint16_t level, const std::string& bagName,
                        BagRecord* record);

}  // namespace zem
