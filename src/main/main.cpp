/*
 * Sets up the thread, runs the program on the collected arguments and flushes both output streams
 * while that setup is still alive.
 */
#include <cstdio>
#include <cstdlib>

#include "base/program_arguments.h"
#include "base/thread_setup.h"
#include "main/modes.h"

int main(int argc, char** argv) {
  const sorvan::base::ThreadSetup thread_setup;
  const sorvan::app::ArgumentList args = sorvan::base::program_arguments(argc, argv);
  const int status = sorvan::app::run_program(args);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
