/*
 * Compares the effective user with the owner of \MAILOUT and words the refusal when root would run
 * on another user's node. It only builds values and text; the caller prints them and ends the run.
 */
#include "run/node_owner.h"

#include "common/text.h"

namespace zem {

namespace {
constexpr uint32_t kRoot = 0;
}  // namespace

std::optional<NodeOwner> otherOwnerUnderRoot(Platform& platform) {
  const std::optional<uint32_t> runner = platform.effectiveUser();
  // A runner other than root, or an unknown one, leaves here before \MAILOUT is looked at.
  if (!runner || *runner != kRoot) return std::nullopt;
  const std::optional<uint32_t> owner = platform.ownerOf("\\MAILOUT");
  if (!owner || *owner == kRoot) return std::nullopt;
  return NodeOwner{*owner, platform.userName(*owner)};
}

std::string ownerText(const NodeOwner& owner) {
  return owner.name ? *owner.name : "uid " + std::to_string(owner.user);
}

// A user 4242 without a name gets only "User=4242" as advice, with no runuser command.
std::string otherOwnerRefusal(const NodeOwner& owner, const std::string& mailoutPath) {
  // runuser wants a name; a unit's User= takes the number as well.
  const std::string how =
      owner.name ? "runuser -u " + *owner.name + " -- zemtrack ..., or User=" + *owner.name
                 : "User=" + std::to_string(owner.user);
  return "Not running as root on " + inQuotes(mailoutPath) + ", which belongs to " +
         ownerText(owner) + ": the bags, log and database it wrote would be root's. Run it as " +
         ownerText(owner) + " (" + how + " in its unit), or give --allow-other-owner";
}

}  // namespace zem
