/*
 * Applies DOS rules for names, paths, packed times and country formats to plain values, with no
 * access to files or the clock and no state kept between calls. A path is split into components by
 * splitDosPath, which withoutDotComponents can then resolve. Names and patterns meet in the
 * 11-character form of toFcbForm. Country formats are first expanded to single conversions and
 * then scanned for the fields that decide order, separators and clock.
 */
#include "platform/dos_rules.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace zem {

namespace {

bool isDosNameChar(char c) {
  // Where char is signed, bytes 80h-FFh would be negative and fail the test against 20h; the cast
  // lets them pass.
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F) return false;
  return std::strchr(" \"*+,./:;<=>?[\\]|", c) == nullptr;
}

bool allDosNameChars(std::string_view field) {
  return std::all_of(field.begin(), field.end(), isDosNameChar);
}

// The 11-character form that DOS compares (name padded to 8, extension to 3): "*" turns
// the rest of its field into "?", characters beyond a field's width are dropped.
std::string toFcbForm(std::string_view text) {
  std::string fcb(11, ' ');
  const size_t dot = text.find('.');
  const std::string_view name = text.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  auto fill = [&fcb](std::string_view field, size_t offset, size_t width) {
    for (size_t i = 0; i < field.size() && i < width; ++i) {
      if (field[i] == '*') {
        std::fill(fcb.begin() + static_cast<std::ptrdiff_t>(offset + i),
                  fcb.begin() + static_cast<std::ptrdiff_t>(offset + width), '?');
        return;
      }
      fcb[offset + i] = asciiUpper(field[i]);
    }
  };
  fill(name, 0, 8);
  fill(ext, 8, 3);
  return fcb;
}

}  // namespace

// Splits at the first dot, so "." and ".." fail on an empty base, "A." on an empty extension, and
// "A.B.C" because its second dot falls into the extension, where a dot is no name character.
bool isValid83Name(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8 || !allDosNameChars(base)) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view ext = name.substr(dot + 1);
  return !ext.empty() && ext.size() <= 3 && allDosNameChars(ext);
}

bool hasDosWildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// The pair holds indexes into `names`, the earlier one first: for "a.txt", "B", "A.TXT" with all
// three chosen it is 0 and 2. Each index in `chosen` must be below names.size(), and one listed
// twice clashes with itself.
std::optional<std::pair<size_t, size_t>> findDosNameClash(const std::vector<std::string>& names,
                                                          const std::vector<size_t>& chosen) {
  std::unordered_map<std::string, size_t> seen;
  seen.reserve(chosen.size());
  for (const size_t i : chosen) {
    const auto [at, inserted] = seen.emplace(toAsciiUpper(names[i]), i);
    if (!inserted) return std::make_pair(at->second, i);
  }
  return std::nullopt;
}

