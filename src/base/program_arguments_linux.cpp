#include "base/program_arguments.h"

#include "base/text.h"

namespace sorvan::base {

// The arguments are the bytes the shell passed; anything that is not UTF-8 is replaced.
std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(sanitize_utf8(argv[i]));
  return args;
}

}  // namespace sorvan::base
