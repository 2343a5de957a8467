// How the node's programs take SIGINT (Ctrl-C), SIGTERM (a service stop) and SIGHUP (a
// terminal or session that goes away): each asks the program to stop cleanly, and the
// program sees it through HostSystem::pendingInterrupt() at its next step, finishes or drops
// what it has in hand (its temporaries and scratch directories included), and ends.
//
// Calling sequence, once, early in main, before anything of the node is touched:
//   catchRunInterrupts();        // zemtrack and the stand-ins for the node's DOS programs
//   catchCompanionInterrupts();  // the node's read-only companions (zemtrack-map, ...)
//   ... PosixPlatform::pendingInterrupt() between steps ...
//   if (int signal = platform.pendingInterrupt()) endByInterrupt(signal);
//
// The first of the three signals is only noted, from any thread. For a run, a second one of
// any of them ends the process at once, by that signal's default action (what it leaves is
// what a kill leaves, which a run is made to survive), and a console that has gone (SIGPIPE)
// does not end it. A companion notes only the first and waits for a child program that is
// running (a Ctrl-C on the terminal reaches that as well). A signal that was ignored when
// the program started (nohup, a service manager) stays ignored. endByInterrupt gives the
// signal its default action again and raises it, so that the parent sees the program killed
// by it. Nothing here fails.
#pragma once

namespace zem {

void catchRunInterrupts();
void catchCompanionInterrupts();
[[noreturn]] void endByInterrupt(int signal);

}  // namespace zem
