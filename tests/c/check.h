/* The checks of the plain C tests: CHECK counts a condition as passed or failed (and reports a
 * failure on standard error); check_report prints the closing "N passed, N failed" line and
 * gives the test's exit code. */
#ifndef ORL_TESTS_C_CHECK_H
#define ORL_TESTS_C_CHECK_H

#include <stdio.h>

static int check_passed = 0;
static int check_failed = 0;

#define CHECK(cond)                                                        \
  do {                                                                     \
    if (cond) {                                                            \
      ++check_passed;                                                      \
    } else {                                                               \
      ++check_failed;                                                      \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                      \
  } while (0)

static int check_report(void) {
  printf("%d passed, %d failed\n", check_passed, check_failed);
  return check_failed == 0 ? 0 : 1;
}

#endif /* ORL_TESTS_C_CHECK_H */
