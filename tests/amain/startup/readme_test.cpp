// The README's "Using it" section: its commands, run as they stand in a
// fresh folder holding the examples (the program the tests were built
// with in place of the release build, held ports in place of its ports),
// make a server with its first user, run a client's script against it and
// read the notes through the REST API.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "amain/net/netfixture.h"
#include "testenv.h"

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(Readme, TheUsingItCommandsWork) {
  const std::string source = TARNO_SOURCE_DIR;
  const std::string readme = ReadWholeFile(source + "/README.md");
  const size_t start = readme.find("\n## Using it\n");
  ASSERT_NE(start, std::string::npos);
  // The script run's commands: up to the next heading (the desktop's
  // commands need a display; tests/amac runs them).
  size_t end = readme.find("\n## ", start + 1);
  const size_t desktop = readme.find("\n### ", start + 1);
  if (desktop != std::string::npos && (end == std::string::npos || desktop < end)) end = desktop;
  const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The commands: the section's lines indented by four blanks.
  std::string commands;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, 4, "    ") == 0) commands += line.substr(4) + "\n";
  for (const char* word : {"--server --port", "--autoserver", "--autoport", "--autouser", "--autocompany",
                           "--secrets-file=", "--autoqsl", "--qslparameters"})
    EXPECT_NE(commands.find(word), std::string::npos) << word << "\n" << commands;

  TempFolder dir;
  std::filesystem::create_directories(dir.file("qsl"));
  std::filesystem::copy(source + "/qsl/example", dir.file("qsl/example"),
                        std::filesystem::copy_options::recursive);
  commands = Replaced(commands, "$PWD/build/release/tarno", TARNO_BINARY);
  // The server's ports are held while the test lives: no other program
  // takes one in the seconds before the server binds it.
  const nettest::held_port serverPort, webPort;
  commands = Replaced(commands, "4700", std::to_string(serverPort.port()));
  commands = Replaced(commands, "8080", std::to_string(webPort.port()));
  std::ofstream(dir.file("using.sh"), std::ios::binary)
      << "set -e\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n" << commands;
  const std::string run = "cd '" + dir.path() + "' && timeout -k 5 120 bash using.sh > using.out 2>&1";
  const int status = std::system(run.c_str());
  const std::string out = ReadWholeFile(dir.file("using.out"));
  const std::string logs = "\n--- server\n" + ReadWholeFile(dir.file("demo/server/tarno.log")) + "\n--- client\n" +
                           ReadWholeFile(dir.file("demo/client/tarno.log"));
  EXPECT_EQ(status, 0) << out << logs;
  EXPECT_NE(out.find("note 1: first note"), std::string::npos) << out << logs;
  // The REST API's answer to the curl call lists the note.
  EXPECT_NE(out.find("first note"), out.rfind("first note")) << out << logs;
  // The password stood on no command line and in no log.
  EXPECT_EQ(logs.find("Change-Me-1"), std::string::npos) << logs;
}

}  // namespace
