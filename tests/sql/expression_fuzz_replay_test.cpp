// Replays the seed corpus of the expression fuzz target as an ordinary
// test, so that the target builds with every test run and its inputs (and
// any crash input added to the corpus) are checked. The target aborts on a
// fault; reaching the end is the pass.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/expression_eval_fuzz.cpp"

namespace {

TEST(ExpressionFuzzCorpus, EveryInputPasses) {
  const std::filesystem::path corpus =
      std::filesystem::path(CAIRN_TEST_DATA_DIR).parent_path() / "fuzz_expression_corpus";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ++count;
  }
  EXPECT_GT(count, 0) << "no inputs in " << corpus;
}

}  // namespace
