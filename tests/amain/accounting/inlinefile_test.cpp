// Attachment files carried inline in a text backup: written in 48-byte
// Base64 pieces and read back into "Attach/", and a backup that names any
// other place creates nothing there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "accounting/a4inlinefile.h"
#include "amain/records/dbfixture.h"
#include "files/f4log.h"
#include "impex/i4tbimport.h"
#include "impex/i4textout.h"
#include "records/m4record.h"
#include "records/m4syncrules.h"
#include "qobasm.h"
#include "testenv.h"
#include "values/m4textsearch.h"

namespace inlinefile_test {

class InlineFiles : public dbfixture::DbTest {
 protected:
  void DeclareTestRegisters() override {
    dictdecl::Declare({{dictdecl::RecordBegin, "Attach2Vc"}, {dictdecl::RecordField, "SerNr", M4Long},
                       {dictdecl::RecordField, "FileName", M4Str, 60}, {dictdecl::RecordField, "UUID", M4UUID},
                       {dictdecl::MainKeyBegin, "SerNr"}, {dictdecl::KeySegment, "SerNr"}, {dictdecl::EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(::getcwd(cwd_, sizeof cwd_));
    ASSERT_EQ(::mkdir(dir_.file("work").c_str(), 0755), 0);
    ASSERT_EQ(::chdir(dir_.file("work").c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(cwd_), 0);
    DbTest::TearDown();
  }
  // An attachment record with a fresh identifier and its file under
  // Attach/ holding bytes; the file's path.
  std::string Attachment(record& r, const std::string& bytes) {
    r = record(NameToVc(ggp, "Attach2Vc"));
    m4_uuid_t id{};
    MakeUUID(nullptr, &id);
    r.set_uuid("UUID", &id);
    hstring name;
    UUIDToStr(&id, name, true);
    ::mkdir("Attach", 0755);
    const std::string path = "Attach/" + std::string(name.data(), size_t(name.length()));
    WriteBytes(path, bytes);
    return path;
  }
  static std::string Written(const record& r) {
    ExpFile* saved = CurrentExpFile();
    ExpFile* mem = NewExpFile(-1);
    SelectExpFile(mem);
    const bool ok = OutAttachedFile(r);
    std::string out = ok ? mem->buffer : std::string("(left out)");
    mem->buffer.clear();
    SelectExpFile(nullptr);
    (void)DisposeExpFile(mem);
    SelectExpFile(saved);
    return out;
  }
  static TextBackupImport Import(const std::string& text) {
    TextBackupImport outcome;
    EXPECT_TRUE(ImportTextBackup(text.data(), text.size(), "inline", &outcome));
    return outcome;
  }

  TempFolder dir_;
  char cwd_[4096] = {0};
};

TEST_F(InlineFiles, PiecesOf48BytesComeBackWhole) {
  std::string bytes(96, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(i * 7 + 3);
  for (const std::string& content : {bytes, std::string(), std::string(49, 'x')}) {
    record r;
    const std::string path = Attachment(r, content);
    const std::string text = Written(r);
    // Tag line, data lines (one empty one for an empty file), empty line.
    size_t lines = 0, longest = 0, at = 0;
    for (size_t end; (end = text.find('\r', at)) != std::string::npos; at = end + 1) {
      lines++;
      longest = std::max(longest, end - at);
    }
    EXPECT_EQ(text.rfind("inline_file\t" + path, 0), 0u) << text;
    EXPECT_EQ(lines, content.empty() ? 3u : 2 + (content.size() + 47) / 48) << text;
    if (!content.empty()) { EXPECT_EQ(longest, 65u) << text; }  // 64 characters and the TAB
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const TextBackupImport outcome = Import(text);
    EXPECT_EQ(outcome.unknownTags, 0);
    EXPECT_EQ(ReadWholeFile(path), content);
  }
  record missing(NameToVc(ggp, "Attach2Vc"));
  EXPECT_EQ(Written(missing), "(left out)");
}

TEST_F(InlineFiles, OtherPlacesCreateNothing) {
  ASSERT_EQ(::mkdir("deep", 0755), 0);
  ASSERT_EQ(::chdir("deep"), 0);
  LogCapture log;
  for (const char* path : {"../../x", "../x", "Attach/../x", "/tmp/x", "Attach/.hidden", "Attach2/a/b", "x"}) {
    const TextBackupImport outcome =
        Import(std::string("inline_file\t") + path + "\t\rQUJD\t\r\rseqnr\t5\t\r");
    EXPECT_EQ(outcome.unknownTags, 0) << path;
  }
  EXPECT_EQ(log.count("inline file refused"), 7) << log.text();
  ASSERT_EQ(::chdir(".."), 0);
  struct stat st;
  EXPECT_NE(::stat("x", &st), 0);
  EXPECT_NE(::stat("deep/x", &st), 0);
  EXPECT_NE(::stat("../x", &st), 0);
  // A plain name lands under Attach/.
  Import("inline_file\tAttach/ok.bin\t\rQUJD\t\r\r");
  EXPECT_EQ(ReadWholeFile("Attach/ok.bin"), "ABC");
}

// An inline file whose name is already an attachment's file leaves that
// file as it was: an import never writes over an attachment.
TEST_F(InlineFiles, AnAttachmentAlreadyThereIsKept) {
  record r;
  const std::string path = Attachment(r, "the record's own bytes");
  LogCapture log;
  Import("inline_file\t" + path + "\t\rQUJD\t\r\r");
  EXPECT_EQ(ReadWholeFile(path), "the record's own bytes");
  EXPECT_EQ(log.count("is already there: kept"), 1) << log.text();
}

}  // namespace inlinefile_test
