#include "posix/companion_interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "posix/posix_signals.h"

namespace zem {

namespace {

// An atomic rather than a volatile sig_atomic_t: the handler may run on any thread, and
// other threads read it. A lock-free atomic may be used in a signal handler.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void recordSignal(int signal) {
  int none = 0;
  pendingSignal.compare_exchange_strong(none, signal);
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
  return pendingSignal.load();
}

void endByInterrupt(int signal) {
  endAsKilledBy(signal);
}

}  // namespace zem
