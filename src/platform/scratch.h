// A private scratch directory for the node's read-only companion programs, and the catching
// of SIGINT, SIGTERM and SIGHUP, so that such a program removes its scratch directory on every path
// out, an interrupt included, before it ends.
//
// Calling sequence:
//   catchInterrupts();                          // before the scratch directory exists
//   std::optional<std::string> dir = makeScratchDirectory("zemtrack-map", error);
//   ... work, looking at pendingInterrupt() between steps ...
//   removeTree(*dir);
//   if (int signal = pendingInterrupt()) endByInterrupt(signal);
//
// Once catchInterrupts has run, SIGINT, SIGTERM and SIGHUP only set the pending signal: the program
// sees it at its next check, cleans up, and ends by endByInterrupt, which gives the signal
// its default action again and raises it, so the parent sees the program killed by it.
// A child program that is running meanwhile is waited for (a Ctrl-C on the terminal reaches
// it as well).
//
// Errors: makeScratchDirectory gives nullopt with `error` set to one line; removeTree gives
// false when anything in the tree could not be removed (it removes all it can).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zem {

// A new directory, readable only by this user, named prefix-XXXXXX under $TMPDIR (or /tmp).
// Returns its host path.
std::optional<std::string> makeScratchDirectory(std::string_view prefix, std::string& error);

// Removes the host directory and everything in it. Symbolic links are removed, never
// followed.
bool removeTree(const std::string& hostPath);

void catchInterrupts();
// 0, or the number of the first SIGINT, SIGTERM or SIGHUP received since catchInterrupts.
int pendingInterrupt();
[[noreturn]] void endByInterrupt(int signal);

}  // namespace zem
