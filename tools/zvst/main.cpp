// zvst: sign and check security-token lists from the shell.
#include <cstdio>
#include <cstring>

#include "zva_st.h"

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
    std::printf("%s\n", ZVA_ST_GetVersion());
    return 0;
  }
  std::printf("zvst %s: the command-line tool is still being built.\n", ZVA_ST_GetVersion());
  return 0;
}
