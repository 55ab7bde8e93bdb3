// Start options that do their work in the start-up run, through the real
// program: a server's certificate in the log, a packed file unpacked into
// the log, a code position named from an object file, the hosting partner
// stored, and the benchmark run.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "procfixture.h"
#include "testenv.h"
#include "values/m4pack.h"
#include "vm/q4qob.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A data folder whose scripts define the routines a test runs.
void WriteScripts(const TempFolder& dir, const std::string& datadef, const std::string& scripts) {
  WriteText(dir.file("qslcust/datadef.qsl"), datadef + "SOURCEFILE(\"qsl\", 0);\n");
  WriteText(dir.file("qsl/start.qsl"), scripts);
}

// The run ends after start-up: no routine of that name exists.
RunResult RunOnce(const TempFolder& dir, std::vector<std::string> args) {
  std::vector<std::string> all = {"--workdir", dir.path()};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"--autoqsl", "NoSuchRoutine"});
  return RunTarno(dir.path(), all);
}

}  // namespace

// --get-certificate-details logs what the server's certificate says (or
// that none was had) and start-up goes on.
TEST(StartTools, CertificateDetailsAreLoggedAndStartUpGoesOn) {
  tlstest::Certificates certs;
  tlstest::SServer server(certs.good);
  ASSERT_TRUE(server.ok());
  const std::string live = std::to_string(server.port());
  // No other program can listen on a port held closed meanwhile.
  const nettest::closed_port closed;
  const std::string dead = std::to_string(closed.port());
  struct Case {
    std::string port;
    std::vector<std::string> lines;
  } cases[] = {
      {live,
       {"certificate for 127.0.0.1:" + live + "\r\n", "subject: /CN=localhost\r\n",
        "issued by: /CN=Tarno Test CA\r\n", "expires: 20"}},
      {dead, {"failed to get certificate details for 127.0.0.1:" + dead + "\r\n"}},
      {"70000", {"failed to get certificate details for 127.0.0.1:70000\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    TempFolder dir;
    RunResult run = RunOnce(dir, {"--get-certificate-details", "127.0.0.1", c.port});
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = log.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
    // Start-up went on to its script run.
    EXPECT_NE(log.find("QSL Routine not found", at), std::string::npos) << log;
  }
}

// --decrypt-file unpacks a frame kept in a file (20 header bytes, then the
// packed rest) with the key and dumps it as hexadecimal lines; a wrong
// key, a missing, short or oversized file says so, and start-up goes on.
TEST(StartTools, DecryptFileDumpsTheUnpackedFrameOrSaysWhyNot) {
  TempFolder dir;
  const uint32_t key = 0x1234abcd;
  std::string plain = "HEADERBYTES-20-LONG!";  // the prefix, stored as it is
  for (int i = 0; i < 40; i++) plain += "the body repeats ";
  handle_dummy_struct* h = M4HandleFromMem(plain.data(), int(plain.size()));
  ASSERT_NE(h, nullptr);
  handle_dummy_struct* packed = M4PackHandleKey(h, 20, key, 1);
  m4free(h);
  ASSERT_NE(packed, nullptr);
  const std::string frame(reinterpret_cast<const char*>(packed), size_t(m4blocksize(packed)));
  m4free(packed);
  ASSERT_LT(frame.size(), plain.size());  // it really is packed
  WriteText(dir.file("frame.bin"), frame);
  WriteText(dir.file("short.bin"), frame.substr(0, 22));
  WriteText(dir.file("big.bin"), std::string(size_t(kPackMaxReceivedPacked) + 1, 'x'));

  // The first dump line: 32 bytes in hexadecimal, then their text.
  std::string first;
  for (int i = 0; i < 32; i++) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", uint8_t(plain[size_t(i)]));
    first += hex;
  }
  first += " - HEADERBYTES.20.LONG.the.body.";
  struct Case {
    std::string file, key, said;
  } cases[] = {
      {"frame.bin", std::to_string(key), first},
      {"frame.bin", std::to_string(key + 1), ": not a frame packed with this key"},
      {"missing.bin", std::to_string(key), ": cannot be read"},
      {"short.bin", std::to_string(key), ": too short for a packed frame"},
      {"big.bin", std::to_string(key), ": larger than 1000000 bytes, not unpacked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.key);
    fs::remove(dir.file("tarno.log"));
    RunResult run = RunOnce(dir, {"--decrypt-file", dir.file(c.file), c.key});
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    const size_t at = log.find(c.said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("QSL Routine not found", at), std::string::npos) << log;
  }
  // The whole frame is dumped, 32 bytes a line: the last line holds the
  // last 700 % 32 bytes.
  fs::remove(dir.file("tarno.log"));
  RunOnce(dir, {"--decrypt-file", dir.file("frame.bin"), std::to_string(key)});
  std::string last = " - ";
  for (size_t i = plain.size() - plain.size() % 32; i < plain.size(); i++) last += std::isalnum(uint8_t(plain[i])) ? plain[i] : '.';
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find(last + "\r\n"), std::string::npos) << last << "\n" << log;
}

// --get-symbol-info names the routine of a code part (given by its body's
// offset in the object file) that holds a code position, in one log line,
// and ends the run; an offset that is no code part's, or a position outside
// it, names nothing and ends with status 1.
TEST(StartTools, SymbolInfoNamesTheRoutineAtACodePosition) {
  TempFolder dir;
  WriteScripts(dir, "",
               "GLOBAL PROCEDURE Alpha() BEGIN LogTextToFile(\"ran.txt\", \"a\"); END;\n"
               "GLOBAL PROCEDURE Beta() BEGIN LogTextToFile(\"ran.txt\", \"b\"); END;\n");
  ASSERT_EQ(RunOnce(dir, {}).status, 1);
  const std::string object = ReadWholeFile(dir.file("qsl.qob"));
  ASSERT_FALSE(object.empty());

  // The code part and where each routine's entry lies in it.
  QobCursor cursor;
  QobStart(&cursor, object.data(), int64_t(object.size()));
  QobSrcHdr header{};
  const unsigned char* body = nullptr;
  while (QobNextPart(&cursor, &header, &body) && header.type != kQobCode) {
  }
  ASSERT_EQ(header.type, kQobCode);
  const int32_t partOffset = int32_t(body - reinterpret_cast<const unsigned char*>(object.data()));
  const int32_t tables = QobTablesOffset(body);
  std::map<std::string, int32_t> entries;
  for (int32_t entry = int32_t(QobBE32(body + 4)); entry != 0;) {
    VmRoutineHeader h;
    ASSERT_TRUE(ReadRoutineEntry(body, tables, entry, &h));
    entries[std::string(reinterpret_cast<const char*>(h.name + 1), h.name[0])] = entry;
    if (h.next <= entry) break;
    entry = h.next;
  }
  ASSERT_EQ(entries.count("ALPHA"), 1u);
  ASSERT_EQ(entries.count("BETA"), 1u);

  auto hex = [](int32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", unsigned(n));
    return std::string(text);
  };
  const std::string file = dir.file("qsl.qob");
  struct Case {
    int32_t offset, position;
    std::string named;
    int status;
  } cases[] = {
      {partOffset, entries["ALPHA"] + 2, "qsl/start.qsl:ALPHA", 0},
      {partOffset, entries["BETA"] + 2, "qsl/start.qsl:BETA", 0},
      {partOffset + 1, entries["BETA"], "(no code part holds this position)", 1},
      {partOffset, header.bodySize, "(no code part holds this position)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    fs::remove(dir.file("tarno.log"));
    RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--get-symbol-info", file,
                                          std::to_string(c.offset), std::to_string(c.position)});
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    EXPECT_NE(log.find(file + "+0x" + hex(c.offset) + ":" + hex(c.position) + " " + c.named + "\r\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(dir.file("ran.txt")));
  }
  RunResult missing = RunTarno(dir.path(), {"--workdir", dir.path(), "--get-symbol-info", dir.file("none.qob"), "76", "0"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("(the file cannot be read)"), std::string::npos);
}

// --set-hosting-centre= stores the hosting partner's number before the
// interactive start: the run's script reads it, and so does a later run.
TEST(StartTools, HostingCentreIsStoredInItsBlock) {
  TempFolder dir;
  WriteScripts(dir,
               "BlockBegin(\"HostingPartnerBlock\", \"-\", \"hostingpartner\");\n"
               "RecordField(\"HostingPartner\", 10, 0, \"\");\n"
               "BlockForAllCompanies;\n"
               "EndBlock;\n",
               "GLOBAL PROCEDURE ShowPartner()\n"
               "BEGIN\n"
               "  RECORD HostingPartnerBlock hp;\n"
               "  BLOCKLOAD(hp);\n"
               "  IF hp.HostingPartner = 7 BEGIN LogTextToFile(\"ran.txt\", \"partner seven\"); END;\n"
               "  IF hp.HostingPartner = 0 BEGIN LogTextToFile(\"ran.txt\", \"no partner\"); END;\n"
               "END;\n");
  RunResult first = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "ShowPartner"});
  EXPECT_EQ(first.status, 0) << first.err;
  RunResult second = RunTarno(dir.path(), {"--workdir", dir.path(), "--set-hosting-centre=7", "--autoqsl", "ShowPartner"});
  EXPECT_EQ(second.status, 0) << second.err;
  RunResult third = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "ShowPartner"});
  EXPECT_EQ(third.status, 0) << third.err;
  const std::string ran = ReadWholeFile(dir.file("ran.txt"));
  const size_t none = ran.find(" no partner");
  ASSERT_NE(none, std::string::npos) << ran;
  const size_t seven = ran.find(" partner seven", none);
  ASSERT_NE(seven, std::string::npos) << ran;
  EXPECT_NE(ran.find(" partner seven", seven + 1), std::string::npos) << ran;
}

