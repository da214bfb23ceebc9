// The command-line host as scripts use it: exit statuses, JSON event lines, scripted cancels, the short
// forms of -c and where passwords come from. The cases on a server database run on the PostgreSQL test
// cluster (scripts/pg_cluster.sh) when VELA_TEST_PG=1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/Archives.h"
#include "support/HostRun.h"
#include "support/ServerDatabases.h"
#include "support/SqliteFiles.h"
#include "support/TempFolder.h"
#include "velabackup/BackupFile.h"
#include "velabackup/Error.h"
#include "velabackup/data/Connection.h"

namespace vela {
namespace {

using testing::Env;
using testing::Host;
using testing::Result;

using ::testing::HasSubstr;
using ::testing::Not;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    Result made = Host(folder_, {"sample", "-c", source_, "--rows", "300"});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  testing::TempFolder folder_;
  std::string source_ = testing::FileDatabase(folder_ / "shop.db");
  std::string backup_ = folder_ / "shop.vbk";
};

TEST_F(Cli, HelpAndUsageErrors) {
  Result help = Host(folder_, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"save", "restore", "inspect", "sample"})
    EXPECT_THAT(help.out, HasSubstr(command));
  EXPECT_EQ(Host(folder_, {"save", "-c", source_}).status, 64);
  EXPECT_EQ(Host(folder_, {"frobnicate"}).status, 64);
  EXPECT_EQ(Host(folder_, {"save", "-c", source_, "-f", backup_, "--answer", "nonsense"}).status, 64);
}

TEST_F(Cli, SaveWritesEventLinesAndRestoreReportsFailures) {
  Result save = Host(folder_, {"save", "-c", source_, "-f", backup_, "--events", "jsonl"});
  ASSERT_EQ(save.status, 0) << save.err;
  std::istringstream lines(save.out);
  int progress = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    progress += line.find("\"event\":\"UpdateProgress\"") != std::string::npos;
  }
  EXPECT_GT(progress, 5);
  EXPECT_THAT(save.out, HasSubstr("\"value\":100,\"caption\":\"Backup complete.\""));

  Result inspect = Host(folder_, {"inspect", "-f", backup_});
  EXPECT_EQ(inspect.status, 0);
  EXPECT_THAT(inspect.out, HasSubstr("Measurements: 8 columns, 300 rows"));

  Result wrong = Host(folder_, {"restore", "-c", "Provider=Nope;Data Source=x", "-f", backup_});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_THAT(wrong.err, HasSubstr("0x80040001"));
  EXPECT_THAT(wrong.err,
              HasSubstr("Unknown Provider (VelaBackup.CBackup.GetDBMS component failure at line:"));
}

TEST_F(Cli, InspectTrustsNoSizeAMemberDeclares) {
  using testing::HeaderField;
  ASSERT_EQ(Host(folder_, {"save", "-c", source_, "-f", backup_, "--quiet"}).status, 0);
  const std::string lying = folder_ / "lying.vbk";
  // A document that claims 3.75 GiB is refused without reading (the host used to allocate the claim).
  std::filesystem::copy_file(backup_, lying);
  testing::PatchMember(lying, kDocumentMember, HeaderField::kSize, 0xF0000000u);
  Result huge = Host(folder_, {"inspect", "-f", lying});
  EXPECT_EQ(huge.status, 2);
  EXPECT_THAT(huge.err, HasSubstr(std::string("The backup document ") + kDocumentMember +
                                  " declares 4026531840 bytes, more than the 67108864 that are read"));
  // A document that holds more than it claims is caught one byte past the claim.
  std::filesystem::copy_file(backup_, lying, std::filesystem::copy_options::overwrite_existing);
  testing::PatchMember(lying, kDocumentMember, HeaderField::kSize, 100);
  Result more = Host(folder_, {"inspect", "-f", lying});
  EXPECT_EQ(more.status, 2);
  EXPECT_THAT(more.err, HasSubstr(std::string("member '") + kDocumentMember +
                                  "' holds more than the 100 bytes it declares"));
}

