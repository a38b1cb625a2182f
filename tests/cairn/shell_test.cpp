// The `cairn` command driven through pipes and a pseudo-terminal: a session
// that creates a table, inserts, selects in each output mode, shows the
// schema (which recreates the table in an empty directory) and drops it;
// failures, --keep-going and exit statuses; the shell beside a process
// that holds the table open.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../storage/temp_dir.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "shell_process.h"

namespace cairn::testing {
namespace {

const char* const kSetup =
    "CREATE TABLE Log (Id INTEGER NOT NULL, Call VARCHAR(12),\n"
    "  Day DATE, At TIME, Qrg DECIMAL(10,3), Ok BOOLEAN, Notes MEMO,\n"
    "  PRIMARY KEY (Id));\n"
    "INSERT INTO Log (Id, Call, Day, At, Qrg, Ok, Notes)\n"
    "  VALUES (1, 'DL1ABC', '2024-05-01', '12:30:05', 144.3, TRUE, 'say \"hi\", then\nbye');\n"
    "INSERT INTO Log (Id, Call) VALUES (2, 'OK1XYZ'); -- the rest NULL\n";

TEST(ShellPipes, SessionInEachOutputMode) {
  TTempDir dir;
  TShellRun setup = RunShell({dir.Path()}, kSetup);
  ASSERT_EQ(setup.Status, 0) << setup.Err;
  EXPECT_EQ(setup.Out, "1 row affected\n1 row affected\n");

  TShellRun csv = RunShell({dir.Path(), "--csv", "-c", "SELECT * FROM Log ORDER BY Id"});
  ASSERT_EQ(csv.Status, 0) << csv.Err;
  EXPECT_EQ(csv.Out,
            "Id,Call,Day,At,Qrg,Ok,Notes\r\n"
            "1,DL1ABC,2024-05-01,12:30:05,144.300,TRUE,\"say \"\"hi\"\", then\nbye\"\r\n"
            "2,OK1XYZ,,,,,\r\n");

  TShellRun json =
      RunShell({dir.Path(), "--json", "-c", "SELECT Id, Day, Qrg, Ok, Notes FROM Log"});
  ASSERT_EQ(json.Status, 0) << json.Err;
  EXPECT_EQ(json.Out,
            "{\"Id\":1,\"Day\":\"2024-05-01\",\"Qrg\":144.300,\"Ok\":true,"
            "\"Notes\":\"say \\\"hi\\\", then\\nbye\"}\n"
            "{\"Id\":2,\"Day\":null,\"Qrg\":null,\"Ok\":null,\"Notes\":null}\n");

  TShellRun table = RunShell({dir.Path(), "-c", "SELECT Id, Call, Qrg FROM Log ORDER BY Id"});
  ASSERT_EQ(table.Status, 0) << table.Err;
  EXPECT_EQ(table.Out,
            "Id | Call   | Qrg\n"
            "---+--------+--------\n"
            " 1 | DL1ABC | 144.300\n"
            " 2 | OK1XYZ |\n"
            "(2 rows)\n");

  // .mode switches within one run; the timer reports rows per statement.
  TShellRun modes =
      RunShell({dir.Path(), "-c", ".mode csv", "-c", "SELECT Id FROM Log WHERE Id = 2; .timer on",
                "-c", "SELECT Id FROM Log"});
  ASSERT_EQ(modes.Status, 0) << modes.Err;
  EXPECT_EQ(modes.Out, "Id\r\n2\r\nId\r\n1\r\n2\r\n");
  EXPECT_NE(modes.Err.find("Rows: 2, time: "), std::string::npos) << modes.Err;

  TShellRun drop = RunShell({dir.Path(), "-c", "DROP TABLE Log; .tables"});
  ASSERT_EQ(drop.Status, 0) << drop.Err;
  EXPECT_EQ(drop.Out, "");
  EXPECT_FALSE(std::filesystem::exists(dir.File("Log.dat")));
}

TEST(ShellPipes, SchemaRecreatesTheTableInAnEmptyDirectory) {
  TTempDir dir, empty;
  ASSERT_EQ(RunShell({dir.Path()}, kSetup).Status, 0);
  ASSERT_EQ(
      RunShell({dir.Path(), "-c", "CREATE NOCASE INDEX ByCall ON Log (Call DESC, Day)"}).Status, 0);
  TShellRun schema = RunShell({dir.Path(), "-c", ".schema Log"});
  ASSERT_EQ(schema.Status, 0) << schema.Err;
  EXPECT_NE(schema.Out.find("CREATE NOCASE INDEX ByCall ON Log (Call DESC, Day);"),
            std::string::npos)
      << schema.Out;
  TShellRun recreate = RunShell({empty.Path()}, schema.Out);
  ASSERT_EQ(recreate.Status, 0) << recreate.Err;
  EXPECT_EQ(RunShell({empty.Path(), "-c", ".schema"}).Out, schema.Out);
  EXPECT_EQ(RunShell({empty.Path(), "-c", ".indexes Log"}).Out,
            RunShell({dir.Path(), "-c", ".indexes Log"}).Out);
}

TEST(ShellPipes, FailuresAndExitStatuses) {
  TTempDir dir;
  ASSERT_EQ(RunShell({dir.Path(), "-c", "CREATE TABLE T (Id INTEGER)"}).Status, 0);
  struct TCase {
    std::vector<std::string> Args;
    std::string Input;
    int Status;
    const char* Err;  // part of standard error
    const char* Out;  // all of standard output
  };
  const std::string d = dir.Path();
  const TCase cases[] = {
      // The first failure stops the script; the engine's code and words.
      {{d, "-c",
        "INSERT INTO T (Id) VALUES (1); SELECT * FROM Nope; INSERT INTO T (Id) VALUES (2)"},
       "",
       1,
       "Cairn Engine Error # ",
       "1 row affected\n"},
      {{d},
       "INSERT INTO T (Id) VALUES (3);\nSELEC x;\nINSERT INTO T (Id) VALUES (4);\n",
       1,
       "Cairn Engine Error # 11949",
       "1 row affected\n"},
      // --keep-going runs the rest and still ends with 1.
      {{d, "--keep-going", "-c", "SELECT * FROM Nope; INSERT INTO T (Id) VALUES (5)"},
       "",
       1,
       "Cairn Engine Error # ",
       "1 row affected\n"},
      {{d, "-c", ".nonsense"}, "", 1, "unknown command '.nonsense'", ""},
      {{d, "-c", ".read /nonexistent/file.sql"}, "", 1, "cannot open", ""},
      {{d, "--csv", "--json", "-c", ".tables"}, "", 2, "excludes", ""},
      {{"/nonexistent/dir"}, "", 2, "Directory does not exist", ""},
      {{d, "-c", ".quit", "-c", "INSERT INTO T (Id) VALUES (6)"}, "", 0, "", ""},
      {{d}, "EMPTY TABLE T;\n.tables\n", 0, "", "T\n"},
      // A dot command ends at ';' like a statement.
      {{d, "-c", ".tables; .mode csv; SELECT COUNT(*) AS N FROM T; .tables"},
       "",
       0,
       "",
       "T\nN\r\n0\r\nT\n"},
  };
  for (const TCase& c : cases) {
    const TShellRun run = RunShell(c.Args, c.Input);
    std::string what;
    for (const auto& a : c.Args) what += a + " ";
    EXPECT_EQ(run.Status, c.Status) << what << run.Err;
    EXPECT_NE(run.Err.find(c.Err), std::string::npos) << what << run.Err;
    EXPECT_EQ(run.Out, c.Out) << what;
  }
  // Rows 2, 4 and 6 were never written; 1, 3 and 5 were, then emptied.
  EXPECT_EQ(RunShell({d, "--csv", "-c", "SELECT COUNT(*) AS N FROM T"}).Out, "N\r\n0\r\n");
}

TEST(ShellPipes, FilesAndReadRunStatementsOverSeveralLines) {
  TTempDir dir;
  {
    std::ofstream f(dir.File("inner.sql"));
    f << "INSERT INTO T (Id, Name)\n  VALUES (2, 'semi;colon');\n/* a ; comment */\n";
    std::ofstream g(dir.File("outer.sql"));
    g << "CREATE TABLE T (Id INTEGER,\n  Name VARCHAR(20));\n"
         "INSERT INTO T (Id, Name) VALUES (1, 'it''s');\n.read "
      << dir.File("inner.sql") << "\n";
  }
  TShellRun run = RunShell({dir.Path(), "-f", dir.File("outer.sql")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(RunShell({dir.Path(), "--csv", "-c", "SELECT Id, Name FROM T ORDER BY Id"}).Out,
            "Id,Name\r\n1,it's\r\n2,semi;colon\r\n");
}

TEST(ShellPipes, AnswersWhileAnotherProcessHoldsTheTableOpen) {
  TTempDir dir;
  ASSERT_EQ(RunShell({dir.Path()}, kSetup).Status, 0);
  // This process plays the program: an engine of its own with the table
  // open (shared) and a change made through it.
  TDataEngine engine;
  engine.Start();
  TDataSession& session = *engine.CreateSession();
  std::filesystem::create_directories(dir.File("tmp"));
  session.SetPrivateDirectory(dir.File("tmp"));
  TDataDirectory* db = session.OpenDatabase("Program", dir.Path());
  {
    TDataCursor cursor(db);
    cursor.SetTableName("Log");
    cursor.Open();
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    cursor.InitRecord(buffer.data());
    const std::int32_t id = 3;
    cursor.SetField(1, buffer.data(), &id, sizeof id);
    cursor.PostInsert(buffer.data(), {});
    TShellRun run = RunShell({dir.Path(), "--csv", "-c", "SELECT COUNT(*) AS N FROM Log"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "N\r\n3\r\n");
    TShellRun insert = RunShell({dir.Path(), "-c", "INSERT INTO Log (Id) VALUES (4)"});
    EXPECT_EQ(insert.Status, 0) << insert.Err;
    // What needs the table alone is refused while the program has it open.
    for (const char* sql :
         {"DROP TABLE Log", "EMPTY TABLE Log", "CREATE INDEX ByDay ON Log (Day)"}) {
      TShellRun refused = RunShell({dir.Path(), "-c", sql});
      EXPECT_EQ(refused.Status, 1) << sql;
      EXPECT_NE(refused.Err.find("Cairn Engine Error # "), std::string::npos) << sql;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.File("Log.dat")));
    cursor.Close();
  }
  session.CloseDatabase(db);
  EXPECT_EQ(RunShell({dir.Path(), "--csv", "-c", "SELECT COUNT(*) AS N FROM Log"}).Out,
            "N\r\n4\r\n");
}

TEST(ShellTerminal, PromptEditingHistoryAndQuit) {
  TTempDir dir, home;
  TShellTerminal term({dir.Path()}, home.Path());
  term.ReadUntil("cairn> ");
  term.Send("CREATE TABLE T (Id INTEGER,\r");
  term.ReadUntil("...> ");
  term.Send("Name VARCHAR(8));\r");
  term.ReadUntil("cairn> ");
  term.Send("INSERT INTO T (Id, Name) VALUES (7, 'x');\r");
  EXPECT_NE(term.ReadUntil("cairn> ").find("1 row affected"), std::string::npos);
  // Up arrow recalls the INSERT; eight backspaces take "7, 'x');" off
  // its end and the new values run.
  term.Send("\x1b[A");
  term.ReadUntil("VALUES (7, 'x');");
  term.Send(std::string(8, '\x7f') + "8, 'y');\r");
  const std::string edited = term.ReadUntil("affected");
  EXPECT_NE(edited.find("1 row affected"), std::string::npos) << edited;
  term.ReadUntil("cairn> ");
  term.Send("SELECT Id, Name FROM T ORDER BY Id;\r");
  const std::string shown = term.ReadUntil("cairn> ");
  EXPECT_NE(shown.find("Id | Name"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 7 | x"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 8 | y"), std::string::npos) << shown;
  EXPECT_NE(shown.find("(2 rows)"), std::string::npos) << shown;
  term.Send("SELECT * FROM Nope;\r");
  EXPECT_NE(term.ReadUntil("cairn> ").find("Cairn Engine Error # "), std::string::npos);
  term.Send(".quit\r");
  EXPECT_EQ(term.Wait(), 0);

  // The next session recalls the last statements from the history file.
  TShellTerminal next({dir.Path()}, home.Path());
  next.ReadUntil("cairn> ");
  // Three back: .quit, the failed SELECT, then the SELECT before it.
  next.Send("\x1b[A\x1b[A\x1b[A\r");
  EXPECT_NE(next.ReadUntil("(2 rows)").find(" 8 | y"), std::string::npos);
  next.ReadUntil("cairn> ");
  next.WaitForLineEditing();
  next.Send("\x04");  // end of input leaves as .quit does
  EXPECT_EQ(next.Wait(), 0);
}

TEST(ShellPipes, ExportThenImportGivesBackTheRowsAndBadLinesAreRefused) {
  TTempDir dir;
  ASSERT_EQ(RunShell({dir.Path()}, kSetup).Status, 0);
  const std::string file = dir.File("log.csv");
  TShellRun exported =
      RunShell({dir.Path(), "-c", "EXPORT TABLE Log TO '" + file + "' WITH HEADERS DELIMITER ';'"});
  ASSERT_EQ(exported.Status, 0) << exported.Err;
  EXPECT_EQ(exported.Out, "2 rows exported\n");

  // A copy of the table made from its schema and filled from the file.
  std::string schema = RunShell({dir.Path(), "-c", ".schema Log"}).Out;
  schema.replace(schema.find("CREATE TABLE Log"), 16, "CREATE TABLE Copy");
  TShellRun imported = RunShell(
      {dir.Path()}, schema + "IMPORT TABLE Copy FROM '" + file + "' WITH HEADERS DELIMITER ';';\n");
  ASSERT_EQ(imported.Status, 0) << imported.Err;
  EXPECT_EQ(imported.Out, "2 rows imported\n");
  const TShellRun original = RunShell({dir.Path(), "--csv", "-c", "SELECT * FROM Log ORDER BY Id"});
  EXPECT_EQ(RunShell({dir.Path(), "--csv", "-c", "SELECT * FROM Copy ORDER BY Id"}).Out,
            original.Out);
  EXPECT_NE(original.Out.find("\"say \"\"hi\"\", then\nbye\""), std::string::npos);

  // A field left open on line 3: the error names it, nothing is added.
  {
    std::ofstream bad(dir.File("bad.csv"), std::ios::binary);
    bad << "Id;Call\n3;A\n4;\"B\n";
  }
  TShellRun refused =
      RunShell({dir.Path(), "-c",
                "IMPORT TABLE Copy FROM '" + dir.File("bad.csv") + "' WITH HEADERS DELIMITER ';'"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("Cairn Engine Error # 11309"), std::string::npos) << refused.Err;
  EXPECT_NE(refused.Err.find("line 3, column 2 (Call)"), std::string::npos) << refused.Err;
  EXPECT_EQ(RunShell({dir.Path(), "--csv", "-c", "SELECT COUNT(*) AS N FROM Copy"}).Out,
            "N\r\n2\r\n");
}

const char* const kEncrypted =
    "CREATE TABLE Sec (Id INTEGER, Note VARCHAR(10), ENCRYPTED WITH 'geheim');\n"
    "INSERT INTO Sec (Id, Note) VALUES (1, 'hidden');\n";

TEST(ShellPipes, PasswordsComeFromAFileOrTheEnvironmentNotTheCommandLine) {
  TTempDir dir;
  // The session that creates the table holds its password.
  TShellRun create = RunShell({dir.Path()}, kEncrypted);
  ASSERT_EQ(create.Status, 0) << create.Err;
  const std::vector<std::string> select = {"--csv", "-c", "SELECT * FROM Sec"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), dir.Path());
    args.insert(args.end(), select.begin(), select.end());
    return args;
  };

  TShellRun none = RunShell(with({}));
  EXPECT_EQ(none.Status, 1);
  EXPECT_NE(none.Err.find("Cairn Engine Error # 10498"), std::string::npos) << none.Err;

  {
    std::ofstream pw(dir.File("pw"), std::ios::binary);
    pw << "wrong\r\n\r\ngeheim\r\n";
  }
  TShellRun file = RunShell(with({"--password-file", dir.File("pw")}));
  EXPECT_EQ(file.Status, 0) << file.Err;
  EXPECT_EQ(file.Out, "Id,Note\r\n1,hidden\r\n");

  TShellRun env = RunShell(with({}), "", {"CAIRN_PASSWORD=geheim"});
  EXPECT_EQ(env.Status, 0) << env.Err;
  EXPECT_EQ(env.Out, "Id,Note\r\n1,hidden\r\n");

  struct TCase {
    std::vector<std::string> Args;
    int Status;
    const char* Err;
  };
  // There is no --password option (the process list would show it); the
  // usage error quotes the command line, nothing else shows a password.
  EXPECT_EQ(RunShell({dir.Path(), "--password", "geheim", "-c", ".tables"}).Status, 2);
  const TCase cases[] = {
      {{dir.Path(), "--password-file", dir.File("nope"), "-c", ".tables"}, 2, "nope"},
      {{dir.Path(), "-c", ".password geheim"}, 1, "takes no password on the line"},
      {{dir.Path(), "-c", ".password"}, 1, "--password-file"},
  };
  for (const TCase& c : cases) {
    const TShellRun run = RunShell(c.Args);
    EXPECT_EQ(run.Status, c.Status) << c.Args[2];
    EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
    // The password is not shown back.
    EXPECT_EQ(run.Err.find("geheim"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out.find("geheim"), std::string::npos) << run.Out;
  }
}

TEST(ShellTerminal, AsksForAPasswordWithoutEchoAndKeepsItOutOfTheHistory) {
  TTempDir dir, home;
  ASSERT_EQ(RunShell({dir.Path()}, kEncrypted).Status, 0);
  TShellTerminal term({dir.Path()}, home.Path());
  term.ReadUntil("cairn> ");
  term.Send("SELECT Note FROM Sec;\r");
  term.ReadUntil("Password for an encrypted table: ");
  // Echo is already off when the prompt shows, so a password typed at once is
  // neither shown nor flushed away.
  EXPECT_FALSE(term.Echoes());
  term.Send("geheim\r");
  EXPECT_NE(term.ReadUntil("cairn> ").find("hidden"), std::string::npos);
  term.Send(".password\r");
  term.ReadUntil("Password: ");
  EXPECT_FALSE(term.Echoes());
  term.Send("zweites\r");
  term.ReadUntil("cairn> ");
  term.Send("CREATE TABLE Sec2 (Id INTEGER, ENCRYPTED WITH 'drittes');\r");
  term.ReadUntil("cairn> ");
  // The session holds the second password: the table made with it opens.
  term.Send("INSERT INTO Sec2 (Id) VALUES (5);\r");
  EXPECT_NE(term.ReadUntil("cairn> ").find("1 row affected"), std::string::npos);
  term.Send(".quit\r");
  EXPECT_EQ(term.Wait(), 0);
  EXPECT_EQ(term.Shown().find("geheim"), std::string::npos) << term.Shown();
  EXPECT_EQ(term.Shown().find("zweites"), std::string::npos) << term.Shown();

  std::ifstream in(home.File(".cairn_history"));
  const std::string history{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(history.find("Sec"), std::string::npos) << history;
  EXPECT_NE(history.find("INSERT"), std::string::npos) << history;
  EXPECT_EQ(history.find("drittes"), std::string::npos) << history;
  EXPECT_EQ(history.find("ENCRYPTED"), std::string::npos) << history;
}

}  // namespace
}  // namespace cairn::testing
