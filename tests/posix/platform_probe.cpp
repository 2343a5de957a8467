// A child program for the process and console tests. The first argument picks what it
// does:
//   args               prints argv[0] and every argument, one per line
//   exit N             ends with status N
//   abort              ends by a signal
//   sleep S [TEXT]     prints TEXT (flushed), then sleeps S seconds, then ends with 0
//   print TEXT         prints TEXT
//   bulk N             prints N bytes of 'x'
//   stdin              prints how many bytes standard input held
//   fds                prints the targets of its open descriptors
//   whoami             prints the path of its own image
//   env NAME...        prints each variable as NAME=value, or NAME unset
//   console CHILD      drives a PosixPlatform's console around a run of CHILD
//   stderr TEXT        prints TEXT to standard error
//   errnull CHILD      runs CHILD twice to print to standard error, the first time with
//                      standard error on the null device
//   lines              mixes buffered console lines with a direct write to the handle
//   tied               ties a writer of "+" on standard error to the console's flushes
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "posix/posix_platform.h"
#include "posix/posix_programs.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  if (mode == "args") {
    for (int i = 0; i < argc; ++i) std::cout << '[' << argv[i] << "]\n";
  } else if (mode == "exit") {
    return std::atoi(arg.c_str());
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "sleep") {
    if (argc > 3) std::cout << argv[3] << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(arg.c_str())));
  } else if (mode == "print") {
    std::cout << arg;
  } else if (mode == "bulk") {
    std::cout << std::string(static_cast<size_t>(std::atol(arg.c_str())), 'x');
  } else if (mode == "stdin") {
    size_t count = 0;
    while (std::cin.get() != EOF) ++count;
    std::cout << count;
  } else if (mode == "fds") {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      std::cout << std::filesystem::read_symlink(entry.path(), error).string() << '\n';
    }
  } else if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      std::cout << argv[i] << (value ? std::string("=") + value : std::string(" unset")) << '\n';
    }
  } else if (mode == "whoami") {
    std::error_code error;
    std::cout << std::filesystem::read_symlink("/proc/self/exe", error).string();
  } else if (mode == "console") {
    zem::PosixPlatform platform("/");
    platform.silenceStdout();  // before the handles are prepared: nothing happens
    platform.restoreStdout();
    platform.writeStdout("one ");
    platform.writeStderr("two ");
    platform.writeStdout("three\n");
    platform.prepareStdoutRedirection();
    platform.silenceStdout();
    zem::PosixProgramRunner programs(platform);
    const zem::ProgramResult child = programs.runProgram(arg, {"print", "CHILD OUTPUT\n"});
    platform.restoreStdout();
    platform.writeStdout(child.succeeded() ? "four\n" : "child failed\n");
    platform.silenceStdout();
    platform.writeStdout("lost\n");  // on the null device, as a DOS program's would be
    platform.restoreStdout();
    platform.writeStdout("five");
  } else if (mode == "stderr") {
    std::cerr << arg;
  } else if (mode == "errnull") {
    zem::PosixPlatform platform("/");
    zem::PosixProgramRunner programs(platform);
    zem::ProgramOptions quiet;
    quiet.stderrToNull = true;
    const bool first = programs.runProgramWith(arg, {"stderr", "hidden\n"}, quiet).succeeded();
    const bool second = programs.runProgram(arg, {"stderr", "shown\n"}).succeeded();
    platform.writeStdout(first && second ? "ran\n" : "failed\n");
  } else if (mode == "tied") {
    zem::PosixPlatform platform("/");
    platform.tieToStdout([] { std::cerr << '+' << std::flush; });
    platform.writeStdout("a\n");
    platform.writeStdout("b");
    platform.writeStderr("!");
    platform.writeStdout("c\n");
    platform.prepareStdoutRedirection();
    platform.silenceStdout();
    platform.restoreStdout();
    platform.tieToStdout({});
    platform.writeStdout("d\n");
  } else if (mode == "lines") {
    zem::PosixPlatform platform("/");
    platform.writeStdout("a\n");
    std::cout << "b\n" << std::flush;
    platform.writeStdout("c");
  } else {
    return 99;
  }
  return 0;
}
