// Who may run on the node. Run as root on a node whose \MAILOUT belongs to another user, a
// run would leave root's bags, log and database in it, and the next run as the node's own
// user could not open its log or replace its bags. So root runs only on a node of root's,
// unless the sysop says otherwise (--allow-other-owner).
//
// Calling sequence: otherOwnerUnderRoot before anything of the node is opened; when it
// gives an owner, the run ends early with otherOwnerRefusal. Neither writes anything; a
// host that cannot tell who runs or owns counts as no other owner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace zem {

struct NodeOwner {
  uint32_t user = 0;
  std::optional<std::string> name;  // the login name, when the host has one
};

// The owner of \MAILOUT when this program runs as root and the owner is another user;
// nullopt otherwise, and when \MAILOUT cannot be looked at (the change into it then says why).
std::optional<NodeOwner> otherOwnerUnderRoot(Platform& platform);

// The owner as messages name it: "gtpower", or "uid 4242" for a user without a name.
std::string ownerText(const NodeOwner& owner);

// The early-end text, without its line end, e.g.
// "Not running as root on "/srv/gtpower/MAILOUT", which belongs to gtpower: ...".
std::string otherOwnerRefusal(const NodeOwner& owner, const std::string& mailoutPath);

}  // namespace zem
