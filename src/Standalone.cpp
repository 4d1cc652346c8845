// The standalone program: `orvalis [file.par]` (`orvalis --help` for usage).
//
// A fatal error of the model arrives here as a FatalError; its text goes to
// standard error and the process ends with status 1.
#include <csignal>
#include <cstdio>
#include <new>

#include "Orvalis.h"

// SIGINT, SIGTERM, SIGHUP: remove the temporary of a file being written
// (the file itself keeps its previous content), then end as the signal
// would have ended the process.
static void on_termination(int sig) {
  output_files_remove_temporaries();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int main(int argc, char **argv) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_termination);
  // A file-size limit turns into a failed write, reported as an error,
  // rather than a signal that kills the program mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return orvalis_main(argc, argv);
  } catch (const FatalError &e) {
    std::fflush(stdout);
    std::fputs(e.what(), stderr);
    std::fflush(stderr);
    return 1;
  } catch (const std::bad_alloc &) {
    std::fflush(stdout);
    std::fputs("Error: out of memory\n", stderr);
    return 1;
  }
}