bool matchesDosPattern(std::string_view pattern, std::string_view name) {
  // toFcbForm drops excess characters, so without this test "LONGNAME1.TXT" would match the
  // pattern "LONGNAME.TXT".
  if (!isValid83Name(name)) return false;
  const std::string p = toFcbForm(pattern);
  const std::string n = toFcbForm(name);
  for (size_t i = 0; i < p.size(); ++i) {
    // A "?" also matches the padding, so "AB?.TXT" matches "AB.TXT".
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

DosPath splitDosPath(std::string_view dosPath) {
  DosPath result;
  if (dosPath.size() >= 2 && dosPath[1] == ':' &&
      ((dosPath[0] >= 'A' && dosPath[0] <= 'Z') || (dosPath[0] >= 'a' && dosPath[0] <= 'z'))) {
    // The drive letter is dropped and not reported: "C:\GT" and "D:\GT" give the same result, and
    // "C:GT" is not from the root.
    dosPath.remove_prefix(2);
  }
  auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  result.fromRoot = !dosPath.empty() && isSeparator(dosPath[0]);
  size_t start = 0;
  while (start <= dosPath.size()) {
    size_t end = start;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    // Empty parts are skipped, so doubled or trailing separators add no component; "." and ".."
    // are kept as they stand.
    if (end > start) result.components.emplace_back(dosPath.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string joinDosPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // Nothing is put behind a colon: "C:" and "A" give "C:A", since a backslash there would turn a
  // path relative to the drive's current directory into one from its root.
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') {
    path += '\\';
  }
  path += name;
  return path;
}

// The separator or drive colon stays with the directory, so this part followed by dosBaseName is
// the path again: "C:A.TXT" gives "C:" and "A.TXT".
std::string dosDirectoryPart(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string dosBaseName(std::string_view path) {
  return std::string(path.substr(dosDirectoryPart(path).size()));
}

// `climbs` counts each ".." that finds no component left to cancel in a relative path: "A\..\..\B"
// gives "B" with one climb. From the root such a ".." is dropped, as there is nothing above it.
DosPath withoutDotComponents(const DosPath& path, size_t& climbs) {
  DosPath result;
  result.fromRoot = path.fromRoot;
  climbs = 0;
  for (const std::string& component : path.components) {
    if (component == ".") continue;
    if (component != "..") {
      result.components.push_back(component);
    } else if (!result.components.empty()) {
      result.components.pop_back();
    } else if (!path.fromRoot) {
      ++climbs;
    }
  }
  return result;
}

namespace {

// The time and the date test the same two limits, so a moment out of range is clamped in both
// halves to one consistent end.
bool beforeDosEpoch(const LocalTime& t) {
  return t.year < 1980;
}
bool afterDosEnd(const LocalTime& t) {
  return t.year > 2107;
}

}  // namespace

uint16_t packDosTime(const LocalTime& t) {
  if (beforeDosEpoch(t)) return 0;
  if (afterDosEnd(t)) return static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
  // Hours take the top 5 bits, minutes 6, and seconds 5 in steps of two: 13:45:31 packs to 6DAFh
  // and reads back as 13:45:30.
  return static_cast<uint16_t>(((t.hour & 0x1F) << 11) | ((t.minute & 0x3F) << 5) |
                               ((t.second / 2) & 0x1F));
}

uint16_t packDosDate(const LocalTime& t) {
  if (beforeDosEpoch(t)) return static_cast<uint16_t>((0 << 9) | (1 << 5) | 1);
  // The year has 7 bits counted from 1980, so 127, the year 2107, is the last that fits; a later
  // one would overflow the field.
  if (afterDosEnd(t)) return static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
  return static_cast<uint16_t>(((t.year - 1980) << 9) | ((t.month & 0x0F) << 5) | (t.day & 0x1F));
}

PackedDateTime packDosDateTime(const LocalTime& t) {
  return {packDosTime(t), packDosDate(t)};
}

namespace {

enum class DateField { None, Day, Month, Year };

DateField dateFieldOf(char conversion) {
  switch (conversion) {
    case 'd':
    case 'e':
      return DateField::Day;
    case 'm':
    case 'b':
    case 'B':
    case 'h':
      return DateField::Month;
    case 'y':
    case 'Y':
      return DateField::Year;
    default:
      return DateField::None;
  }
}

// A separator fit for the packed country fields: one printable ASCII character.
bool usableSeparator(char c) {
  // "%" is refused because it begins the next conversion: in "%d%m" nothing separates the fields.
  // A space is accepted.
  return c >= 0x20 && c < 0x7F && c != '%';
}

// The composite conversions spelled out, so that one scan finds the fields.
std::string expandComposites(std::string_view format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    size_t j = i + 1;
    if (format[j] == 'E' || format[j] == 'O') ++j;
    // A format that ends right behind a modifier has no conversion letter, and that tail is
    // dropped.
    if (j >= format.size()) break;
    switch (format[j]) {
      case 'D':
        out += "%m/%d/%y";
        break;
      case 'F':
        out += "%Y-%m-%d";
        break;
      case 'T':
        out += "%H:%M:%S";
        break;
      case 'R':
        out += "%H:%M";
        break;
      case 'r':
        out += "%I:%M:%S %p";
        break;
      // Also takes "%%" as a pair, so that in "%%d" the second "%" does not start a day field.
      default:
        out += '%';
        out += format[j];
        break;
    }
    i = j;
  }
  return out;
}

struct Conversion {
  char letter;
  size_t end;  // index just behind it
};

std::vector<Conversion> conversionsOf(const std::string& format) {
  std::vector<Conversion> found;
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    if (format[j] == 'E' || format[j] == 'O') ++j;
    if (j >= format.size()) break;
    found.push_back({format[j], j + 1});
    i = j;
  }
  return found;
}

}  // namespace

CountryInfo parseCountryFormats(std::string_view dateFormat, std::string_view timeFormat) {
  CountryInfo info;

  const std::string date = expandComposites(dateFormat);
  const std::vector<Conversion> dateConversions = conversionsOf(date);
  for (size_t k = 0; k < dateConversions.size(); ++k) {
    const DateField field = dateFieldOf(dateConversions[k].letter);
    // Conversions that are no date field are passed over: "%a %d.%m.%Y" skips the weekday and
    // gives order 1 with ".". If no field is found, order and separator stay as a new CountryInfo
    // has them.
    if (field == DateField::None) continue;
    info.dateOrder = field == DateField::Month ? 0 : field == DateField::Day ? 1 : 2;
    const size_t next = dateConversions[k].end;
    if (next < date.size() && usableSeparator(date[next])) info.dateSeparator = date[next];
    break;
  }

  const std::string time = expandComposites(timeFormat);
  bool twelveHour = false;
  bool separatorTaken = false;
  for (const Conversion& c : conversionsOf(time)) {
    const bool hour = c.letter == 'H' || c.letter == 'k' || c.letter == 'I' || c.letter == 'l';
    if (c.letter == 'I' || c.letter == 'l') twelveHour = true;
    if (hour && !separatorTaken) {
      // Set even when the character behind the first hour is unusable, so that a later hour never
      // supplies the separator. The loop still runs on, because a 12-hour conversion anywhere
      // decides the clock.
      separatorTaken = true;
      if (c.end < time.size() && usableSeparator(time[c.end])) info.timeSeparator = time[c.end];
    }
  }
  info.clockFormat = twelveHour ? 0 : 1;
  return info;
}

bool isNeutralLocale(std::string_view localeName) {
  return localeName.empty() || localeName == "C" || localeName == "POSIX" ||
         localeName.substr(0, 2) == "C.";
}

std::optional<CountryInfo> countryFromLocale(std::string_view localeName,
                                             std::string_view dateFormat,
                                             std::string_view timeFormat) {
  // The C locale's own date format puts the month first; parsing it would pass that off as a
  // country's choice.
  if (isNeutralLocale(localeName)) return std::nullopt;
  return parseCountryFormats(dateFormat, timeFormat);
}

}  // namespace zem
