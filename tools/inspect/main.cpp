// larkspur-inspect: decodes envelope and response files of the analytics library.

#include <cstdio>
#include <cstring>

#include "analytics/api/larkspur.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("larkspur-inspect %s\n", larkspur::libraryVersion().c_str());
    return 0;
  }
  std::fprintf(stderr,
               "larkspur-inspect: decodes envelope and response files of the analytics library\nusage: "
               "larkspur-inspect --version\n");
  return argc > 1 ? 2 : 0;
}
