// The command line: word vectors, "parameters.txt" and the option table,
// mostly through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "engine/d4state.h"
#include "startup/m4cmdline.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"

namespace {

std::vector<std::string> Words(char** vector, int count) { return std::vector<std::string>(vector, vector + count); }

// Parses the words (after a program path) into fresh settings.
void Parse(std::vector<std::string> words) {
  ReleaseCmdLine(ggp->cmd);
  ggp->cmd.~m4cmdline();
  new (&ggp->cmd) m4cmdline();
  InitCmdLine(ggp->cmd);
  words.insert(words.begin(), "/opt/tarno/bin/tarno");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  ParseArgv(int(argv.size()), argv.data());
}

// The program log of a run.
std::string LogOf(const TempFolder& dir) { return ReadWholeFile(dir.file("tarno.log")); }

}  // namespace

TEST(CmdLineWords, TextSplitsOnSeparatorsWithCommentsAndNoQuoting) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"--port 4000 # the port\n--noemail", {"--port", "4000", "--noemail"}},
      {"a#b #c d\re\n#x\n\tf", {"a#b", "e", "f"}},
      {"\"two words\"", {"\"two", "words\""}},
      {"\xc3\xa9t\xc3\xa9\x0b\x0bz", {"\xc3\xa9t\xc3\xa9", "z"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    char** vector = nullptr;
    int count = TextToArgv(c.text, &vector, 0, false);
    EXPECT_EQ(Words(vector, count), c.words) << c.text;
    DisposeArgv(count, vector);
  }
}

TEST(CmdLineWords, InsertedWordsGoAfterTheProgramPath) {
  char* args[] = {const_cast<char*>("tarno"), const_cast<char*>("--port"), const_cast<char*>("5000")};
  char** vector = DupArgv(args, 3);
  int count = TextToArgv("--port 4000 --noemail", &vector, 3, true);
  EXPECT_EQ(Words(vector, count),
            (std::vector<std::string>{"tarno", "--port", "4000", "--noemail", "--port", "5000"}));
  DisposeArgv(count, vector);
}

TEST(CmdLineWords, NulBytesInTheFileSeparateWords) {
  TempFolder dir;
  WriteFile(dir.file("p.txt"), std::string("--port\0" "4000\0\0--noemail", 22));
  char** vector = nullptr;
  int count = FileToArgv(dir.file("p.txt").c_str(), &vector, 0, false);
  EXPECT_EQ(Words(vector, count), (std::vector<std::string>{"--port", "4000", "--noemail"}));
  DisposeArgv(count, vector);
}

TEST(CmdLineWords, MissingOrEmptyFileChangesNothing) {
  TempFolder dir;
  WriteFile(dir.file("empty.txt"), "");
  char* args[] = {const_cast<char*>("tarno")};
  char** vector = DupArgv(args, 1);
  EXPECT_EQ(FileToArgv(dir.file("missing.txt").c_str(), &vector, 1, true), 1);
  EXPECT_EQ(FileToArgv(dir.file("empty.txt").c_str(), &vector, 1, true), 1);
  DisposeArgv(1, vector);
}

TEST(CmdLineParse, SettingsFromTheWords) {
  Parse({"--port", "4000", "--db-cache=64M", "--httpport=8080", "--qobfolder", "objs", "--autocompany", "3",
         "--get-folder-from-s3", "a", "b", "c", "d", "e", "f", "--guiwebclient", "--clone-start-sequence",
         "12345678901234"});
  const m4cmdline& c = ggp->cmd;
  EXPECT_STREQ(c.programFileName, "tarno");
  EXPECT_STREQ(c.programFolder, "/opt/tarno/bin");
  EXPECT_EQ(c.serverPort, 4000);
  EXPECT_EQ(c.dbCacheOption, 67108864u);
  EXPECT_EQ(c.httpPort, 8080);
  EXPECT_EQ(std::string(ggp->qobFolder.data(), size_t(ggp->qobFolder.length())), "objs/");
  EXPECT_EQ(c.autoCompany, 3);
  EXPECT_EQ(c.s3Tool, kS3GetFolder);
  EXPECT_EQ(std::string(c.s3Args[5].data(), 1), "f");
  EXPECT_EQ(c.guiWebClient, 1);
  EXPECT_EQ(c.importFileName[0], 0) << "no value was left over as an import file";
  EXPECT_EQ(c.cloneStartSequence, 12345678901234LL);
  EXPECT_EQ(ggp->toolRun, 1);
  EXPECT_EQ(ggp->exitStatus, 1);
  ggp->toolRun = 0;
  ggp->qobFolder.copyc("qob/");
}

