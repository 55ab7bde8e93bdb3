// Text backups through the tarno binary: a data folder filled by the
// import at start, written out by --backup, read into a fresh folder and
// written again; the one-shot register and block exports and the import
// switches; a backup that cannot be written or is killed leaves no file
// under its final name.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testnumbered.h"
#include "engine/d4check.h"
#include "impex/i4scramble.h"
#include "runfiles.h"
#include "testenv.h"

namespace textbackup_run_test {

// Every field form of the text backup: key text, long, int, date, value,
// blob, text field and a two-field matrix; a block of fields and a block
// of rows.
const char kBackupDataDef[] =
    "RecordBegin(\"TbAllVc\", \"-\", \"tballvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Num\", 5, 0, \"\");\n"
    "RecordField(\"Small\", 10, 0, \"\");\n"
    "RecordField(\"Day\", 6, 0, \"\");\n"
    "RecordField(\"Amount\", 2, 0, \"\");\n"
    "RecordField(\"Data\", 41, 0, \"\");\n"
    "RecordField(\"Note\", 40, 0, \"\");\n"
    "RecordField(\"Math\", 31, 0, \"\");\n"
    "ArrayBegin(\"Math\", \"Rows\", 1);\n"
    "ArrayField(\"ArtCode\", 1, 20, \"\");\n"
    "ArrayField(\"Quant\", 5, 0, \"\");\n"
    "EndArray;\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "KeyBegin(\"Num\");\n"
    "KeySegment(\"Num\");\n"
    "EndRecord;\n"
    "BlockBegin(\"TbSetBlock\", \"-\", \"tbset\");\n"
    "RecordField(\"Company\", 1, 40, \"\");\n"
    "RecordField(\"Count\", 5, 0, \"\");\n"
    "EndBlock;\n"
    "BlockBegin(\"TbYearsBlock\", \"-\", \"tbyears\");\n"
    "ArrayBegin(\"Years\", \"Years\", 1);\n"
    "ArrayField(\"Code\", 1, 10, \"\");\n"
    "ArrayField(\"Year\", 10, 0, \"\");\n"
    "EndArray;\n"
    "EndBlock;\n"
    "RecordBegin(\"RLinkVc\", \"-\", \"rlinkvc\");\n"
    "RecordField(\"FromRecidStr\", 46, 120, \"\");\n"
    "RecordField(\"ToRecidStr\", 46, 120, \"\");\n"
    "RecordField(\"Comment\", 1, 60, \"\");\n"
    "RecordField(\"LinkType\", 10, 0, \"\");\n"
    "REGISTERFORALLCOMPANIES(1);\n"
    "MainKeyBegin(\"FromRecidStr\", 0);\n"
    "KeySegment(\"FromRecidStr\");\n"
    "KeySegment(\"ToRecidStr\");\n"
    "KeyBegin(\"ToRecKey\");\n"
    "KeySegment(\"ToRecidStr\");\n"
    "KeySegment(\"FromRecidStr\");\n"
    "EndRecord;\n";

std::string Base64(const std::string& bytes) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i < bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=', '='};
  }
  return out;
}

// A plain import file: the two blocks and `count` records, each with a
// blob of blobBytes (none for every third record), a text of two lines
// with control bytes, and two rows; a link from each record to the next.
std::string Seed(int count, int blobBytes) {
  std::string s = "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r";
  s += "TbSetBlock\t\rAcme Ltd\t42\t\r\r";
  s += "TbYearsBlock\t\rY1\t2024\t\rY2\t2025\t\r\r";
  s += "TbAllVc\t\r";
  for (int i = 0; i < count; i++) {
    std::string blob;
    for (int b = 0; i % 3 && b < blobBytes; b++) blob += char((i * 31 + b * 7) & 0xFF);
    char head[128];
    snprintf(head, sizeof head, "K%05d\t%d\t%d\t2024-%02d-%02d\t%d.%02d\t", i, i * 7, i % 300, i % 12 + 1, i % 28 + 1,
             i, i % 100);
    s += head + Base64(blob) + "\t\r";
    s += "Line one of record " + std::to_string(i) + "<TB>with a tab<CR>and a se\t\r";
    s += "cond line long enough to be written in two lines<00>\t\r\r";
    s += NumberedText("A", i) + NumberedText("\t", i) + NumberedText("\t\rB", i) + "\t" +
         std::to_string(i + 1) + "\t\r\r";
  }
  s += "\r\rRLinkVc\t\r";
  for (int i = 0; i < count; i++) {
    char link[160];
    snprintf(link, sizeof link, "1\ttballvc\tK%05d\t\r1\ttballvc\tK%05d\t\rlink %d\t%d\t\r", i, (i + 1) % count, i,
             i % 3);
    s += link;
  }
  return s + "\r\r";
}

// The backup's text unscrambled.
std::string Plain(std::string text) {
  if (text.compare(0, 5, "en=2\t") == 0)
    ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
  return text;
}

