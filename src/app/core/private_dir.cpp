#include "app/core/private_dir.h"

#include <stdexcept>
#include <system_error>
#include <vector>

namespace morvast {

namespace fs = std::filesystem;

void CreatePrivateDirectory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::error_code statError;
  if (ec || !fs::is_directory(dir, statError)) {
    const std::string reason = ec ? ec.message() : "not a directory";
    throw std::runtime_error("Cannot create the directory \"" + dir.string() + "\": " + reason);
  }
}

void PreparePrivateDirectory(const fs::path& dir) {
  CreatePrivateDirectory(dir);
  std::error_code ec;
  // Errors while listing or deleting are ignored: a file that stays behind
  // does no harm, and the start must go on. The listing is taken first so
  // that deleting does not disturb the directory walk.
  std::vector<fs::path> files;
  fs::directory_iterator it(dir, ec);
  while (!ec && it != fs::directory_iterator()) {
    std::error_code entryError;
    // A symbolic link to a directory counts as a directory and is kept; a
    // link to a file is removed (the link, not its target).
    if (!it->is_directory(entryError)) files.push_back(it->path());
    it.increment(ec);
  }
  for (const fs::path& file : files) {
    std::error_code removeError;
    fs::remove(file, removeError);
  }
}

}  // namespace morvast
