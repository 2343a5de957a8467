// The kind of archive a G bag is, as recorded in the bag database: 0 for every Q bag and for
// a G bag that has never been unpacked.
#pragma once

#include <cstdint>

namespace zem {

enum class PackerKind : uint8_t { None = 0, Zip = 1, Arc = 2 };

}  // namespace zem