// The text without the values of the lines that differ from run to run.
std::string Comparable(std::string text) {
  for (const char* keyword : {"tbseqnr\t", "commentstring\t\r"}) {
    const size_t at = text.find(keyword);
    if (at == std::string::npos) continue;
    const size_t from = at + std::strlen(keyword);
    text.erase(from, text.find('\r', from) - from);
  }
  return text;
}

class Folder : public DataFolder {
 public:
  Folder() : DataFolder(kBackupDataDef) {}
};

bool BackupExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

TEST(TextBackupRun, ABackupReadsBackIntoAFreshFolderUnchanged) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), Seed(1000, 700));
  Folder a, b;
  RunResult r = a.Run({files.file("seed.txt"), "--exit-after-import"});
  ASSERT_EQ(r.status, 0) << a.Log();
  ASSERT_EQ(Count(a.Log(), "seed.txt: 2000 records"), 1) << a.Log();

  const std::string f = files.file("F.txt");
  r = a.Run({"--backup", "--backup-file=" + f});
  ASSERT_EQ(r.status, 0) << a.Log();
  const std::string written = ReadWholeFile(f);
  ASSERT_GT(written.size(), 12u);
  EXPECT_EQ(written.substr(0, 10), "en=2\t\rtb\t\r");
  // From offset 10 on the bytes are scrambled: the two empty lines are not
  // plain CRs, and no register tag stands in the clear.
  EXPECT_NE(written.substr(10, 2), "\r\r");
  EXPECT_EQ(written.find("tballvc"), std::string::npos);
  const std::string plain = Plain(written);
  EXPECT_EQ(plain.substr(0, 12), "en=2\t\rtb\t\r\r\r");
  for (const char* part : {"tbset\t\rAcme Ltd\t42\t\r\r", "tbyears\t\rY1\t2024\t\rY2\t2025\t\r\r",
                           "K00004\t28\t4\t2024-05-05\t4.04\t", "A4\t4\t\rB4\t5\t\r\r",
                           "\r1\ttballvc\tK00999\t\r1\ttballvc\tK00000\t\rlink 999\t0\t\r"})
    EXPECT_NE(plain.find(part), std::string::npos) << part;

  r = b.Run({f, "--exit-after-import"});
  ASSERT_EQ(r.status, 0) << b.Log();
  EXPECT_EQ(Count(b.Log(), "F.txt: 2000 records"), 1) << b.Log();
  const std::string g = files.file("G.txt");
  r = b.Run({"--backup", "--backup-file=" + g});
  ASSERT_EQ(r.status, 0) << b.Log();
  EXPECT_EQ(Comparable(Plain(ReadWholeFile(g))), Comparable(plain));
  EXPECT_EQ(Count(b.Log(), "Database text backup written: 2000 records"), 1) << b.Log();
  // B's database file passes the consistency check.
  const D4CheckResult check = D4CheckDatabase(b.dir.file("TARNO.QDB").c_str());
  EXPECT_TRUE(check.ok()) << (check.errors.empty() ? std::string("not opened") : check.errors.front());
}

// An 8-bit file (its header no system export) read into a fresh folder:
// its key, text field and matrix rows come out as UTF-8, whether a
// "codepage" line names its set or its company section's language mode
// (English, "-Mac" map: 0x8E 0x8F) gives it.
TEST(TextBackupRun, AnEightBitFileIsStoredAsUtf8) {
  const std::string header = "format\t\r2\t46\t1\t0\t0\t0\t0\t-\t1\t\r\r";
  const std::string company = "company4\t\r1\r2\r3\r4\r5\r6\r7\rAcme\tStreet\tTown\tLand\t0\t\r\r";
  const auto records = [](const char* e, const char* g) {
    return std::string("TbAllVc\t\rK") + e + "\t1\t1\t2024-01-01\t1.00\t\t\rcaf" + e + " cr" + g + "me\t\r\rA" + e +
           "\t1\t\r\r\r\r";
  };
  const std::string cases[] = {header + "codepage\tWINDOWS-1252\t\r\r" + records("\xE9", "\xE8"),
                               header + company + records("\x8E", "\x8F")};
  for (const std::string& text : cases) {
    TempFolder files;
    WriteFile(files.file("eight.txt"), text);
    Folder a;
    ASSERT_EQ(a.Run({files.file("eight.txt"), "--exit-after-import"}).status, 0) << a.Log();
    const std::string reg = files.file("reg.txt");
    ASSERT_EQ(a.Run({"--export-register", "1", "TbAllVc", "--backup-file=" + reg}).status, 0) << a.Log();
    const std::string out = ReadWholeFile(reg);
    for (const char* part : {"\rK\xC3\xA9\t1\t", "\rcaf\xC3\xA9 cr\xC3\xA8me\t", "\rA\xC3\xA9\t1\t"})
      EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out << a.Log();
  }
}

