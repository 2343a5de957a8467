// The plain files of a node as the node kit writes them through the node's Platform (whole,
// as new files: io/whole_file.h): DOS text, and for runs that must find every bag unchanged,
// empty G bags and a bag database that holds them as they stand.
//
//   writeWholeFile(node, "GT\\SCHEDULE.BBS", dosText("NET=250\nNODE=7\n"), error);
//   std::vector<DirEntry> found;
//   node.findFiles("\\MAILOUT\\G0*.*", found);
//   writeWholeFile(node, "\\GT\\LOGS\\ZEMTRACK.DAT", databaseOf(found), error);
//
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/whole_file.h"
#include "platform/platform.h"

namespace zem::nodekit {

// DOS text: every LF as CR LF.
std::string dosText(std::string_view text);

// A ZIP archive without members: its end-of-central-directory record alone. A G bag of it
// is only ever listed, never unpacked.
std::string emptyZipArchive();

// The bytes of a bag database with one ZIP record for each entry, its date, time and size as
// found, in the order given; an entry whose name does not fit a record is left out.
std::string databaseOf(const std::vector<DirEntry>& entries);

}  // namespace zem::nodekit
