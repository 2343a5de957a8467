// What a fuzz target holds to be true of every input: a broken promise stops the run with
// the place and the promise, so that libFuzzer (or the corpus replay) keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define ZEM_FUZZ_CHECK(condition)                                                  \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)