// --benchmark logs in to the company's server and runs the routine again
// and again; without a server connection the run ends with status 1.
TEST(StartTools, BenchmarkRunsItsRoutineAtItsServerOrEnds) {
  const std::string scripts = "GLOBAL PROCEDURE Bench() BEGIN LogTextToFile(\"bench.txt\", \"run\"); END;\n";
  {
    TempFolder dir;
    WriteScripts(dir, "", scripts);
    const nettest::closed_port closed;
    const std::string port = std::to_string(closed.port());
    RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--benchmark", "Bench", "--autoserver",
                                          "127.0.0.1", "--autoport", port});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    EXPECT_NE(log.find("Benchmarking needs a server connection, exiting"), std::string::npos) << log;
    EXPECT_EQ(log.find("Benchmarking started"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir.file("bench.txt")));
  }
  TempFolder server;
  WriteScripts(server, "", scripts);
  int listening = nettest::free_port();
  procfix::ListeningProcess serving = procfix::StartListening(server, &listening, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck"};
  });
  ASSERT_TRUE(serving.listening) << serving.failures << ReadWholeFile(server.file("tarno.log"));
  const std::string port = std::to_string(listening);
  TempFolder dir;
  WriteScripts(dir, "", scripts);
  TarnoProcess bench(dir.path(), {"--workdir", dir.path(), "--benchmark", "Bench", "--autoserver", "127.0.0.1",
                                  "--autoport", port});
  EXPECT_TRUE(bench.WaitForText(dir.file("tarno.log"), "Benchmarking has run: Bench 40 times"))
      << ReadWholeFile(dir.file("tarno.log"));
  bench.Stop(SIGKILL);
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_LT(log.find("Benchmarking started"), log.find("Benchmarking has run: Bench 20 times")) << log;
  serving->Stop(SIGTERM);
}
