// The catching of SIGINT, SIGTERM and SIGHUP for the node's read-only companion programs, so
// that such a program removes its scratch directory (Platform::makeScratchDirectory) on every
// path out, an interrupt included, before it ends.
//
// Calling sequence:
//   catchInterrupts();                          // before the scratch directory exists
//   std::optional<std::string> dir = platform.makeScratchDirectory("zemtrack-map", error);
//   ... work, looking at pendingInterrupt() between steps ...
//   platform.removeTree(*dir);
//   if (int signal = pendingInterrupt()) endByInterrupt(signal);
//
// A signal that was ignored when the program started (under nohup) stays ignored.
// Once catchInterrupts has run, SIGINT, SIGTERM and SIGHUP only set the pending signal: the
// program sees it at its next check, cleans up, and ends by endByInterrupt, which gives the
// signal its default action again and raises it, so the parent sees the program killed by
// it. A child program that is running meanwhile is waited for (a Ctrl-C on the terminal
// reaches it as well). The node's stand-ins (the packers, NMSQ.EXE) take the signals as a run
// does (posix_signals.h) and end by endByInterrupt too. Nothing here fails.
#pragma once

namespace zem {

void catchInterrupts();
// 0, or the number of the first SIGINT, SIGTERM or SIGHUP received since catchInterrupts;
// any thread may ask.
int pendingInterrupt();
[[noreturn]] void endByInterrupt(int signal);

}  // namespace zem
