// The DOS rules that need no host: 8.3 names, wildcard matching, the drive mapping of DOS
// paths and the packed date and time. Plain functions, no I/O. Names compare with the ASCII
// case folding of common/text.h, included here for every user of these rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"

namespace zem {

// A name of 1-8 characters, optionally a dot and 1-3 more, made of the characters DOS
// allows in a file name (letters of either case are accepted: the host may be lower case).
bool isValid83Name(std::string_view name);

// DOS wildcard matching on 8.3 names: name and extension matched separately, "*" fills the
// rest of its field, "?" matches one character (or none at the field's end), letters
// without regard to case; "*.*" also matches a name without an extension.
// Names that are not valid 8.3 names match no pattern. A pattern field longer than its
// width is cut to it, as DOS does.
bool matchesDosPattern(std::string_view pattern, std::string_view name);
bool hasDosWildcards(std::string_view text);  // holds "*" or "?"

// The first two of the chosen names that DOS takes for one file (the same name, or names
// that differ only in ASCII letter case), as indices into `names`, in the order chosen;
// nullopt when there are none. Bytes beyond ASCII compare as they are.
std::optional<std::pair<size_t, size_t>> findDosNameClash(const std::vector<std::string>& names,
                                                          const std::vector<size_t>& chosen);

// A DOS path split for the host: whether it starts at the drive root, and its components
// (drive prefix removed; "\" and "/" both separate; empty components dropped).
struct DosPath {
  bool fromRoot = false;
  std::vector<std::string> components;
};
DosPath splitDosPath(std::string_view dosPath);

// "DIR\NAME": `name` behind `directory` with a "\" between them, none added behind a
// directory that ends in "\", "/" or ":" (a drive) or to an empty one.
std::string joinDosPath(std::string_view directory, std::string_view name);
// The directory part of a DOS path with its last separator ("C:\GT\" of "C:\GT\GT.CNF",
// "C:" of "C:GT.CNF"), "" when there is none; and the rest, the base name.
std::string dosDirectoryPart(std::string_view path);
std::string dosBaseName(std::string_view path);

// The path with its "." and ".." components taken as DOS takes them, by the names alone:
// "." stays where it is, ".." goes back one component and, at the drive root, stays there.
// For a relative path, the ".." that go above its start cannot be taken here: they are
// dropped from the components and counted in `climbs`, for the caller to take from the
// current directory (0 for a path from the root).
DosPath withoutDotComponents(const DosPath& path, size_t& climbs);

// Packed DOS time and date from a local time, clamped to 1980-01-01 00:00:00 ...
// 2107-12-31 23:59:58.
uint16_t packDosTime(const LocalTime& t);
uint16_t packDosDate(const LocalTime& t);
struct PackedDateTime {
  uint16_t fileTime;
  uint16_t fileDate;
};
PackedDateTime packDosDateTime(const LocalTime& t);

// The country fields from the host's strftime formats for dates and times (D_FMT, T_FMT):
// the date order from the order of the day, month and year conversions and the separator
// from the character behind the first of them; the time separator from the character
// behind the hour; a 12-hour clock when the hour is %I or %l (or %r is used). Fields the
// formats do not show keep their defaults; a separator that is not printable ASCII too.
CountryInfo parseCountryFormats(std::string_view dateFormat, std::string_view timeFormat);
// "C", "POSIX" and "C.<charset>" carry no country of their own.
bool isNeutralLocale(std::string_view localeName);
// nullopt for a neutral locale, else parseCountryFormats.
std::optional<CountryInfo> countryFromLocale(std::string_view localeName,
                                             std::string_view dateFormat,
                                             std::string_view timeFormat);

}  // namespace zem
