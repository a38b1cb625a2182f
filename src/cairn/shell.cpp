/*
 * Cuts input lines into items and runs them one at a time, each either a dot command or an SQL
 * statement. Texts and files go through RunStream with a splitter of its own, while the
 * interactive loop keeps one splitter across prompts; both paths meet in RunItem, which turns
 * exceptions into messages and a false return. The flags quit_ and failed_ carry the outcome back
 * out through the loops, including nested .read runs. The constructor must have started the engine
 * and opened the session and database before an item can run, and the destructor closes them
 * before it deletes the private directory.
 */
#include "cairn/shell.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>

#include "cairn/secret_input.h"
#include "db/base/errors.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/locales.h"
#include "db/sql/query_statement.h"
#include "db/sql/table_statements.h"
#include "db/storage/index_file.h"
#include "db/storage/index_format.h"

namespace cairn::shell {

namespace {

constexpr int kMaxReadDepth = 16;

// Kept by hand beside RunDotCommand, so a command added there needs a line here. The .exit synonym
// of .quit works without being listed.
const char* const kHelp =
    "Statements end with ';' and may run over several lines.\n"
    ".help               this text\n"
    ".tables             the tables of the database\n"
    ".schema [TABLE]     the CREATE statements that recreate a table (every table)\n"
    ".indexes TABLE      the indexes of a table\n"
    ".mode table|csv|json  how results are written\n"
    ".timer on|off       rows and time after each statement\n"
    ".read FILE          run the statements of a file\n"
    ".verify TABLE       check a table's files (VERIFY TABLE)\n"
    ".repair TABLE       repair a table's files (REPAIR TABLE)\n"
    ".password           give a password for encrypted tables (asked without echo)\n"
    ".password forget    drop the passwords given so far\n"
    ".quit               leave the shell\n";

// Blanks go from both ends, but ';' only from the tail: " .tables ; " becomes ".tables".
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n;") - first + 1);
}

// mkdtemp creates the directory, accessible to its owner only, and overwrites the X's in the
// buffer it is given. That is why pattern must be a mutable string and why it holds the real path
// on return.
std::filesystem::path MakePrivateDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cairn-shell-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot create a temporary directory in " +
                             std::filesystem::temp_directory_path().string());
  return pattern;
}

// Both lambdas hold the engine by reference and search its locale list at each call, so the lookup
// must not outlive the engine. FindName leaves id untouched when no name matches.
TLocaleLookup EngineLocales(TDataEngine& engine) {
  TLocaleLookup lookup;
  lookup.KnowsId = [&engine](std::int32_t id) {
    for (const TLocaleRecord& r : engine.Locales())
      if (static_cast<std::int32_t>(r.Id) == id) return true;
    return false;
  };
  lookup.FindName = [&engine](const std::string& name, std::int32_t& id) {
    for (const TLocaleRecord& r : engine.Locales())
      if (SameLocaleName(r.Name, name)) {
        id = static_cast<std::int32_t>(r.Id);
        return true;
      }
    return false;
  };
  return lookup;
}

}  // namespace

TShell::TShell(const TShellOptions& options, std::ostream& out, std::ostream& err)
    : options_(options), out_(out), err_(err) {
  std::filesystem::path dir = std::filesystem::absolute(options.Directory);
  // Checked before the temporary directory and the engine exist, so a bad path throws with nothing
  // to undo.
  if (!std::filesystem::is_directory(dir))
    throw std::runtime_error("'" + options.Directory + "' is not a directory");
  databaseDir_ = dir.lexically_normal().generic_string();
  // The path is made absolute and normal first, then given its slash: "/data/db" becomes
  // "/data/db/", while the root "/" already ends in one and stays as it is.
  if (databaseDir_.empty() || databaseDir_.back() != '/') databaseDir_ += '/';
  privateDir_ = MakePrivateDirectory();
  engine_ = std::make_unique<TDataEngine>();
  engine_->Start();
  session_ = engine_->CreateSession();
  session_->SetPrivateDirectory(privateDir_.string());
  database_ = session_->OpenDatabase("Shell", databaseDir_);
  for (std::string& password : options_.Passwords) {
    session_->AddPassword(password);
    Wipe(password);
  }
  options_.Passwords.clear();
  // The callback receives this as a plain pointer, which AskPassword casts back; the class cannot
  // be copied, so the pointer holds for the shell's lifetime. Without AskPasswords no callback is
  // registered and a script never stops at a prompt.
  if (options_.AskPasswords) {
    session_->SetPasswordCallback(&TShell::AskPassword, this);
    session_->SetPasswordCallbackEnabled(true);
  }
}