// The server to connect to at start stands for the automatic server, port
// and key, unless those are given themselves.
TEST(CmdLineParse, ConnectToServerStandsForTheAutomaticServer) {
  Parse({"--connecttoserver", "10.1.2.3", "4100", "--connecttoserverkey", "K1"});
  EXPECT_STREQ(ggp->cmd.autoServer, "10.1.2.3");
  EXPECT_EQ(ggp->cmd.autoPort, 4100);
  EXPECT_STREQ(ggp->cmd.autoKey, "K1");
  EXPECT_EQ(ggp->cmd.connectToServerPort, 4100);
  Parse({"--autoserver", "a.example", "--autoport", "4200", "--autokey", "K2", "--connecttoserver", "10.1.2.3",
         "4100", "--connecttoserverkey", "K1"});
  EXPECT_STREQ(ggp->cmd.autoServer, "a.example");
  EXPECT_EQ(ggp->cmd.autoPort, 4200);
  EXPECT_STREQ(ggp->cmd.autoKey, "K2");
  Parse({});
}

TEST(CmdLineParse, CacheSizesAndLevels) {
  Parse({"--db-cache=2G"});
  EXPECT_EQ(ggp->cmd.dbCacheOption, 2147483648u);
  Parse({"--db-bitmap-reclaim-level=1", "--db-bitmap-extend-level=400"});
  EXPECT_EQ(D4E().reclaimLevel, 170);
  EXPECT_EQ(D4E().extendLevel, 400);
  Parse({"--db-bitmap-reclaim-level=450", "--db-freehandling=bitmap"});
  EXPECT_EQ(D4E().reclaimLevel, 450);
  EXPECT_EQ(D4E().chosenFreeMode, 2);
  D4E().reclaimLevel = 170;
  D4E().extendLevel = 128;
  D4E().chosenFreeMode = 0;
}

// Sizes whose product passes the largest signed 64-bit size are held
// there, where the cache's memory guard refuses them, never wrapped.
TEST(CmdLineParse, CacheSizesThatOverflowAreHeldAtTheLargest) {
  const char* const words[] = {"--db-cache=8589934592G", "--db-cache=9223372036854775808",
                               "--db-cache=18446744073709551616", "--db-cache=99999999999999999999999K"};
  for (const char* word : words) {
    Parse({word});
    EXPECT_EQ(ggp->cmd.dbCacheOption, uint64_t(INT64_MAX)) << word;
  }
  Parse({"--db-cache=8589934591G"});
  EXPECT_EQ(ggp->cmd.dbCacheOption, uint64_t(8589934591) << 30);
}

TEST(CmdLineParse, ScriptParametersTakeTheirCount) {
  Parse({"--qslparameters", "2", "one", "two", "import.txt"});
  ASSERT_EQ(ggp->cmd.qslParameterCount, 2);
  EXPECT_EQ(std::string(ggp->cmd.qslParameters[1].data(), 3), "two");
  EXPECT_STREQ(ggp->cmd.importFileName, "import.txt");
  // A count larger than the words that follow takes nothing.
  for (const char* count : {"2147483647", "3"}) {
    Parse({"--qslparameters", count, "a", "b"});
    EXPECT_EQ(ggp->cmd.qslParameterCount, 0) << count;
  }
  Parse({});
}

