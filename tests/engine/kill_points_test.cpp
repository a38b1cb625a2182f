// Runs the kill-point test of crash safety at a small scale: a child is
// killed before each write system call of each of a dozen changes in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../storage/temp_dir.h"

namespace cairn::testing {
namespace {

TEST(KillPoints, EveryWriteOfEachChange) {
  TTempDir dir;
  // 60 rows first (1 KiB index pages split), then a dozen changes, each
  // killed at every one of its writes.
  const std::string command =
      std::string(CAIRN_TEST_BINARY_DIR) + "/kill_points " + dir.Path() + " 12 60";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace cairn::testing