// Errs towards leaving a line out: ENCRYPTED in any letter case and at any place counts, so a
// query on a table named encrypted_log is not remembered either. The 9 is the length of
// ".password"; the bare command and ".password forget" give false and stay in the history.
bool MayHoldSecret(const std::string& line) {
  std::string upper;
  for (char c : line) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find("ENCRYPTED") != std::string::npos) return true;
  const std::string trimmed = Trim(line);
  return trimmed.rfind(".password", 0) == 0 && Trim(trimmed.substr(9)) != "forget" &&
         !Trim(trimmed.substr(9)).empty();
}

std::optional<std::string> TShell::PromptSecret(const std::string& prompt) {
  // The controlling terminal is opened directly, so the prompt works even when standard input is a
  // script or a pipe. Without such a terminal the open fails and the caller gets nullopt.
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } closer{fd};
  // Buffered output has to reach the screen first, because the prompt is written straight to the
  // descriptor and would otherwise overtake it.
  out_ << std::flush;
  err_ << std::flush;
  return ReadSecretLine(fd, prompt);
}

bool TShell::AskPassword(void* shell, TDataSession& session) {
  // The counter is cleared by RunItem. Calls one to three prompt, the fourth returns false without
  // asking; an empty answer also gives up at once.
  TShell& self = *static_cast<TShell*>(shell);
  // A wrong password is asked for again, three times at most per statement.
  if (++self.passwordAsks_ > 3) return false;
  std::optional<std::string> password = self.PromptSecret("Password for an encrypted table: ");
  if (!password || password->empty()) return false;
  session.AddPassword(*password);
  Wipe(*password);
  return true;
}

void TShell::PasswordCommand(const std::string& argument) {
  // Handled before the AskPasswords test, so passwords can be dropped in a run that has no
  // terminal.
  if (argument == "forget") {
    session_->RemoveAllPasswords();
    return;
  }
  if (!argument.empty())
    throw std::runtime_error(
        ".password takes no password on the line (it would be kept in the history); "
        "type .password alone and give it when asked");
  if (!options_.AskPasswords)
    throw std::runtime_error(
        ".password asks on a terminal; without one give passwords with --password-file FILE");
  std::optional<std::string> password = PromptSecret("Password: ");
  if (!password || password->empty()) return;
  session_->AddPassword(*password);
  Wipe(*password);
}

// The order matters: the database is closed while its session still exists, then the engine goes,
// and only then are the files in the private directory removed. Exceptions are swallowed and
// remove_all gets an error code because a destructor must not throw.
TShell::~TShell() {
  try {
    if (database_) session_->CloseDatabase(database_);
    engine_.reset();
  } catch (...) {
  }
  std::error_code ignored;
  std::filesystem::remove_all(privateDir_, ignored);
}

bool TShell::RunItems(std::vector<TInputItem>& items) {
  for (const TInputItem& item : items) {
    // With KeepGoing a failed item does not end the loop, but .quit does in either case. The items
    // are cleared only after a full pass, so the caller can reuse the vector for its next line.
    if (!RunItem(item) && !options_.KeepGoing) return false;
    if (quit_) return false;
  }
  items.clear();
  return true;
}

bool TShell::RunText(const std::string& text) {
  std::istringstream in(text);
  return RunStream(in);
}

bool TShell::RunStream(std::istream& in) {
  // A local splitter keeps a file run by .read apart from any text the caller's own splitter
  // holds.
  TStatementSplitter splitter;
  std::vector<TInputItem> items;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Items run as soon as their line completes them, so earlier statements have already taken
    // effect when a later one fails.
    splitter.AddLine(line, items);
    if (!RunItems(items)) return false;
  }
  // Runs a last statement that has no ';', so a text such as "SELECT * FROM T" works as it stands.
  splitter.Finish(items);
  return RunItems(items);
}

