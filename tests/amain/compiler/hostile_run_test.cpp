// The binary facing hostile runs and files: a script that loops forever
// ends on SIGTERM or SIGINT with the database closed, named pipes in the
// place of object files never block, and --dump-qob says what is wrong
// with its file, where.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "vm/q4qob.h"
#include "runfiles.h"
#include "testenv.h"

namespace {

std::string LogOf(const TempFolder& dir) { return ReadWholeFile(dir.file("tarno.log")); }

// A work folder whose data definition registers "qsl/" holding source.
void PrepareFolder(const TempFolder& dir, const std::string& source) {
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"), "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/spin.qsl"), source);
}

const char kSpin[] =
    "GLOBAL PROCEDURE Spin(STRING logname) BEGIN\n"
    "  LONGINT i;\n"
    "  LogText(0, \"spin started\");\n"
    "  i = 0;\n"
    "  WHILE i >= 0 BEGIN\n"
    "    i = i + 1;\n"
    "    IF i > 1000000 BEGIN i = 0; END;\n"
    "  END;\n"
    "END;\n";

// A work folder with a script that logs one line, whose runs take parts
// of unchanged sources over from the previous main object ("EnabRQSL").
void PrepareReuseFolder(const TempFolder& dir) {
  PrepareFolder(dir,
                "GLOBAL PROCEDURE Hello(STRING logname) BEGIN\n"
                "  LogText(0, \"hello from the script\");\n"
                "END;\n");
  WriteFile(dir.file("EnabRQSL"), "");
}

// One run of that script: it ends by itself with status 0.
void RunHello(const TempFolder& dir) {
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "Hello", "--qslparameters", "1", "x"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(HostileRun, AnEndlessScriptEndsOnAQuitSignalWithTheDatabaseClosed) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TempFolder dir;
    PrepareFolder(dir, kSpin);
    TarnoProcess tarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "Spin", "--qslparameters", "1", "x.log"});
    ASSERT_TRUE(tarno.WaitForText(dir.file("tarno.log"), "spin started", 30000)) << LogOf(dir);
    int status = tarno.Stop(signal, 20000);
    EXPECT_NE(status, -2) << "still running after the signal";
    std::string log = LogOf(dir);
    EXPECT_NE(log.find("Script run ended by a quit request (signal " + std::to_string(signal) + ")"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Database closed"), std::string::npos) << log;
  }
}

// With "EnabRQSL" the parts of unchanged sources are copied from the
// previous qsl.qob: a part whose bytes changed since it was written is
// compiled again (logged), never copied with its damage; a named pipe in
// the object's place is refused without blocking.
TEST(HostileRun, ReusedPartsOfTheMainObjectAreVerified) {
  TempFolder dir;
  PrepareReuseFolder(dir);
  auto run = [&] { RunHello(dir); };
  run();
  std::string good = ReadWholeFile(dir.file("qsl.qob"));
  ASSERT_FALSE(good.empty());
  run();
  EXPECT_TRUE(ReadWholeFile(dir.file("qsl.qob")) == good);
  EXPECT_EQ(Count(LogOf(dir), "does not verify"), 0) << LogOf(dir);
  EXPECT_EQ(Count(LogOf(dir), "hello from the script"), 2);

  std::string damaged = good;
  size_t text = damaged.find("hello from the script");
  ASSERT_NE(text, std::string::npos);
  damaged[text] = 'j';
  WriteFile(dir.file("qsl.qob"), damaged);
  run();
  std::string log = LogOf(dir);
  EXPECT_EQ(Count(log, "The part of qsl/spin.qsl in the previous main object does not verify; compiling it again"), 1)
      << log;
  EXPECT_EQ(Count(log, "hello from the script"), 3) << log;
  EXPECT_EQ(Count(log, "jello from the script"), 0) << log;
  EXPECT_TRUE(ReadWholeFile(dir.file("qsl.qob")) == good) << "the damaged byte was copied";

  ASSERT_EQ(unlink(dir.file("qsl.qob").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("qsl.qob").c_str(), 0600), 0);
  run();
  log = LogOf(dir);
  EXPECT_NE(log.find("Not a regular file, not opened: qsl.qob"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "hello from the script"), 4) << log;
}

