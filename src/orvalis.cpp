// The standalone program: `orvalis [file.par]`.
//
// A fatal error of the model arrives here as a FatalError; its text goes to
// standard error and the process ends with status 1.
#include <cstdio>

#include "Orvalis.h"

int main(int argc, char **argv) {
  try {
    return orvalis_main(argc, argv);
  } catch (const FatalError &e) {
    std::fflush(stdout);
    std::fputs(e.what(), stderr);
    std::fflush(stderr);
    return 1;
  }
}
