#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "main/modes.h"

int main(int argc, char** argv) {
  sorvan::app::ArgumentList args;
  for (int i = 1; i < argc; ++i) args.push_back(sorvan::base::sanitize_utf8(argv[i]));
  const int status = sorvan::app::run_program(args);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
