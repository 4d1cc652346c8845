// Entry of every test executable: GoogleTest's main with GSL's aborting
// error handler replaced, as in the library's own entries.
#include <gtest/gtest.h>

#include "Orvalis.h"

int main(int argc, char **argv) {
  gsl_errors_install();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
