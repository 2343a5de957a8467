// Archives made and read byte by byte in tests, without the archivers, so that names,
// dates, member order, flags and damage are exactly what a case needs, and what a program
// wrote is looked at as it is stored.
//
//   std::string zip = zipArchive({{"Q\x82.001", "bag bytes", dosDate(1997, 3, 15), 0}});
//   std::vector<std::string> names = zipMemberNames(readFile("G0000012.034"));
//   std::vector<ArcEntry> entries = arcEntries(readFile("G0000012.035"));
//   std::reverse(entries.begin(), entries.end());
//   writeFile("G0000012.035", arcFromEntries(entries));
//
// The readers record a test failure and return what they have when the bytes do not parse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zem::test {

struct ArchivedMember {
  std::string name;
  std::string data;
  uint16_t fileDate = 0;
  uint16_t fileTime = 0;
  uint32_t unixMode = 0;  // ZIP: stored as made on Unix with this mode, e.g. a link
  uint16_t zipFlags = 0;  // ZIP: the general purpose flags, e.g. 1 for an encrypted member
};

uint16_t dosDate(int year, int month, int day);
uint16_t dosTime(int hour, int minute, int second);

// A ZIP archive of stored members as a DOS packer writes it (made by MS-DOS, DOS times
// only), unless a member has a Unix mode.
std::string zipArchive(const std::vector<ArchivedMember>& members);
// A ZIP archive whose directory lists these members, each claiming its unpacked size and
// holding no data: the directory is all a run reads of a bag it does not unpack, and a fake
// unpacker takes what it extracts from elsewhere.
std::string zipDirectoryOnly(const std::vector<std::pair<std::string, uint64_t>>& members);
// A ZIP archive of one stored member that every entry of its directory points at, each under
// a name of its own: a directory that promises as many members as it has names for the
// data of one.
std::string zipOneMemberUnderManyNames(const std::vector<std::string>& names,
                                       const std::string& data);
// An ARC archive of stored members (method 2).
std::string arcArchive(const std::vector<ArchivedMember>& members);

// The names in a ZIP archive's central directory, in its order, byte for byte.
std::vector<std::string> zipMemberNames(std::string_view archive);

// One entry of an ARC archive: its stored name and its header and data, as they stand.
struct ArcEntry {
  std::string name;
  std::string bytes;
};
std::vector<ArcEntry> arcEntries(std::string_view archive);
// The entries one after the other, with an end marker.
std::string arcFromEntries(const std::vector<ArcEntry>& entries);

}  // namespace zem::test
