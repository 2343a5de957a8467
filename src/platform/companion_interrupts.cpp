#include "platform/companion_interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace zem {

namespace {

volatile std::sig_atomic_t pendingSignal = 0;

extern "C" void recordSignal(int signal) {
  if (pendingSignal == 0) pendingSignal = signal;
}

}  // namespace

void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = recordSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);  // a terminal or SSH session that went away
}

int pendingInterrupt() {
  return static_cast<int>(pendingSignal);
}

void endByInterrupt(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace zem
