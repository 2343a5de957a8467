// The signal handling of the Linux host beneath posix/interrupts.h that the starting of
// programs needs: SIGCHLD kept waitable, and the signals a program starts with (the default
// SIGPIPE action and an empty signal mask, as from a shell, whatever this program does with
// its own). For src/posix alone.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace zem {

// Gives SIGCHLD its default action again when whoever started this program left it ignored:
// ignored, the kernel reaps a program that has ended before it is waited for, and how it
// ended is lost (every program would seem to have ended abnormally). For a process that
// waits for the programs it starts; its programs then inherit the default too.
void keepProgramsWaitable();

// Sets up `attributes` so that a program starts with the default SIGPIPE action and an empty
// signal mask. False when the attributes cannot be set.
bool defaultSignalsForProgram(posix_spawnattr_t& attributes);

}  // namespace zem
