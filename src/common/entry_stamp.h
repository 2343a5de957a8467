// What a directory entry says of a file's state: its last-write time and date in DOS packed
// form and its size. The directory search gives it (DirEntry), a bag's record keeps it
// (BagRecord), and a bag is unchanged since its record when the two stamps are equal: all
// three fields, nothing else.
#pragma once

#include <cstdint>

namespace zem {

struct EntryStamp {
  uint16_t fileTime = 0;  // bits 15-11 hour, 10-5 minute, 4-0 second / 2
  uint16_t fileDate = 0;  // bits 15-9 year - 1980, 8-5 month, 4-0 day
  uint32_t fileSize = 0;

  // The stamp alone of a type that carries one beside other fields.
  EntryStamp& stamp() { return *this; }
  const EntryStamp& stamp() const { return *this; }

  bool operator==(const EntryStamp& other) const {
    return fileTime == other.fileTime && fileDate == other.fileDate && fileSize == other.fileSize;
  }
  bool operator!=(const EntryStamp& other) const { return !(*this == other); }
};

}  // namespace zem
