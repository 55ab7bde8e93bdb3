// Script sources as editors save them, through the real program: a source
// in UTF-8 (with or without a byte-order mark) gives its string literals
// the characters it shows, and a source in the internal 8-bit code page
// still gives its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testenv.h"

namespace {

void WriteSourceBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A unit whose routine writes the length and the bytes of two literals,
// each between brackets; a_umlaut and euro are the source's bytes for them.
std::string Utf8Unit(const std::string& routine, const std::string& a_umlaut, const std::string& euro) {
  return "GLOBAL PROCEDURE " + routine + "(STRING logname) BEGIN\n"
         "  STRING 20 a, e;\n"
         "  a = \"" + a_umlaut + "\"; e = \"" + euro + "\";\n"
         "  LogTextToFile(logname, \"" + routine + " \" & len(a) & \" [\" & a & \"] \" & len(e) & \" [\" & e & \"]\");\n"
         "END;\n";
}

TEST(Utf8Source, LiteralsGiveTheCharactersTheSourceShows) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteSourceBytes(dir.file("qslcust/datadef.qsl"), "SOURCEFILE(\"qsl\", 0);\n");
  // "ä" and "€": UTF-8 as most editors write it, the same with a
  // byte-order mark, and the internal code page's bytes (0x8A, 0xDB).
  WriteSourceBytes(dir.file("qsl/plain.qsl"), Utf8Unit("PlainUtf8", "\xC3\xA4", "\xE2\x82\xAC"));
  WriteSourceBytes(dir.file("qsl/marked.qsl"), "\xEF\xBB\xBF" + Utf8Unit("MarkedUtf8", "\xC3\xA4", "\xE2\x82\xAC"));
  WriteSourceBytes(dir.file("qsl/legacy.qsl"), Utf8Unit("CodePage", "\x8A", "\xDB"));
  for (const char* routine : {"PlainUtf8", "MarkedUtf8", "CodePage"}) {
    SCOPED_TRACE(routine);
    RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", routine, "--qslparameters", "1",
                                        "texts.log"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err << ReadWholeFile(dir.file("tarno.log"));
    const std::string lines = ReadWholeFile(dir.file("texts.log"));
    EXPECT_NE(lines.find(std::string(routine) + " 1 [\xC3\xA4] 1 [\xE2\x82\xAC]"), std::string::npos) << lines;
  }
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(log.find("rror"), std::string::npos) << log;
}

}  // namespace