void TShell::RunInteractive() {
  using_history();
  // The history survives the session in ~/.cairn_history when HOME is set.
  std::string historyFile;
  if (const char* home = std::getenv("HOME"); home && *home)
    historyFile = std::string(home) + "/.cairn_history";
  if (!historyFile.empty()) read_history(historyFile.c_str());
  std::vector<TInputItem> items;
  std::string pendingHistory;
  for (;;) {
    const bool pending = splitter_.Pending();
    char* raw = readline(pending ? "   ...> " : "cairn> ");
    if (!raw) {
      out_ << "\n";
      break;
    }
    // readline returns a malloc'ed buffer that the caller must free; the copy is used from here
    // on.
    std::string line(raw);
    std::free(raw);
    splitter_.AddLine(line, items);
    // A statement typed over several prompts becomes one history entry: "SELECT *" and "FROM T;"
    // are stored as "SELECT * FROM T;". Waiting until nothing is pending also lets MayHoldSecret
    // see the joined text.
    pendingHistory += (pendingHistory.empty() ? "" : " ") + line;
    if (!splitter_.Pending()) {
      if (!Trim(pendingHistory).empty() && !MayHoldSecret(pendingHistory))
        add_history(pendingHistory.c_str());
      pendingHistory.clear();
    }
    for (const TInputItem& item : items) {
      // The result is ignored on purpose of the loop: a failure has printed its message and the
      // next prompt follows.
      RunItem(item);
      if (quit_) break;
    }
    items.clear();
    if (quit_) break;
  }
  if (!historyFile.empty()) write_history(historyFile.c_str());
  failed_ = false;  // an interactive session ends well whatever failed on the way
}

bool TShell::RunItem(const TInputItem& item) {
  passwordAsks_ = 0;
  try {
    if (item.DotCommand)
      RunDotCommand(item.Text);
    else
      RunStatement(item.Text);
    return true;
  } catch (const ECairnEngineError& e) {
    // Returns to the line start and erases it, so the message does not run into a half-drawn
    // percentage.
    if (options_.ProgressLine) err_ << "\r\033[K";
    err_ << e.what() << "\n";
  } catch (const std::exception& e) {
    err_ << "Error: " << e.what() << "\n";
  }
  // Never reset by a later success, so a script run with KeepGoing still ends with status 1.
  failed_ = true;
  return false;
}

void TShell::RunStatement(const std::string& text) {
  TQueryStatement statement(TStatementDatabase{databaseDir_, false}, EngineLocales(*engine_));
  statement.Session = session_;
  statement.SetDirectory(database_);
  if (options_.ProgressLine)
    statement.Progress = [this](int percent, bool*) {
      err_ << "\r" << percent << "%" << std::flush;
    };
  statement.Prepare(text);
  statement.Execute();
  if (options_.ProgressLine) err_ << "\r\033[K" << std::flush;
  std::int64_t rows = statement.RowCount;
  if (statement.ResultCursor) {
    // The count of rows written replaces RowCount, so the timer line reports what was shown.
    rows = WriteResult(*statement.ResultCursor, options_.Mode, out_);
  } else if (!statement.ResultText.empty()) {
    out_ << statement.ResultText;
    // Adds a newline only where the text lacks one, so the next output starts on its own line.
    if (statement.ResultText.back() != '\n') out_ << "\n";
  } else if (options_.Mode == TOutputMode::Table &&
             (statement.Kind() == skInsert || statement.Kind() == skUpdate ||
              statement.Kind() == skDelete)) {
    out_ << rows << (rows == 1 ? " row" : " rows") << " affected\n";
  } else if (options_.Mode == TOutputMode::Table &&
             (statement.Kind() == skExportTable || statement.Kind() == skImportTable)) {
    out_ << rows << (rows == 1 ? " row" : " rows")
         << (statement.Kind() == skExportTable ? " exported\n" : " imported\n");
  }
  out_ << std::flush;
  if (options_.Timer) {
    // In CSV and JSON modes the timing goes to the error stream, keeping the output parseable; the
    // "rows affected" lines are held back in those modes for the same reason.
    std::ostream& to = options_.Mode == TOutputMode::Table ? out_ : err_;
    to << "Rows: " << rows << ", time: " << std::fixed << std::setprecision(3)
       << statement.ExecutionTime << " s\n"
       << std::defaultfloat << std::flush;
  }
}

bool TShell::RunFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open '" + path + "'");
  // The depth counts files already open, so sixteen nested files run and the seventeenth throws.
  // This stops a file that reads itself.
  if (readDepth_ >= kMaxReadDepth)
    throw std::runtime_error(".read is nested more than " + std::to_string(kMaxReadDepth) +
                             " deep");
  ++readDepth_;
  // Lowers the depth on every way out, exceptions included; otherwise failed files would use up
  // the limit.
  struct TDepth {
    int& depth;
    ~TDepth() { --depth; }
  } depth{readDepth_};
  return RunStream(in);
}