// No character a terminal acts on: C0 other than the line end, DEL, C1.
bool TerminalSafe(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
      return false;
  }
  return true;
}

TEST_F(Cli, NamesFromTheBackupFileReachTheTerminalEscaped) {
  // A table and a column whose names would clear the screen and retitle the window when printed raw.
  const std::string table =
      "\x1b[2J\x1b]0;owned\x07"
      "Evil\x7f\xc2\x9b"
      "31m";
  ASSERT_EQ(testing::Exec(folder_ / "shop.db", "CREATE TABLE \"" + table + "\" (\"\x1b[1mA\" INTEGER)"), "");

  Result save = Host(folder_, {"save", "-c", source_, "-f", backup_, "--events", "jsonl"});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_TRUE(TerminalSafe(save.out));
  EXPECT_THAT(save.out, HasSubstr("\\u001b[2J\\u001b]0;owned\\u0007Evil\\u007f\\u009b31m"));

  Result inspect = Host(folder_, {"inspect", "-f", backup_});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_TRUE(TerminalSafe(inspect.out)) << inspect.out;
  EXPECT_THAT(inspect.out, HasSubstr("  \\x1b[2J\\x1b]0;owned\\x07Evil\\x7f\\xc2\\x9b31m: 1 columns"));

  // A restore that fails on the table reports it with the name escaped as well.
  Result restore = Host(folder_, {"restore", "-c", folder_ / "copy.db", "-f", backup_, "--events", "jsonl"});
  EXPECT_TRUE(TerminalSafe(restore.out));
  EXPECT_TRUE(TerminalSafe(restore.err)) << restore.err;
}

TEST_F(Cli, CancelAfterEndsWithStatusOneAndPasswordsStayOutOfTheEvents) {
  EXPECT_EQ(Host(folder_, {"save", "-c", source_, "-f", backup_, "--cancel-after", "3", "--quiet"}).status,
            1);
  ASSERT_EQ(Host(folder_, {"save", "-c", source_, "-f", backup_, "--quiet"}).status, 0);
  std::string target =
      testing::FileDatabase(folder_ / "copy.db") + ";Jet OLEDB:Database Password=Zebra42Secret";
  Result restore = Host(folder_, {"restore", "-c", target, "-f", backup_, "--db-password", "Zebra42Secret",
                                  "--events", "jsonl"});
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.out, HasSubstr("\"event\":\"RestoreAdditionalFiles\""));
  EXPECT_THAT(restore.out, Not(HasSubstr("Zebra42Secret")));
}