// Hostile code in the main object at start-up: with "EnabRQSL" the
// previous qsl.qob is read for parts to take over, and every part is
// verified before it is taken. A part whose code is damaged (here a
// string's length byte set to 0, so that its letters would be decoded as
// instructions, and "h" is none) is refused with one log line saying what
// and where; its source is compiled again, the script runs, and the
// object written is the good one.
TEST(HostileRun, HostileCodeInTheMainObjectIsRefusedAtStartUp) {
  TempFolder dir;
  PrepareReuseFolder(dir);
  auto run = [&] { RunHello(dir); };
  run();
  std::string good = ReadWholeFile(dir.file("qsl.qob"));
  std::string qob = good;
  size_t text = qob.find("hello from the script");
  ASSERT_NE(text, std::string::npos);
  ASSERT_EQ(qob[text - 1], char(21));
  qob[text - 1] = 0;
  WriteFile(dir.file("qsl.qob"), qob);
  run();
  std::string log = LogOf(dir);
  EXPECT_EQ(Count(log, "The previous main object is damaged"), 1) << log;
  EXPECT_EQ(Count(log, "unknown instruction (no instruction) at code offset"), 1) << log;
  EXPECT_EQ(Count(log, "hello from the script"), 2) << log;
  EXPECT_TRUE(ReadWholeFile(dir.file("qsl.qob")) == good) << "the damaged part was taken over";
}

// --dump-qob of a file it cannot dump: one line naming the file and, where
// it applies, the offset; the run goes on and nothing hangs.
TEST(HostileRun, DumpQobSaysWhatIsWrongWithItsFile) {
  // A valid object of one code part: made by a run that builds qsl.qob.
  TempFolder made;
  PrepareFolder(made, kSpin);
  RunResult built = RunTarno(made.path(), {"--workdir", made.path(), "--autoqsl", "NoSuchRoutine"});
  ASSERT_FALSE(built.timedOut);
  std::string qob = ReadWholeFile(made.file("qsl.qob"));
  ASSERT_GT(qob.size(), size_t(kQobHeaderBytes + 4));
  // The first routine entry of the first part.
  const unsigned char* body = reinterpret_cast<const unsigned char*>(qob.data()) + kQobHeaderBytes;
  size_t entry = kQobHeaderBytes + QobBE32(body + 4);
  ASSERT_GT(entry, size_t(kQobHeaderBytes));

  struct Case {
    const char* name;
    std::string bytes;  // "" with fifo: a named pipe
    bool fifo;
    std::string says;
  };
  std::string zeroLength = qob, fullLength = qob;
  zeroLength[entry + 4] = 0;
  zeroLength[entry + 5] = 0;
  fullLength[entry + 4] = '\xFF';
  fullLength[entry + 5] = '\xFF';
  std::vector<Case> cases = {
      {"missing", "", false, "dump.qob: no such file"},
      {"empty", "", false, "dump.qob: empty"},
      {"a named pipe", "", true, "dump.qob: not a regular file"},
      {"trailing bytes", qob + "xyz", false, "dump.qob: 3 trailing bytes after the end marker at offset " +
                                                 std::to_string(qob.size())},
      {"entry header of length 0", zeroLength, false,
       "dump.qob: routine entry header of length 0 at offset " + std::to_string(entry)},
      {"entry header of length 0xFFFF", fullLength, false,
       "dump.qob: routine entry header of length 65535 at offset " + std::to_string(entry)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    std::string path = dir.file("dump.qob");
    if (c.fifo) ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (std::string(c.name) != "missing") WriteFile(path, c.bytes);
    RunResult r = RunTarnoUntilStarted(dir.path(), {"--dump-qob=dump.qob"});
    EXPECT_FALSE(r.timedOut);
    std::string log = LogOf(dir);
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
  }
}

}  // namespace
