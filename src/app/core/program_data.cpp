#include "app/core/program_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/bands.h"
#include "app/core/private_dir.h"
#include "app/core/qso_tables.h"
#include "app/core/table_setup.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"

namespace morvast {

using cairn::TCairnDatabase;
using cairn::TCairnDataSet;
using cairn::TCairnField;
using cairn::TCairnQuery;
using cairn::TCairnSession;
using cairn::TCairnTable;

namespace {

constexpr const char* kSessionName = "SessionVHFLib";
constexpr const char* kDatabaseName = "VHFLib";
// The index cache of each open table, larger than the engine's default: the
// import's search for the QSO key and the library build reach index pages
// all over the tables, and with 4 MiB their leaves stay cached (the import
// benchmark spends about half the time of the default's there).
constexpr std::int32_t kIndexCacheBytes = 4 << 20;

// Uses Qt's own file name encoding, as ConnectDatabase does, so that names outside ASCII reach the
// system as the same bytes Qt would use.
std::filesystem::path PathOf(const QString& dir) {
  return std::filesystem::path(QFile::encodeName(dir).toStdString());
}

}  // namespace

TProgramData::TProgramData() {
  // Engine settings take effect when the engine starts (connecting below).
  if (!cairn::CairnEngine().Active())
    cairn::CairnEngine().SetMaxTableIndexBufferSize(kIndexCacheBytes);
  components_.SetName("T_MainForm");
  session_ = std::make_unique<TCairnSession>(&components_);
  session_->SetName("Session");
  session_->SetSessionName(kSessionName);
  session_->SetSessionType(cairn::stLocal);
  session_->SetLockRetryCount(15);
  session_->SetLockWaitTime(100);
  session_->SetLockProtocol(cairn::lpPessimistic);
  session_->SetProgressSteps(20);

  databaseVHFLib_ = std::make_unique<TCairnDatabase>(&components_);
  databaseVHFLib_->SetName("DatabaseVHFLib");
  databaseVHFLib_->SetDatabaseName(kDatabaseName);
  databaseVHFLib_->SetSessionName(kSessionName);

  auto makeTable = [this](const char* name, std::string_view tableName) {
    auto table = std::make_unique<TCairnTable>(&components_);
    table->SetName(name);
    table->SetTableName(tableName);
    table->SetDatabaseName(kDatabaseName);
    table->SetSessionName(kSessionName);
    table->SetAutoDisplayLabels(false);
    table->SetCopyOnAppend(false);
    return table;
  };
  tableQSOs_ = makeTable("TableQSOs", kQSOTableName);
  for (std::string_view field :
       {qso_fields::Callsign, qso_fields::WWL, qso_fields::Date, qso_fields::Band})
    tableQSOs_->AddField(std::string(field));

  vhfLib_ = makeTable("VHFLib", kLibraryTableName);
  for (std::string_view field : {library_fields::Call, library_fields::LastActive,
                                 library_fields::WWL, library_fields::QRV, library_fields::Info})
    vhfLib_->AddField(std::string(field));
  vhfLib_->AddCalculatedField("Last_ActiveDisplay", cairn::TFieldKind::SmallInt);
  vhfLib_->AddCalculatedField("QRVDisplay", cairn::TFieldKind::String,
                              static_cast<std::uint16_t>(kQRVDisplayLength));
  vhfLib_->OnCalcFields = &TProgramData::VHFLibCalcFields;

  auto makeQuery = [this](const char* name) {
    auto query = std::make_unique<TCairnQuery>(&components_);
    query->SetName(name);
    query->SetDatabaseName(kDatabaseName);
    query->SetSessionName(kSessionName);
    return query;
  };
  queryQSOs_ = makeQuery("QueryQSOs");
  queryQSOsPerCall_ = makeQuery("QueryQSOsPerCall");
}

TProgramData::~TProgramData() {
  // Datasets close before the database disconnects and the session ends.
  try {
    queryQSOsPerCall_->Close();
    queryQSOs_->Close();
    vhfLib_->Close();
    tableQSOs_->Close();
  } catch (...) {
    // Closing cannot be reported any more; the database closes the rest.
  }
}

QString TProgramData::ProgramDirOf(const QString& dir) {
  QString p = QDir::cleanPath(QDir(dir).absolutePath());
  // cleanPath drops a trailing slash except for the root directory, so the test keeps "/" from
  // becoming "//". With /home/u as the current directory, "a/../lib" gives "/home/u/lib/".
  if (!p.endsWith('/')) p += '/';
  return p;
}

void TProgramData::UseProgramDirectory(const QString& dir) {
  programDir_ = ProgramDirOf(dir);
}

QString TProgramData::PrivateDir() const {
  if (privateDirs_.empty()) return QString();
  return QFile::decodeName(privateDirs_.back().Path().c_str()) + '/';
}

QString TProgramData::PrivateRoot() const {
  return programDir_.isEmpty() ? QString() : programDir_ + "tmp/";
}

QString TProgramData::FallbackPrivateRoot() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  return cache.isEmpty() ? QString() : QDir::cleanPath(cache) + "/morvast/tmp/";
}