TEST(TextBackupRun, OneShotExportsAndImportSwitches) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), Seed(20, 10));
  Folder a;
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  ASSERT_EQ(Count(a.Log(), "seed.txt: 40 records"), 1) << a.Log();

  // A register export into the named file, a block export into the
  // default name in the data folder; neither is scrambled.
  const std::string reg = files.file("reg.txt");
  ASSERT_EQ(a.Run({"--export-register", "1", "TbAllVc", "--backup-file=" + reg}).status, 0) << a.Log();
  const std::string regText = ReadWholeFile(reg);
  EXPECT_EQ(regText.compare(0, 9, "tballvc\t\r"), 0) << regText.substr(0, 40);
  EXPECT_EQ(Count(regText, "\rK000"), 20);
  ASSERT_EQ(a.Run({"--export-block", "1", "TbYearsBlock"}).status, 0) << a.Log();
  EXPECT_EQ(ReadWholeFile(a.dir.file("1_TbYearsBlock.txt")), "tbyears\t\rY1\t2024\t\rY2\t2025\t\r\r");
  EXPECT_NE(a.Run({"--export-register", "1", "NoSuchVc", "--backup-file=" + files.file("none.txt")}).status, 0);
  EXPECT_FALSE(BackupExists(files.file("none.txt")));

  // With sequence numbers each record has its "seqnr" and tag lines; the
  // file reads back whole.
  const std::string seq = files.file("seq.txt");
  ASSERT_EQ(a.Run({"--backup", "--export-seqnos", "--backup-file=" + seq}).status, 0) << a.Log();
  const std::string seqText = Plain(ReadWholeFile(seq));
  EXPECT_EQ(Count(seqText, "\rseqnr\t"), 40) << seqText.substr(0, 400);
  Folder b;
  ASSERT_EQ(b.Run({seq, "--exit-after-import", "--no-import-seqnos"}).status, 0) << b.Log();
  EXPECT_EQ(Count(b.Log(), "seq.txt: 40 records"), 1) << b.Log();

  // A company backup (its records, and the links between two of them with
  // both ends' company left empty for the importing company), and an
  // import that passes the register over: only the links are stored.
  const std::string company = files.file("company.txt");
  ASSERT_EQ(a.Run({"--backup-company", "1", "--backup-file=" + company}).status, 0) << a.Log();
  const std::string companyText = Plain(ReadWholeFile(company));
  EXPECT_EQ(companyText.compare(0, 10, "en=2\t\rtb\t\r"), 0);
  EXPECT_EQ(Count(companyText, "\rK000"), 20);
  EXPECT_NE(companyText.find("\r \ttballvc\tK00003\t\r \ttballvc\tK00004\t\rlink 3\t"), std::string::npos)
      << companyText.substr(0, 800);
  Folder c;
  ASSERT_EQ(c.Run({company, "--exit-after-import", "--skip-register-on-import", "TbAllVc"}).status, 0) << c.Log();
  EXPECT_EQ(Count(c.Log(), "company.txt: 20 records"), 1) << c.Log();
  // Read whole into a fresh folder, the company backs up to the same text.
  Folder d;
  ASSERT_EQ(d.Run({company, "--exit-after-import"}).status, 0) << d.Log();
  EXPECT_EQ(Count(d.Log(), "company.txt: 40 records"), 1) << d.Log();
  const std::string again = files.file("again.txt");
  ASSERT_EQ(d.Run({"--backup-company", "1", "--backup-file=" + again}).status, 0) << d.Log();
  EXPECT_EQ(Comparable(Plain(ReadWholeFile(again))), Comparable(companyText));
  const std::string back = files.file("back.txt");
  ASSERT_EQ(c.Run({"--backup", "--backup-file=" + back}).status, 0) << c.Log();
  const std::string backText = Plain(ReadWholeFile(back));
  EXPECT_NE(backText.find("tbset\t\rAcme Ltd\t42\t\r\r"), std::string::npos);
  // The register was passed over; only the links name its records.
  EXPECT_EQ(backText.find("\rtballvc\t\r"), std::string::npos);
}

// A completed backup cut inside a line (a copy that stopped) is refused
// whole, naming where it ends: the run fails, and the folder takes the
// whole backup afterwards as if nothing had been read.
TEST(TextBackupRun, ACutOrIncompleteBackupFails) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), Seed(20, 10));
  Folder a;
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  const std::string f = files.file("F.txt");
  ASSERT_EQ(a.Run({"--backup", "--backup-file=" + f}).status, 0) << a.Log();
  const std::string whole = ReadWholeFile(f);
  const std::string plain = Plain(whole);
  ASSERT_EQ(plain.back(), '\r');
  // A cut just after a byte that ends no line, at or after the offset; the
  // last such cut drops the line end of the last line that is not empty.
  const auto cutAt = [&](size_t at) {
    while (at < plain.size() && plain[at - 1] == '\r') at++;
    return at;
  };
  size_t last = plain.size();
  while (plain[last - 1] == '\r') last--;
  struct Case {
    const char* name;
    std::string text;
    std::string line;
  } cases[] = {
      {"cut in the middle", whole.substr(0, cutAt(whole.size() / 2)),
       "ends at offset " + std::to_string(cutAt(whole.size() / 2)) + " inside a line"},
      {"cut in the last line", whole.substr(0, last), "ends at offset " + std::to_string(last) + " inside a line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder b;
    const std::string cut = files.file("cut.txt");
    WriteFile(cut, c.text);
    EXPECT_EQ(b.Run({cut, "--exit-after-import"}).status, 1) << b.Log();
    EXPECT_EQ(Count(b.Log(), c.line), 1) << b.Log();
    ASSERT_EQ(b.Run({f, "--exit-after-import"}).status, 0) << b.Log();
    EXPECT_EQ(Count(b.Log(), "F.txt: 40 records"), 1) << b.Log();
    EXPECT_EQ(Count(b.Log(), "not stored"), 0) << b.Log();
  }
}

