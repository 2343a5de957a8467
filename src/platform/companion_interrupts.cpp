#include "platform/companion_interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "platform/posix_signals.h"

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
  // SIGHUP: a terminal or SSH session that went away. A signal ignored when the program
  // started (nohup, a service manager) stays ignored, as it does for zemtrack.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) catchUnlessIgnored(signal, action);
}

int pendingInterrupt() {
  return static_cast<int>(pendingSignal);
}

void endByInterrupt(int signal) {
  endAsKilledBy(signal);
}

}  // namespace zem
