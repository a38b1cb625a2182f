// Runs the multi-process stress of record changes at a small scale: three
// processes, a few hundred changes in all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../storage/temp_dir.h"

namespace cairn::testing {
namespace {

TEST(EditStress, SmallRun) {
  TTempDir dir;
  const std::string command =
      std::string(CAIRN_TEST_BINARY_DIR) + "/edit_stress " + dir.Path() + " 4 120 7";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace cairn::testing
