/*
 * Measures the address space, forks, and caps the child at that size plus the extra bytes before
 * the job runs there. The child's exit code carries the result back: 0 to 124 arrive unchanged,
 * while 125 and above are reported as -1.
 */
#include "support/memory_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace zem::test {

bool memoryLimitsApply() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}

uint64_t currentAddressSpace() {
  unsigned long long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

int exitStatusUnderMemoryLimit(uint64_t extraBytes, const std::function<int()>& job) {
  // Output still buffered here would be copied by fork and could be written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const rlimit limit{currentAddressSpace() + extraBytes, currentAddressSpace() + extraBytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    int status = 126;
    try {
      status = job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "under the memory limit: %s\n", error.what());
      std::fflush(stderr);
      _exit(127);
    }
    std::fflush(nullptr);
    // _exit runs no atexit handlers or static destructors and flushes no streams, hence the flush
    // just before.
    _exit(status);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (!WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code >= 125 ? -1 : code;
}

}  // namespace zem::test
