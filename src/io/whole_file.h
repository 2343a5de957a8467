// Files written or read whole through the platform, for the companion programs, the kits and
// the benchmarks:
//
//   writeWholeFile(files, "\\GT\\SCHEDULE.BBS", bytes, error);  // a new file of that name
//   replaceWholeFile(files, "route-map.html", page, error);     // the old one until the end
//   readWholeFile(files, "map.svg", bytes, error);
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

#include "platform/file_system.h"

namespace zem {

bool writeWholeFile(FileSystem& files, const std::string& path, std::string_view bytes,
                    std::string& error);

bool replaceWholeFile(FileSystem& files, const std::string& path, std::string_view bytes,
                      std::string& error);

// `bytes` is replaced by the file's, read in pieces of 64 KiB.
bool readWholeFile(FileSystem& files, const std::string& path, std::string& bytes,
                   std::string& error);

}  // namespace zem