// An unattended import is judged by what it stored: a file every record
// of which the database refuses (read again into the folder that holds
// them) ends with status 1, and so do one in which nothing is recognised
// and one that is not there (the log says why); one that adds a record to
// them ends with 0.
TEST(TextBackupRun, AnImportThatStoresNoneOfItsRecordsFails) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), Seed(20, 10));
  // One record more, and the links to and from it.
  WriteFile(files.file("more.txt"), Seed(21, 10));
  // No import file at all: bytes whose first line names no register.
  std::string junk;
  for (int i = 0; i < 4000; i++) junk += char((i * 131 + 7) % 251 + 1);
  WriteFile(files.file("junk.txt"), junk);
  Folder a;
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  struct Case {
    const char* file;
    int status;
    const char* line;
  } cases[] = {
      {"seed.txt", 1, "seed.txt stored none of its 40 records"},
      {"more.txt", 0, "more.txt: 3 records, 39 records not stored"},
      {"junk.txt", 1, "junk.txt stored nothing: no tag in it names a register or a block"},
      {"missing.txt", 1, "missing.txt cannot be read (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(a.Run({files.file(c.file), "--exit-after-import"}).status, c.status) << a.Log();
    EXPECT_EQ(Count(a.Log(), c.line), 1) << a.Log();
  }
}

// The one-shot exports hold the company's data: their files are the
// owner's only, as the backups are, whatever the umask.
TEST(TextBackupRun, OneShotExportsAreTheOwnersOnly) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), Seed(5, 4));
  Folder a;
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  const mode_t saved = umask(0);
  const RunResult reg = a.Run({"--export-register", "1", "TbAllVc", "--backup-file=" + files.file("reg.txt")});
  const RunResult block = a.Run({"--export-block", "1", "TbYearsBlock"});
  const RunResult backup = a.Run({"--backup", "--backup-file=" + files.file("F.txt")});
  umask(saved);
  ASSERT_EQ(reg.status, 0) << a.Log();
  ASSERT_EQ(block.status, 0) << a.Log();
  ASSERT_EQ(backup.status, 0) << a.Log();
  for (const std::string& path : {files.file("reg.txt"), a.dir.file("1_TbYearsBlock.txt"), files.file("F.txt")}) {
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
}

// A backup onto a file system that is full (the file-size limit) and one
// killed while it writes: the previous file of that name stays as it was
// and no hidden file is left by the failed one.
TEST(TextBackupRun, AFailedOrKilledBackupLeavesThePreviousFile) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), Seed(400, 3000));
  Folder a;
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  const std::string f = files.file("F.txt");
  WriteFile(f, "previous");

  struct stat db{};
  ASSERT_EQ(stat(a.dir.file("TARNO.QDB").c_str(), &db), 0);
  RunResult r, e;
  const std::string reg = files.file("reg.txt");
  WriteFile(reg, "previous");
  {
    const FileSizeLimit limit(db.st_size + 64 * 1024);  // the database fits, the backup does not
    ASSERT_TRUE(limit.ok());
    r = a.Run({"--backup", "--backup-file=" + f});
    // A register export stopped the same way says why.
    e = a.Run({"--export-register", "1", "TbAllVc", "--backup-file=" + reg});
  }
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(ReadWholeFile(f), "previous");
  EXPECT_FALSE(BackupExists(files.file(".F.txt")));
  EXPECT_EQ(Count(a.Log(), "was not completed; the previous file is left as it was"), 1) << a.Log();
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(ReadWholeFile(reg), "previous");
  EXPECT_FALSE(BackupExists(files.file(".reg.txt")));
  EXPECT_EQ(Count(a.Log(), "reg.txt failed (File too large); the previous file is left as it was"), 1) << a.Log();

  // Killed: each field waits, so the backup is still being written.
  {
    TarnoProcess p(a.dir.path(), {"--workdir", a.dir.path(), "--backup", "--backup-file=" + f,
                                  "--delay-export-write=3000"});
    ASSERT_TRUE(p.WaitForText(a.dir.file("tarno.log"), "Exporting company 1"));
    p.Stop(SIGKILL);
  }
  EXPECT_EQ(ReadWholeFile(f), "previous");
}

