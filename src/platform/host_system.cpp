/*
 * Answers both user queries with nullopt, so a host without users need not override them.
 */
#include "platform/host_system.h"

namespace zem {

std::optional<uint32_t> HostSystem::effectiveUser() {
  return std::nullopt;
}

std::optional<std::string> HostSystem::userName(uint32_t user) {
  (void)user;
  return std::nullopt;
}

}  // namespace zem
