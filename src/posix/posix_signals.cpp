#include "posix/posix_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "posix/interrupts.h"
#include "posix/posix_platform.h"

namespace zem {

namespace {

// An atomic rather than a volatile sig_atomic_t: the handler may run on any thread, and
// other threads read it. A lock-free atomic may be used in a signal handler.
std::atomic<int> firstInterrupt{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Installs `action` for `signal` unless the signal was ignored when the program started.
void catchUnlessIgnored(int signal, const struct sigaction& action) {
  struct sigaction before {};
  if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  ::sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls in the handlers.
extern "C" void noteInterrupt(int signal) {
  int none = 0;
  firstInterrupt.compare_exchange_strong(none, signal);
}

extern "C" void noteInterruptOrEnd(int signal) {
  int none = 0;
  if (firstInterrupt.compare_exchange_strong(none, signal)) return;
  // The second one: what it leaves is what a kill leaves, which the run is made to survive.
  endByInterrupt(signal);
}

void catchInterrupts(void (*handler)(int), bool blockTheOthers) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  if (blockTheOthers) {
    for (const int signal : kInterrupts) sigaddset(&action.sa_mask, signal);
  }
  // Interrupted calls go on: the program looks at the interrupt between its steps.
  action.sa_flags = SA_RESTART;
  for (const int signal : kInterrupts) catchUnlessIgnored(signal, action);
}

}  // namespace

// Async-signal-safe: the handler ends the process with it at a second interrupt.
void endByInterrupt(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void catchRunInterrupts() {
  catchInterrupts(noteInterruptOrEnd, true);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void catchCompanionInterrupts() {
  catchInterrupts(noteInterrupt, false);
}

void keepProgramsWaitable() {
  struct sigaction before {};
  if (::sigaction(SIGCHLD, nullptr, &before) != 0 || before.sa_handler != SIG_IGN) return;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGCHLD, &standard, nullptr);
}

bool defaultSignalsForProgram(posix_spawnattr_t& attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  return posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
         posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

int PosixPlatform::pendingInterrupt() {
  return firstInterrupt.load();
}

}  // namespace zem