// Two runs backing up to one file name at once (from two folders): the
// second is refused and writes nothing, the first is left writing its own
// file. The hidden file a killed run leaves behind takes a later backup.
TEST(TextBackupRun, ASecondBackupToTheSameFileIsRefused) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), Seed(20, 10));
  WriteFile(files.file("more.txt"), Seed(21, 10));
  Folder a, b;
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  ASSERT_EQ(b.Run({files.file("more.txt"), "--exit-after-import"}).status, 0) << b.Log();
  const std::string f = files.file("F.txt");
  WriteFile(f, "previous");
  {
    // Each field waits a fifth of a second: the backup is still being
    // written.
    TarnoProcess p(a.dir.path(), {"--workdir", a.dir.path(), "--backup", "--backup-file=" + f,
                                  "--delay-export-write=200000"});
    ASSERT_TRUE(p.WaitForText(a.dir.file("tarno.log"), "Exporting company 1", 60000));
    const RunResult second = b.Run({"--backup", "--backup-file=" + f});
    EXPECT_EQ(second.status, 1) << b.Log();
    EXPECT_EQ(Count(b.Log(), "F.txt is being written by another run; this one wrote nothing"), 1) << b.Log();
    EXPECT_EQ(ReadWholeFile(f), "previous");
    EXPECT_TRUE(p.Running());
    p.Stop(SIGKILL);
  }
  EXPECT_EQ(ReadWholeFile(f), "previous");
  ASSERT_EQ(b.Run({"--backup", "--backup-file=" + f}).status, 0) << b.Log();
  Folder c;
  ASSERT_EQ(c.Run({f, "--exit-after-import"}).status, 0) << c.Log();
  EXPECT_EQ(Count(c.Log(), "F.txt: 42 records"), 1) << c.Log();
}

// An export to a name whose hidden file another run holds locked (here
// the test) is refused and leaves that file as it is; once it is let go,
// the export takes it over.
TEST(TextBackupRun, AnExportToAFileBeingWrittenIsRefused) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), Seed(5, 4));
  Folder a;
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  const std::string reg = files.file("reg.txt"), hidden = files.file(".reg.txt");
  WriteFile(hidden, "being written");
  const int fd = open(hidden.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const std::vector<std::string> args = {"--export-register", "1", "TbAllVc", "--backup-file=" + reg};
  EXPECT_EQ(a.Run(args).status, 1) << a.Log();
  EXPECT_EQ(Count(a.Log(), "Export of TbAllVc: " + reg + " is being written by another run; this one wrote nothing"), 1)
      << a.Log();
  EXPECT_EQ(ReadWholeFile(hidden), "being written");
  EXPECT_FALSE(BackupExists(reg));
  close(fd);
  ASSERT_EQ(a.Run(args).status, 0) << a.Log();
  EXPECT_EQ(Count(ReadWholeFile(reg), "\rK000"), 5);
  EXPECT_FALSE(BackupExists(hidden));
}

// The folder holds the starter application, whose company list is empty
// until a company is set up.
void UseStarterApplication(Folder& folder) {
  CopyStarterApplication(folder.dir.path());
}

// Records imported into a folder whose company list names no company yet
// are stored in company 1, which no backup holds: the run says so. A file
// that brings the list says nothing.
TEST(TextBackupRun, AnImportIntoACompanyNotListedSaysSo) {
  const std::string header = "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r";
  const std::string records = "CUVc\t\rC001\tFirst\t\t\t\t\t\t\r\r\r";
  const std::string line = "went into company 1, which the company list does not name yet";
  struct Case {
    const char* name;
    std::string text;
    int lines;
  } cases[] = {
      {"plain", header + records, 1},
      {"with the list", header + "CompaniesBlock\t\r1\tAcme\tAc\t\t\t\t0\t0\t\t\r\r" + records, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder files;
    WriteFile(files.file("seed.txt"), c.text);
    Folder a;
    UseStarterApplication(a);
    ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
    EXPECT_EQ(Count(a.Log(), "seed.txt: 1 records"), 1) << a.Log();
    EXPECT_EQ(Count(a.Log(), line), c.lines) << a.Log();
  }
}

// A one-shot backup that cannot be made says why and writes nothing: a
// company the folder does not have, a folder that does not exist.
// The folder is the starter application's, whose company list names
// company 1 only.
TEST(TextBackupRun, ABackupThatCannotBeMadeSaysWhy) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r"
                                    "CompaniesBlock\t\r1\tAcme\tAc\t\t\t\t0\t0\t\t\r\r"
                                    "CUVc\t\rC001\tFirst\t\t\t\t\t\t\r\r\r");
  Folder a;
  UseStarterApplication(a);
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  ASSERT_EQ(a.Run({"--backup-company", "1", "--backup-file=" + files.file("C1.txt")}).status, 0) << a.Log();
  EXPECT_EQ(Count(a.Log(), "Database text backup written: 1 records"), 1) << a.Log();
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string line;
  } cases[] = {
      {{"--backup-company", "7"}, files.file("C7.txt"), "Text backup of company 7: there is no company 7"},
      {{"--export-company", "7"}, files.file("E7.txt"), "Text backup of company 7: there is no company 7"},
      {{"--backup"}, files.file("none/F.txt"), "F.txt cannot be written: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back("--backup-file=" + c.file);
    const int before = Count(a.Log(), c.line);
    EXPECT_EQ(a.Run(args).status, 1) << a.Log();
    EXPECT_EQ(Count(a.Log(), c.line), before + 1) << a.Log();
    EXPECT_FALSE(BackupExists(c.file));
  }
}

