/*
 * Makes and removes a private directory tree, and notes the first interrupt so that the caller can
 * clean up before it ends. The handler only writes pendingSignal, which pendingInterrupt reads;
 * endByInterrupt is for after the cleanup, as it does not return.
 */
#include "platform/scratch.h"

#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace zem {

namespace {

volatile std::sig_atomic_t pendingSignal = 0;

extern "C" void recordSignal(int signal) {
  if (pendingSignal == 0) pendingSignal = signal;
}

// nftw hands its callback no context pointer, so removeEntry reports to removeTree through this;
// only one removeTree may run at a time.
bool removeFailed = false;

extern "C" int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (::remove(path) != 0 && errno != ENOENT) removeFailed = true;
  // Zero keeps the walk going, so one stubborn entry does not stop the removal of the rest.
  return 0;
}

}  // namespace

std::optional<std::string> makeScratchDirectory(std::string_view prefix, std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  // TMPDIR "/var/tmp//" with prefix "map" gives "/var/tmp/map-XXXXXX".
  pattern += '/';
  pattern += prefix;
  pattern += "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy; pattern
  // stays intact for the message.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    error = "cannot make a scratch directory \"" + pattern + "\": " + std::strerror(errno);
    return std::nullopt;
  }
  return std::string(buffer.data());
}

bool removeTree(const std::string& hostPath) {
  removeFailed = false;
  // Deepest entries first, and links as links.
  if (::nftw(hostPath.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    // A tree that is already gone counts as removed.
    return errno == ENOENT;
  }
  return !removeFailed;
}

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
