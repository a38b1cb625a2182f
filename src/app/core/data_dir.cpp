#include "app/core/data_dir.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace morvast {

TDataDirState DataDirectoryState(const QString& dir) {
  // Cleaned, so that "name/" of a file is the file, not a missing name.
  const QFileInfo info(QDir::cleanPath(dir));
  if (info.isDir()) return TDataDirState::Exists;
  // A dangling link exists as a name, so it is not "missing".
  if (info.exists() || info.isSymLink()) return TDataDirState::NotADirectory;
  return TDataDirState::Missing;
}

void CreateDataDirectory(const QString& dir) {
  if (!QDir().mkpath(dir) || !QFileInfo(QDir::cleanPath(dir)).isDir())
    throw std::runtime_error("Cannot create the data directory \"" +
                             QDir::toNativeSeparators(dir).toStdString() + "\"");
}

}  // namespace morvast
