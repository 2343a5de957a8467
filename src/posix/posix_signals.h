// How a run of the program on a Linux host takes the signals that end a run: SIGINT (Ctrl-C),
// SIGTERM (a service stop) and SIGHUP (a terminal or session that goes away) ask it to stop
// cleanly, and a closed console (SIGPIPE) does not end it.
//
// Calling sequence: catchRunInterrupts() once, early in main, before the run starts; the run
// then asks PosixPlatform::pendingInterrupt() between its steps. The first of the three
// signals is only noted; a second one of any of them ends the process at once, by that
// signal's default action. A signal that was ignored when the program started (nohup, a
// background job of a script) stays ignored. SIGPIPE is ignored, so a write to a console
// that has gone fails and is passed over. Programs that the run starts get the default
// SIGPIPE action and an empty signal mask (see defaultSignalsForProgram).
#pragma once

#include <signal.h>
#include <spawn.h>

namespace zem {

// Installs `action` for `signal` unless the signal was ignored when the program started.
void catchUnlessIgnored(int signal, const struct sigaction& action);

// Ends the process as killed by `signal`: its default action again, unblocked, raised; exit
// status 128 + signal should the default action not end it. Async-signal-safe.
[[noreturn]] void endAsKilledBy(int signal);

void catchRunInterrupts();

// 0, or the number of the first interrupt received since catchRunInterrupts.
int receivedInterrupt();

// Gives SIGCHLD its default action again when whoever started this program left it ignored:
// ignored, the kernel reaps a program that has ended before it is waited for, and how it
// ended is lost (every program would seem to have ended abnormally). For a process that
// waits for the programs it starts; its programs then inherit the default too.
void keepProgramsWaitable();

// Sets up `attributes` so that a program starts with the default SIGPIPE action and an empty
// signal mask. False when the attributes cannot be set.
bool defaultSignalsForProgram(posix_spawnattr_t& attributes);

}  // namespace zem