// A directory joins privateDirs_ only once Take has returned, so a failed attempt leaves the list,
// and with it PrivateDir(), as it was. A repeated call adds another entry and keeps the earlier
// locks held.
void TProgramData::TakePrivateDir(bool removeAbandoned) {
  auto take = [&](const QString& root) {
    if (removeAbandoned) RemoveAbandonedPrivateDirectories(PathOf(root));
    privateDirs_.push_back(TPrivateDirectory::Take(PathOf(root)));
  };
  try {
    take(PrivateRoot());
    privateDirElsewhere_ = false;
  } catch (const TPrivateDirError& e) {
    // Only a data directory that is there but cannot be written sends the
    // temporary tables elsewhere; anything else is reported as it is.
    const QString fallback = FallbackPrivateRoot();
    // The bare throw passes on the original error. If taking the fallback fails as well, that
    // second error leaves the method instead and the flag keeps its old value.
    if (!e.NotWritable() || !QFileInfo(programDir_).isDir() || fallback.isEmpty()) throw;
    take(fallback);
    privateDirElsewhere_ = true;
  }
}

void TProgramData::PreparePrivateDir() {
  TakePrivateDir(true);
}

void TProgramData::KeepPrivateDir() {
  TakePrivateDir(false);
}

void TProgramData::ConnectDatabase() {
  const std::string p8 = QFile::encodeName(programDir_).toStdString();
  databaseVHFLib_->SetDirectory(p8);
  const QString privateDir = PrivateDir().isEmpty() ? PrivateRoot() : PrivateDir();
  // Set before connecting, because connecting activates the session. When no private directory has
  // been taken, the common root stands in for it.
  session_->SetPrivateDir(QFile::encodeName(privateDir).toStdString());
  // Connecting activates the engine, the default session and Session, and
  // opens the database directory. Activating the session again is then a
  // no-op, kept so that the session is active even if connecting ever
  // stops activating it.
  databaseVHFLib_->SetConnected(true);
  session_->SetActive(true);
}

void TProgramData::CreateMissingTables() {
  morvast::CreateMissingTables(*databaseVHFLib_->DataDirectory());
}

void TProgramData::OpenLibrary() {
  vhfLib_->Open();
}

const std::vector<std::string>& TProgramData::QSOViewSQL() {
  static const std::vector<std::string> lines = {
      "SELECT Callsign,WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs",
      "FROM vhfqsos",
      "GROUP BY Callsign,WWL,Band",
      "ORDER BY Callsign,WWL,Band, Date desc",
  };
  return lines;
}

void TProgramData::ReopenQSOView() {
  if (queryQSOs_->Active()) queryQSOs_->Close();
  queryQSOs_->SetSQL(QSOViewSQL());
  queryQSOs_->Execute();
}

std::unique_ptr<TCairnQuery> TProgramData::NewQuery() const {
  auto query = std::make_unique<TCairnQuery>();
  query->SetSessionName(session_->SessionName());
  query->SetDatabaseName(databaseVHFLib_->DatabaseName());
  return query;
}

bool TProgramData::TablesReadOnly() const {
  // The flag counts even before the library is open; the table is asked only while it is active.
  return privateDirElsewhere_ || (vhfLib_->Active() && vhfLib_->ReadOnly());
}

void TProgramData::VHFLibCalcFields(TCairnDataSet& dataSet) {
  auto stored = [&](std::string_view name) -> std::optional<int> {
    const TCairnField& f = dataSet.Field(name);
    if (f.IsNull()) return std::nullopt;
    return static_cast<int>(f.AsInteger());
  };
  // A stored year whose negation does not fit the 16-bit display field
  // (only -32768 can be) shows no year rather than a wrong one.
  const int year = LastActiveDisplay(stored(library_fields::LastActive));
  // A stored -2019 shows as 2019; -32768 would give 32768, one above INT16_MAX, so the field is
  // not set.
  if (year >= INT16_MIN && year <= INT16_MAX)
    dataSet.Field("Last_ActiveDisplay").SetAsInteger(year);
  dataSet.Field("QRVDisplay").SetAsString(QRVDisplay(stored(library_fields::QRV)));
}

}  // namespace morvast
