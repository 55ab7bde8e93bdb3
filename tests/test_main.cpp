// The test programs start the runtime the way the program does before any
// test runs: clocks, the allocator's context 0 and the global record.
#include <gtest/gtest.h>

#include "testenv.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  TarnoTestRuntimeInit();
  return RUN_ALL_TESTS();
}
