// Files written or read whole through the platform, for the companion programs, the kits and
// the benchmarks:
//
//   writeWholeFile(platform, "\\GT\\SCHEDULE.BBS", bytes, error);  // a new file of that name
//   replaceWholeFile(platform, "route-map.html", page, error);     // the old one until the end
//   readWholeFile(platform, "map.svg", bytes, error);
//
// writeWholeFile always makes a new file (OpenMode::CreateNew): whatever had the name, a file
// or a symbolic link, is replaced, never written through. replaceWholeFile writes a
// temporary beside the file (its name with ".tmp") and renames it over the file, so that a
// reader sees the old bytes or the new, never a part (io/replacement_file.h).
//
// Errors: false with `error` set to one line naming the file in quotes: "cannot create
// "X": not found", "cannot write "X": disk full", "cannot read "X": access denied".
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zem {

bool writeWholeFile(Platform& platform, const std::string& path, std::string_view bytes,
                    std::string& error);

bool replaceWholeFile(Platform& platform, const std::string& path, std::string_view bytes,
                      std::string& error);

// `bytes` is replaced by the file's, read in pieces of 64 KiB.
bool readWholeFile(Platform& platform, const std::string& path, std::string& bytes,
                   std::string& error);

}  // namespace zem
