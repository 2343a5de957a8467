#include "posix/posix_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "posix/posix_platform.h"

namespace zem {

namespace {

volatile std::sig_atomic_t firstInterrupt = 0;

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls here.
extern "C" void onInterrupt(int signal) {
  if (firstInterrupt == 0) {
    firstInterrupt = signal;
    return;
  }
  // The second one: what it leaves is what a kill leaves, which the run is made to survive.
  endAsKilledBy(signal);
}

}  // namespace

void catchUnlessIgnored(int signal, const struct sigaction& action) {
  struct sigaction before {};
  if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  ::sigaction(signal, &action, nullptr);
}

void endAsKilledBy(int signal) {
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
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal : kInterrupts) sigaddset(&action.sa_mask, signal);
  // Interrupted calls go on: the run looks at the interrupt between its steps.
  action.sa_flags = SA_RESTART;
  for (const int signal : kInterrupts) catchUnlessIgnored(signal, action);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

int receivedInterrupt() {
  return static_cast<int>(firstInterrupt);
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
  return receivedInterrupt();
}

}  // namespace zem