TEST_F(Cli, APathIsAFileDatabaseAndAUrlTheServerItNames) {
  std::string path = folder_ / "shop.db";
  ASSERT_EQ(Host(folder_, {"save", "-c", path, "-f", backup_, "--quiet"}).status, 0);
  Result made = Host(folder_, {"sample", "-c", folder_ / "other; db", "--rows", "0"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.out, HasSubstr("Sample database written: " + (folder_ / "other; db")));

  // Nothing listens on port 1: the failure names the server, database and user the URL decoded to.
  Result url = Host(folder_, {"save", "-c", "postgresql://al%40ice@127.0.0.1:1/sh%20op", "-f", backup_});
  EXPECT_EQ(url.status, 2);
  EXPECT_THAT(url.err, HasSubstr("database \"sh op\" on server 127.0.0.1:1 as user \"al@ice\""));
  EXPECT_THAT(url.err, Not(HasSubstr("warning")));

  for (const char* refused : {"postgresql://127.0.0.1:1/shop?sslmode=require", "postgresql://a,b/shop",
                              "postgresql://127.0.0.1:1", "postgresql://[::1"}) {
    Result usage = Host(folder_, {"save", "-c", refused, "-f", backup_});
    EXPECT_EQ(usage.status, 64) << refused << ": " << usage.err;
  }
}

TEST_F(Cli, APasswordOnTheCommandLineWarnsAndShowsNowhere) {
  Result url = Host(folder_, {"save", "-c", "postgresql://bob:Hidden77Word@127.0.0.1:1/shop", "-f", backup_,
                              "--events", "jsonl"});
  EXPECT_EQ(url.status, 2);
  EXPECT_THAT(url.err, HasSubstr("warning: the password on the command line is shown to every user"));
  EXPECT_THAT(url.out + url.err, Not(HasSubstr("Hidden77Word")));

  // The file engine reads no "Password": a password there would be lost, so it is refused, by name.
  Result full = Host(folder_, {"save", "-c", source_ + ";Password=Hidden77Word", "-f", backup_, "--events",
                               "jsonl", "--quiet"});
  EXPECT_EQ(full.status, 2) << full.err;
  EXPECT_THAT(full.err, HasSubstr("--password-file"));
  EXPECT_THAT(full.err, HasSubstr("key Password"));
  EXPECT_THAT(full.err, HasSubstr("Jet OLEDB:Database Password"));
  EXPECT_THAT(full.out + full.err, Not(HasSubstr("Hidden77Word")));
  EXPECT_FALSE(std::filesystem::exists(backup_));

  // --db-password is on the command line as well.
  Result made = Host(folder_, {"save", "-c", source_, "-f", backup_, "--quiet"});
  ASSERT_EQ(made.status, 0) << made.err;
  Result restore = Host(folder_, {"restore", "-c", folder_ / "copy.db", "-f", backup_, "--db-password",
                                  "Hidden77Word", "--quiet"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.err, HasSubstr("warning: the password on the command line is shown to every user"));
}

// A key the provider does not read is named, with the keys it takes, and the operation goes on.
TEST_F(Cli, AKeyNoProviderReadsDrawsAWarning) {
  Result save = Host(
      folder_, {"save", "-c", source_ + ";Initial Catalg=shop;Persist Security Info=False", "-f", backup_});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_THAT(save.err, HasSubstr("does not read these keys of the connection string, which were ignored: "
                                  "Initial Catalg. The keys it takes: Provider, Data Source"));
}

TEST_F(Cli, PasswordFileLocksAndOpensAFileDatabase) {
  // Blanks, quotes and separators belong to the password; only the line end goes.
  std::string secret = " Zebra;42 \"Secret\" ";
  std::string passwordFile = folder_ / "password.txt";
  WriteFile(passwordFile, secret + "\n");
  std::string locked = folder_ / "locked.db";
  Result made = Host(folder_, {"sample", "-c", locked, "--rows", "20", "--password-file", passwordFile});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.err, Not(HasSubstr("warning")));

  EXPECT_EQ(Host(folder_, {"save", "-c", locked, "-f", backup_, "--quiet"}).status, 2);
  Result save = Host(
      folder_, {"save", "-c", locked, "-f", backup_, "--password-file", passwordFile, "--events", "jsonl"});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_THAT(save.out + save.err, Not(HasSubstr("Zebra")));

  // The restored file takes the same password, unless --db-password names another.
  std::string copy = folder_ / "copy.db";
  Result restore = Host(
      folder_, {"restore", "-c", copy, "-f", backup_, "--password-file", passwordFile, "--events", "jsonl"});
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.out, HasSubstr("\"event\":\"RestoreAdditionalFiles\""));
  EXPECT_THAT(restore.out + restore.err, Not(HasSubstr("Zebra")));
  EXPECT_EQ(Host(folder_, {"save", "-c", copy, "-f", folder_ / "copy.vbk", "--quiet"}).status, 2);
  EXPECT_EQ(Host(folder_,
                 {"save", "-c", copy, "-f", folder_ / "copy.vbk", "--quiet", "--password-file", passwordFile})
                .status,
            0);

  WriteFile(folder_ / "empty.txt", "\nsecond line\n");
  EXPECT_EQ(
      Host(folder_, {"save", "-c", locked, "-f", backup_, "--password-file", folder_ / "empty.txt"}).status,
      64);
  EXPECT_EQ(
      Host(folder_, {"save", "-c", locked, "-f", backup_, "--password-file", folder_ / "none.txt"}).status,
      64);
}

