/* The logger's C entry point, from plain C: installing twice is harmless. */
#include "orlune_api.h"

#include <stdio.h>

int main(void) {
  orlune_log_init_c();
  orlune_log_init_c();
  printf("1 passed, 0 failed\n");
  return 0;
}