void TShell::RunDotCommand(const std::string& line) {
  std::istringstream in(line);
  std::string command, argument;
  in >> command;
  // The whole rest of the line is one argument, so a file name with spaces inside needs no quotes.
  std::getline(in, argument);
  argument = Trim(argument);
  auto needArgument = [&](const char* what) {
    if (argument.empty()) throw std::runtime_error(command + " needs " + what);
  };
  if (command == ".quit" || command == ".exit") {
    quit_ = true;
  } else if (command == ".help") {
    out_ << kHelp;
  } else if (command == ".tables") {
    ShowTables();
  } else if (command == ".schema") {
    if (!argument.empty()) {
      out_ << TableSchemaText(*database_, argument);
    } else {
      for (const std::string& t : database_->TableNames()) out_ << TableSchemaText(*database_, t);
    }
  } else if (command == ".indexes") {
    needArgument("a table name");
    ShowIndexes(argument);
  } else if (command == ".mode") {
    if (argument == "table")
      options_.Mode = TOutputMode::Table;
    else if (argument == "csv")
      options_.Mode = TOutputMode::Csv;
    else if (argument == "json")
      options_.Mode = TOutputMode::Json;
    else
      throw std::runtime_error(".mode takes table, csv or json");
  } else if (command == ".timer") {
    if (argument == "on")
      options_.Timer = true;
    else if (argument == "off")
      options_.Timer = false;
    else
      throw std::runtime_error(".timer takes on or off");
  } else if (command == ".read") {
    needArgument("a file name");
    if (!RunFile(argument)) throw std::runtime_error("'" + argument + "' stopped at a failure");
  } else if (command == ".password") {
    PasswordCommand(argument);
  } else if (command == ".verify" || command == ".repair") {
    needArgument("a table name");
    // Built as SQL and run like a typed statement, so progress, output and timer behave the same.
    RunStatement(std::string(command == ".verify" ? "VERIFY" : "REPAIR") + " TABLE " +
                 SqlName(argument));
  } else {
    throw std::runtime_error("unknown command '" + command + "' (.help lists them)");
  }
  out_ << std::flush;
}

void TShell::ShowTables() {
  for (const std::string& t : database_->TableNames()) out_ << t << "\n";
}

// Opens the table read-only and reads the descriptors by slot: 0 is the primary key, 1 to
// SecondaryCount() the secondary indexes, and the last slot the text index. Empty slots are
// skipped. The index reference belongs to the cursor's table, so it is used only before Close.
void TShell::ShowIndexes(const std::string& table) {
  TDataCursor cursor(database_);
  cursor.SetTableName(table);
  cursor.SetReadOnly(true);
  cursor.Open();
  TIndexFile& index = cursor.Table()->Index();
  // Writes a line such as "ByName (Name, Age DESC) UNIQUE NOCASE". Columns are found by field
  // number, not position; a number that matches no field shows as "?", or as RecordID for the
  // record id.
  auto describe = [&](const TIndexDescriptor& d, const std::string& name) {
    std::string columns;
    for (int i = 0; i < d.FieldCount; ++i) {
      const auto number = d.Fields[static_cast<std::size_t>(i)];
      std::string column = number == kRecordIdFieldNumber ? "RecordID" : "?";
      for (const auto& f : cursor.Fields())
        if (f.Number == number) column = f.Name;
      columns +=
          (i ? ", " : "") + column + (d.Descending[static_cast<std::size_t>(i)] ? " DESC" : "");
    }
    out_ << name << " (" << columns << ")" << (d.Unique ? " UNIQUE" : "")
         << (d.CaseInsensitive ? " NOCASE" : "") << "\n";
  };
  describe(index.IndexDescriptor(0), "PRIMARY KEY");
  for (int slot = 1; slot <= index.SecondaryCount(); ++slot)
    if (!index.IndexDescriptor(slot).Empty())
      describe(index.IndexDescriptor(slot), index.IndexDescriptor(slot).Name);
  if (!index.IndexDescriptor(kIndexSlotCount - 1).Empty())
    describe(index.IndexDescriptor(kIndexSlotCount - 1), "TEXT INDEX");
  cursor.Close();
}

}  // namespace cairn::shell