// A backup or export run on a folder that held no database (a mistyped
// folder) fails, where it wrote the empty file of the database it made.
TEST(TextBackupRun, ABackupOfAFolderWithoutDatabaseFails) {
  TempFolder files;
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--backup"}, "Text backup: the data folder "},
      {{"--export-register", "1", "TbAllVc"}, "Export: the data folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Folder fresh;
    std::vector<std::string> args = c.args;
    args.push_back("--backup-file=" + files.file("F.txt"));
    EXPECT_EQ(fresh.Run(args).status, 1) << fresh.Log();
    EXPECT_EQ(Count(fresh.Log(), std::string(c.line) + fresh.dir.path()), 1) << fresh.Log();
    EXPECT_EQ(Count(fresh.Log(), "held no database (this run made an empty one); nothing was written"), 1);
    EXPECT_FALSE(BackupExists(files.file("F.txt")));
  }
}

// The journal's text tools write the records of its entries in the
// text-backup form.
TEST(TextBackupRun, JournalToolsWriteTheRecordsOfEntries) {
  TempFolder files;
  WriteFile(files.file("seed.txt"), Seed(5, 4));
  Folder a;
  ASSERT_EQ(a.Run({"--start-journaling", files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  ASSERT_EQ(a.Run({"--export-journal", "TbAllVc", "-1"}).status, 0) << a.Log();
  const std::string journal = ReadWholeFile(a.dir.file("journal.txt"));
  EXPECT_EQ(journal.compare(0, 9, "compnr\t1\t"), 0) << journal.substr(0, 80);
  EXPECT_EQ(Count(journal, "\rtballvc\t\rK0000"), 5) << journal.substr(0, 400);
  EXPECT_NE(journal.find("K00001\t7\t1\t2024-02-02\t1.01\t"), std::string::npos);
  // The register has no number field to search by: refused.
  EXPECT_NE(a.Run({"--search-journal", "TbAllVc", "7", "", "1"}).status, 0);
  EXPECT_EQ(Count(a.Log(), "No SerNr field in register TbAllVc"), 1) << a.Log();
  ASSERT_EQ(a.Run({"--report-journal"}).status, 0) << a.Log();
  EXPECT_EQ(Count(a.Log(), " insert TbAllVc compno 1 recid "), 5) << a.Log();
  EXPECT_FALSE(BackupExists(a.dir.file("recovered.txt")));
}

// The record history and attachments, both kept for all companies.
const std::string kWholeDef = std::string(kBackupDataDef) +
    "RecordBegin(\"RHistVc\", \"-\", \"rhistvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"TransDate\", 6, 0, \"\");\n"
    "RecordField(\"User\", 1, 10, \"\");\n"
    "RecordField(\"accode\", 10, 0, \"\");\n"
    "RecordField(\"RecidStr\", 46, 120, \"\");\n"
    "REGISTERFORALLCOMPANIES(1);\n"
    "MainKeyBegin(\"Main\", 0);\n"
    "KeySegment(\"RecidStr\");\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "RecordBegin(\"Attach2Vc\", \"-\", \"attach2vc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"UUID\", 50, 0, \"\");\n"
    "REGISTERFORALLCOMPANIES(1);\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

// The attachment's identifier and the name of its file under "Attach/".
constexpr const char kAttachId[] = "0011223344556677889900112233445566778899";
constexpr const char kAttachName[] = "00112233-44556677-88990011-22334455-66778899";

// Company 1's records and links (Seed), a history row of K00001 and one
// whose record is gone, an attachment record with its 100-byte file
// inline, then company 2's records and a link inside company 2.
std::string TwoCompanySeed(const std::string& attachment) {
  std::string s = Seed(6, 5);
  s += "RHistVc\t\r5\t2024-01-02\t\tAB\t2\t1\ttballvc\tK00001\t\r6\t2024-01-03\t\tCD\t3\t\r\r";
  s += "Attach2Vc\t\r1\t" + std::string(kAttachId) + "\t\r\r";
  s += "inline_file\tAttach/" + std::string(kAttachName) + "\t\r";
  for (size_t at = 0; at < attachment.size(); at += 48) s += Base64(attachment.substr(at, 48)) + "\t\r";
  s += "\r";
  s += "compnr\t2\t\rTbAllVc\t\r";
  for (int i = 0; i < 3; i++)
    s += "M0000" + std::to_string(i) + "\t" + std::to_string(i) + "\t0\t2025-01-0" + std::to_string(i + 1) +
         "\t1.50\t\t\r\r\r";
  s += "\r\rRLinkVc\t\r2\ttballvc\tM00000\t\r2\ttballvc\tM00001\t\rin two\t1\t\r\r";
  return s;
}

// A database text backup of two companies with links, history rows and an
// attachment file carried inline reads into a fresh folder whole: the
// same records, links, history rows and file bytes. A backup that names
// an inline file outside "Attach/" creates nothing there, and one never
// completed ("xb") stops at its mark.
TEST(TextBackupRun, TwoCompaniesWithHistoryAndAnAttachmentReadBackWhole) {
  TempFolder files;
  std::string bytes;
  for (int i = 0; i < 100; i++) bytes += char((i * 37 + 11) & 0xFF);
  WriteFile(files.file("seed.txt"), TwoCompanySeed(bytes));
  DataFolder a(kWholeDef.c_str()), b(kWholeDef.c_str());
  for (DataFolder* f : {&a, &b}) WriteFile(f->dir.file("EnAttachInTB"), "");
  ASSERT_EQ(a.Run({files.file("seed.txt"), "--exit-after-import"}).status, 0) << a.Log();
  ASSERT_EQ(ReadWholeFile(a.dir.file(std::string("Attach/") + kAttachName)), bytes) << a.Log();

  const std::string f = files.file("F.txt");
  ASSERT_EQ(a.Run({"--backup", "--backup-file=" + f}).status, 0) << a.Log();
  const std::string plain = Plain(ReadWholeFile(f));
  for (const std::string& part :
       {std::string("\rrhistvc\t\r6\t2024-01-03\t\tCD\t3\t\r5\t2024-01-02\t\tAB\t2\t1\ttballvc\tK00001\t\r\r\r"),
        std::string("\rinline_file\tAttach/") + kAttachName + "\t\r" + Base64(bytes.substr(0, 48)) + "\t\r",
        std::string("\rcompnr\t2\t\r"), std::string("\rM00002\t2\t0\t2025-01-03\t1.5"),
        std::string("\r2\ttballvc\tM00000\t\r2\ttballvc\tM00001\t\rin two\t1\t\r")})
    EXPECT_NE(plain.find(part), std::string::npos) << part << "\n" << plain.substr(0, 2000);

  ASSERT_EQ(b.Run({f, "--exit-after-import"}).status, 0) << b.Log();
  EXPECT_EQ(ReadWholeFile(b.dir.file(std::string("Attach/") + kAttachName)), bytes) << b.Log();
  const std::string g = files.file("G.txt");
  ASSERT_EQ(b.Run({"--backup", "--backup-file=" + g}).status, 0) << b.Log();
  EXPECT_EQ(Comparable(Plain(ReadWholeFile(g))), Comparable(plain));

  // An inline file named outside the attachment folder is refused.
  const std::string evil = "inline_file\t../../x\t\r" + Base64("abc") + "\t\r\rinline_file\tAttach/../y\t\r" +
                           Base64("abc") + "\t\r\r";
  WriteFile(files.file("evil.txt"), evil);
  DataFolder c(kWholeDef.c_str());
  // The paths above the data folder are outside the test's own folders:
  // whatever stood there before stands there unchanged after.
  const std::vector<std::string> outside = {"../../x", "../x", "x", "y", "../y"};
  std::vector<bool> before;
  for (const std::string& path : outside) before.push_back(BackupExists(c.dir.file(path)));
  ASSERT_EQ(c.Run({files.file("evil.txt"), "--exit-after-import"}).status, 0) << c.Log();
  EXPECT_EQ(Count(c.Log(), "inline file refused"), 2) << c.Log();
  for (size_t i = 0; i < outside.size(); i++) {
    EXPECT_EQ(BackupExists(c.dir.file(outside[i])), bool(before[i])) << outside[i];
    if (i == 2 || i == 3) {
      EXPECT_FALSE(BackupExists(c.dir.file(outside[i]))) << outside[i];
    }
  }
  EXPECT_TRUE(!BackupExists(c.dir.file("Attach")) || std::filesystem::is_empty(c.dir.file("Attach")));

  // Still "xb" at its start: the banner, nothing read after it, and the
  // run fails.
  std::string cut = ReadWholeFile(f);
  ASSERT_EQ(cut.substr(6, 2), "tb");
  cut.replace(6, 2, "xb");
  WriteFile(files.file("cut.txt"), cut);
  DataFolder d(kWholeDef.c_str());
  ASSERT_EQ(d.Run({files.file("cut.txt"), "--exit-after-import"}).status, 1) << d.Log();
  EXPECT_EQ(Count(d.Log(), "**        INCOMPLETE BACKUP DETECTED         **"), 1) << d.Log();
  EXPECT_EQ(Count(d.Log(), "cut.txt failed: the backup is incomplete"), 1) << d.Log();
  EXPECT_EQ(Count(d.Log(), "cut.txt: 0 records"), 1) << d.Log();
  EXPECT_FALSE(BackupExists(d.dir.file(std::string("Attach/") + kAttachName)));
}

// The texts of a script's log lines, one a line (the date and the
// "SYSTEM" mark before them dropped).
std::string RoutineLines(const std::string& path) {
  std::string all = ReadWholeFile(path), texts;
  const std::string mark = " SYSTEM ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    const size_t end = all.find_first_of("\r\n", at);
    texts += all.substr(at + mark.size(), end - at - mark.size()) + "\n";
  }
  return texts;
}

// The import built-ins of a script run by --autoqsl: a settings block
// from its text form (an unknown tag is logged, nothing stored) and the
// single backup file of a folder with a given ending (two candidates:
// nothing imported; found only, then imported).
TEST(TextBackupRun, ScriptImportsABlockAndTheOneBackupOfAFolder) {
  TempFolder files;
  WriteFile(files.file("company.seed"), Seed(30, 10));
  WriteFile(files.file("a.twice"), Seed(2, 1));
  WriteFile(files.file("b.twice"), Seed(2, 1));
  Folder a;
  WriteFile(a.dir.file("qslcust/datadef.qsl"), std::string(kBackupDataDef) + "SOURCEFILE(\"qsl\", 0);\n");
  std::filesystem::create_directories(a.dir.file("qsl"));
  WriteFile(a.dir.file("qsl/impexrun.qsl"), ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/impex/impexrun.qsl"));
  RunResult r = a.Run({"--no-tcp", "--noemail", "--autoqsl", "ImpexRun", "--qslparameters", "2", files.path(),
                       "out.log"});
  ASSERT_EQ(r.status, 0) << r.err << a.Log();
  EXPECT_EQ(RoutineLines(a.dir.file("out.log")),
            "block Acme Ltd 42\ntwo files refused\nseed found 0\nseed imported 30\n")
      << a.Log();
  const std::string log = a.Log();
  EXPECT_EQ(Count(log, "IMPORTBLOCK: there is no block nosuchblock"), 1) << log;
  EXPECT_EQ(Count(log, "AutoImportBackup: 2 files in"), 1) << log;
}

// The script hears at the end of an import whether it read users: a user
// record read in says so, an access-groups section after it clears it.
TEST(TextBackupRun, TheEndOfAnImportSaysWhetherUsersChanged) {
  static const char kDataDef[] =
      "RecordBegin(\"UserVc\", \"-\", \"UserVc\");\n"
      "RecordField(\"Code\", 1, 10, \"\");\n"
      "RecordField(\"Name\", 1, 40, \"\");\n"
      "MainKeyBegin(\"Code\", 0);\n"
      "KeySegment(\"Code\");\n"
      "EndRecord;\n"
      "RecordBegin(\"AccessVc\", \"-\", \"AccessVc2\");\n"
      "RecordField(\"Code\", 1, 10, \"\");\n"
      "MainKeyBegin(\"Code\", 0);\n"
      "KeySegment(\"Code\");\n"
      "EndRecord;\n"
      "RecordBegin(\"NoteVc\", \"-\", \"NoteVc\");\n"
      "RecordField(\"Code\", 1, 10, \"\");\n"
      "MainKeyBegin(\"Code\", 0);\n"
      "KeySegment(\"Code\");\n"
      "EndRecord;\n"
      "SOURCEFILE(\"qsl\", 0);\n";
  const std::string header = "format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r";
  struct Case {
    const char* name;
    std::string text;
    const char* heard;
  } cases[] = {
      {"a note", header + "NoteVc\t\rN1\t\r\r\r", "import ended: whole 0, users 0"},
      {"a user", header + "UserVc\t\rANNA\tAnna\t\r\r\r", "import ended: whole 0, users 1"},
      {"a user, then the access groups", header + "UserVc\t\rANNA\tAnna\t\r\r\rAccessVc2\t\rADM\t\r\r\r",
       "import ended: whole 0, users 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder folder(kDataDef);
    std::filesystem::create_directories(folder.dir.file("qsl"));
    WriteFile(folder.dir.file("qsl/end.qsl"),
              "GLOBAL PROCEDURE ApplicationImportCompleted(BOOLEAN whole, BOOLEAN users) BEGIN\n"
              "  LogText(0, \"import ended: whole \" & whole & \", users \" & users);\nEND;\n");
    WriteFile(folder.dir.file("in.txt"), c.text);
    const RunResult r = folder.Run({folder.dir.file("in.txt"), "--exit-after-import"});
    ASSERT_EQ(r.status, 0) << folder.Log();
    EXPECT_EQ(Count(folder.Log(), c.heard), 1) << folder.Log();
  }
}

}  // namespace textbackup_run_test