// The cache guard refuses a size past the largest: exit status 1 with its
// message, before any database file is made.
TEST(CmdLineRun, OverflowingCacheSizeIsRefusedBeforeTheDatabaseIsMade) {
  TempFolder dir;
  RunResult run = RunTarnoUntilStarted(dir.path(), {"--db-cache=8589934592G"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(LogOf(dir).find("database cache may be max 80% of physical RAM"), std::string::npos) << LogOf(dir);
  EXPECT_FALSE(std::ifstream(dir.file("TARNO.QDB")).good());
}

TEST(CmdLineRun, ParametersFileIsReadAndTheCommandLineWins) {
  TempFolder dir;
  // Detailed logging from the file puts the company into every line; the
  // command line's own verbosity comes later in the vector and wins.
  WriteFile(dir.file("parameters.txt"), "--verbosity=debug-detailed # comment --verbosity=silent\n--noemail\n");
  RunResult run = RunTarnoUntilStarted(dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(LogOf(dir).find(") Korvelheim 8.5 (32) for Linux"), std::string::npos) << LogOf(dir);

  TempFolder dir2;
  WriteFile(dir2.file("parameters.txt"), "--verbosity=debug-detailed\n");
  run = RunTarnoUntilStarted(dir2.path(), {"--verbosity=silent"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(LogOf(dir2).find(") Korvelheim"), std::string::npos) << LogOf(dir2);
}

TEST(CmdLineRun, MessagesOfTheOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string logged;
  };
  const Case cases[] = {
      {{"--verbosity=chatty"}, 0, "Unknown verbosity (using default) chatty\r\n"},
      {{"--db-freehandling=tree"}, 0, "Unknown freehandling (using default) tree\r\n"},
      // The one file kept is imported at start; it is missing, so the run
      // reports a failure when it ends.
      {{"first.txt", "second.txt"}, 1, "Only importing one file, skipping first.txt\r\n"},
      {{"--bakup"}, 1, "Unknown command line option --bakup: taken as the name of a file to import\r\n"},
      {{"--sshport"}, 1, "[--sshport portno] is deprecated, please use [--httpsport=portno]\r\n"},
      {{"--3cx-gateway"}, 1,
       "The 3CX Phone System Gateway is only supported using the Windows Slave Client.\r\n"},
      {{"--drop-register=CUVc", "--i-know-this-is-dangerous"}, 1,
       "--drop-register= must be used with '--i-know-this-is-dangerous', because it IS...\r\n"},
      {{"--i-know-this-is-dangerous", "--db-error-ok"}, 0, ""},
      {{"--test-malloc=1"}, 1, ""},
      {{"--help"}, 0, "--help                 print this information\r\n"},
      {{"--ignore-checksum"}, 0,
       "********************** WARNING WARNING WARNING ***********************\r\n"},
      {{"--port"}, 0, "Missing value for command line option --port, ignored\r\n"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    RunResult run = RunTarnoUntilStarted(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    if (!c.logged.empty()) {
      EXPECT_NE(LogOf(dir).find(" " + c.logged), std::string::npos) << LogOf(dir);
    }
  }
}

// Lines logged while the command line is parsed wait for the data
// folder's log; nothing is written into the caller's folder. A run that
// ends before it has a data folder shows them on the console.
TEST(CmdLineRun, ParseTimeLinesGoToTheDataFolderLog) {
  TempFolder caller, data;
  TarnoProcess tarno(caller.path(), {"--workdir", data.path(), "--verbosity=chatty\r\nforged line"});
  ASSERT_TRUE(tarno.WaitForText(data.file("tarno.log"), kTarnoStartedText)) << tarno.Err();
  EXPECT_EQ(tarno.Stop(), 0);
  std::string log = LogOf(data);
  EXPECT_NE(log.find(" Unknown verbosity (using default) chatty\\r\\nforged line\r\n"), std::string::npos) << log;
  EXPECT_LT(log.find("Unknown verbosity"), log.find("Korvelheim 8.5 (32) for Linux")) << log;
  EXPECT_FALSE(std::ifstream(caller.file("tarno.log")).good());

  TempFolder alone;
  RunResult help = RunTarno(alone.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  // Each line once: the console showed it when it was logged.
  for (const char* line : {"--help                 print this information\n", "--workdir [dir]        use"}) {
    const size_t first = help.err.find(line);
    EXPECT_NE(first, std::string::npos) << line << "\n" << help.err;
    EXPECT_EQ(help.err.find(line, first + 1), std::string::npos) << line << "\n" << help.err;
  }
  EXPECT_FALSE(std::ifstream(alone.file("tarno.log")).good());
}

// A named pipe as the parameters file is passed over at once: the run
// starts instead of blocking in the open.
TEST(CmdLineRun, ParametersFileThatIsANamedPipeDoesNotBlock) {
  TempFolder dir;
  ASSERT_EQ(mkfifo(dir.file("parameters.txt").c_str(), 0600), 0);
  RunResult run = RunTarnoUntilStarted(dir.path(), {});
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
}

// A count that is not a plain decimal within range ends the run with a
// message naming it; the words after it never become import-file names.
TEST(CmdLineRun, ScriptParameterCountThatIsNotAPlainNumberIsRefused) {
  for (const char* count : {"4294967298", "99999999999999999999", "0x7fffffff", "2abc", "-1", "+2", ""}) {
    SCOPED_TRACE(count);
    TempFolder dir;
    RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--qslparameters", count, "a.txt", "b.txt"});
    EXPECT_EQ(run.status, 1);
    std::string log = LogOf(dir);
    EXPECT_NE(log.find(std::string("not a plain decimal number within range: ") + count), std::string::npos) << log;
    EXPECT_EQ(log.find("a.txt"), std::string::npos) << log;
  }
}

// A run that is to do one piece of work and end, named without its values,
// ends with status 1 saying so: it never goes on as a user's run, which an
// unattended caller would wait on for ever.
TEST(CmdLineRun, OneShotRunWithoutItsValuesEndsAtOnce) {
  const std::vector<std::string> cases[] = {{"--export-register", "1"}, {"--export-block"}, {"--backup-company"},
                                            {"--autoqsl"}, {"--test-server", "localhost", "1"}};
  for (const std::vector<std::string>& words : cases) {
    SCOPED_TRACE(words[0]);
    TempFolder dir;
    RunResult run = RunTarnoUntilStarted(dir.path(), words);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(LogOf(dir).find("Missing value for command line option " + words[0] + ": nothing was done, the run ends"),
              std::string::npos)
        << LogOf(dir);
  }
  // A company that is not a number is refused, naming the word given.
  for (const char* option : {"--export-register", "--export-block", "--backup-company", "--export-company"}) {
    SCOPED_TRACE(option);
    TempFolder dir;
    RunResult run = RunTarnoUntilStarted(dir.path(), {option, "abc", "CUVc"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(LogOf(dir).find(std::string("The company of ") + option + " is not a company number: abc"),
              std::string::npos)
        << LogOf(dir);
  }
}

TEST(CmdLineRun, SecretsAreNeverLogged) {
  TempFolder dir;
  RunResult run =
      RunTarnoUntilStarted(dir.path(), {"--autopassword", "S3cretPw", "--webclientSSLPrivKeyPassword=KeyPw9",
                                        "--connecttoserverkey", "NetKey7", "--verbosity=debug-detailed"});
  EXPECT_EQ(run.status, 0);
  std::string all = LogOf(dir) + run.out + run.err;
  for (const char* secret : {"S3cretPw", "KeyPw9", "NetKey7"}) EXPECT_EQ(all.find(secret), std::string::npos);
}

TEST(CmdLineRun, ObjectStorageToolIsAToolRunWithoutBanner) {
  TempFolder dir;
  RunResult run =
      RunTarno(dir.path(), {"--workdir", dir.path(), "--list-files-in-s3", "id", "key", "region", "bucket"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find("starting"), std::string::npos);
}