// The host on the test cluster, reached through the URL form with the socket folder as its host.
class ServerCli : public ::testing::Test {
 protected:
  void SetUp() override { VELA_REQUIRE_SERVER(); }

  // A database of this test, dropped when it ends.
  std::string Database(const std::string& name) {
    return testing::ServerDatabaseName(databases_.Add("cli_" + name));
  }
  static std::string Server(const std::string& database) { return testing::ServerDatabase(database); }
  // postgresql://user@%2Fsocket%2Ffolder:port/database, from the environment libpq reads.
  static std::string Url(const std::string& database) {
    std::string host;
    for (char c : Env("PGHOST")) host += c == '/' ? std::string("%2F") : std::string(1, c);
    std::string port = Env("PGPORT");
    return "postgresql://" + Env("PGUSER") + "@" + host + (port.empty() ? "" : ":" + port) + "/" + database;
  }

  testing::TempFolder folder_;
  testing::ServerDatabaseGuard databases_;
};

TEST_F(ServerCli, TheUrlFormReachesTheServer) {
  Result absent = Host(folder_, {"save", "-c", Url("cli_absent"), "-f", folder_ / "absent.vbk"});
  EXPECT_EQ(absent.status, 2);
  EXPECT_THAT(absent.err, HasSubstr("database \"cli_absent\" on server " + Env("PGHOST")));
  EXPECT_THAT(absent.err, HasSubstr("\"cli_absent\" does not exist"));
}

TEST_F(ServerCli, SampleSaveAndRestoreOnTheServerKeepThePasswordOutOfSight) {
  std::string shop = Database("shop"), copy = Database("copy"), backup = folder_ / "shop.vbk";
  std::string passwordFile = folder_ / "password.txt";
  WriteFile(passwordFile, "Quagga93Secret\n");  // the test cluster trusts every login, and takes any
  Result made = Host(folder_, {"sample", "-c", Url(shop), "--rows", "50", "--password-file", passwordFile});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.out, HasSubstr("Sample database written: database \"" + shop + "\""));
  // Made again over the first: the database is dropped and created anew.
  ASSERT_EQ(Host(folder_, {"sample", "-c", Url(shop), "--rows", "50"}).status, 0);

  Result save = Host(
      folder_, {"save", "-c", Url(shop), "-f", backup, "--password-file", passwordFile, "--events", "jsonl"});
  ASSERT_EQ(save.status, 0) << save.err;
  Result inspect = Host(folder_, {"inspect", "-f", backup});
  EXPECT_THAT(inspect.out, HasSubstr("Source engine: 2"));
  EXPECT_THAT(inspect.out, HasSubstr("Measurements: 8 columns, 50 rows"));

  Result restore = Host(folder_, {"restore", "-c", Server(copy), "-f", backup, "--password-file",
                                  passwordFile, "--events", "jsonl"});
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.out, HasSubstr("Initial Catalog=" + copy));
  for (const Result* result : {&made, &save, &restore}) {
    EXPECT_THAT(result->out + result->err, Not(HasSubstr("Quagga93Secret")));
    EXPECT_THAT(result->err, Not(HasSubstr("warning")));
  }
  Result toFile = Host(folder_, {"restore", "-c", folder_ / "shop.db", "-f", backup, "--quiet"});
  EXPECT_EQ(toFile.status, 0) << toFile.err;
}

// A direct copy of a server database: the server's own tools do the work, and their progress reaches the
// host's events under the native captions.
TEST_F(ServerCli, ADirectCopyOnTheServerReportsTheToolsProgress) {
  ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
  std::string shop = Database("direct"), copy = Database("direct_copy"), backup = folder_ / "direct.vbk";
  ASSERT_EQ(Host(folder_, {"sample", "-c", Url(shop), "--rows", "200"}).status, 0);
  Result save =
      Host(folder_, {"save", "-c", Url(shop), "-f", backup, "--mode", "direct", "--events", "jsonl"});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_THAT(save.out, HasSubstr("\"value\":100,\"caption\":\"Backing up the database on the server...\""));
  Result restore = Host(folder_, {"restore", "-c", Url(copy), "-f", backup, "--events", "jsonl"});
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.out,
              HasSubstr("\"value\":100,\"caption\":\"Restoring the database on the server...\""));
  std::unique_ptr<data::Connection> restored = data::OpenConnection(Server(copy));
  auto rows = restored->OpenRecordset("SELECT COUNT(*) FROM [Measurements]", data::adOpenForwardOnly,
                                      data::adLockReadOnly, data::adUseServer);
  EXPECT_EQ(rows->GetValue(std::size_t{0}).AsInt(), 200);

  // The code the copy carries is listed before a restore; a role the login cannot become is refused.
  Result inspect = Host(folder_, {"inspect", "-f", backup});
  EXPECT_THAT(inspect.out, HasSubstr("\n  view public.CustomerOrders\n"));
  Result refused = Host(folder_, {"restore", "-c", Url(copy), "-f", backup, "--role", "cli_no_such_role"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, HasSubstr("role \"cli_no_such_role\" does not exist"));
  ::unsetenv("XDG_STATE_HOME");
}

// A direct copy without the server's tools on this computer (an empty folder named in VELA_PG_BINDIR stands
// for one): nothing is tried.
TEST_F(ServerCli, ADirectCopyWithoutTheServersToolsSaysWhyNothingWasDone) {
  ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
  std::string shop = Database("elsewhere"), backup = folder_ / "elsewhere.vbk";
  ASSERT_EQ(Host(folder_, {"sample", "-c", Url(shop), "--rows", "20"}).status, 0);
  auto byAddress = [](const std::string& database) {
    return "Provider=SQLOLEDB.1;Data Source=127.0.0.1," + Env("PGPORT") + ";Initial Catalog=" + database +
           ";UserID=" + Env("PGUSER");
  };

  std::filesystem::create_directories(folder_ / "no-tools");
  const std::vector<std::string> noTools = {"VELA_PG_BINDIR=" + (folder_ / "no-tools")};
  Result declined = Host(folder_, noTools,
                         {"save", "-c", byAddress(shop), "-f", backup, "--mode", "direct", "--answer",
                          "{66685F35-E98D-45C9-A75D-41E896550869}=7"});
  EXPECT_EQ(declined.status, 1);
  EXPECT_THAT(
      declined.err,
      HasSubstr("Nothing saved: a direct copy needs the server's client tools on this computer, of its "
                "version or later (answer Yes for a compressed backup instead); no backup file was "
                "written\n"));
  EXPECT_FALSE(std::filesystem::exists(backup));
  Result instead = Host(folder_, noTools,
                        {"save", "-c", byAddress(shop), "-f", backup, "--mode", "direct", "--answer",
                         "{66685F35-E98D-45C9-A75D-41E896550869}=6"});
  EXPECT_EQ(instead.status, 0) << instead.err;
  EXPECT_THAT(instead.err, HasSubstr("Saved 7 tables"));

  const std::string direct = folder_ / "direct.vbk";
  ASSERT_EQ(Host(folder_, {"save", "-c", Url(shop), "-f", direct, "--mode", "direct", "--quiet"}).status, 0);
  Result restore =
      Host(folder_, noTools, {"restore", "-c", byAddress(Database("elsewhere_copy")), "-f", direct});
  EXPECT_EQ(restore.status, 1);
  EXPECT_THAT(restore.err,
              HasSubstr("Nothing restored: a direct copy of a server database needs the server's "
                        "client tools on this computer, of its version or later; the database"));
  EXPECT_THAT(restore.err, HasSubstr("was left as it was\n"));
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace vela
