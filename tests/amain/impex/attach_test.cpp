// Attachment files on this machine: records with their files, the copies
// between attachment files and plain files, corrupt headers and short
// files, deletion.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4area.h"
#include "engine/d4state.h"
#include "impex/i4attach.h"
#include "impex/i4texttools.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "values/m4textsearch.h"
#include "records/m4record.h"
#include "testenv.h"

namespace {

using namespace dbfixture;

std::string Header(uint32_t type, uint32_t n, uint32_t m) {
  std::string h(16, '\0');
  const uint32_t words[4] = {type, 0, n, m};
  for (int w = 0; w < 4; w++)
    for (int i = 0; i < 4; i++) h[size_t(4 * w + i)] = char((words[w] >> (8 * i)) & 0xFF);
  return h;
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class AttachFiles : public DbTest {
 protected:
  FileDesc2* attach = nullptr;
  void DeclareTestRegisters() override {
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  void SetUp() override {
    DbTest::SetUp();
    attach = NameToVc(ggp, "Attach2Vc");
    ASSERT_NE(attach, nullptr);
    ASSERT_TRUE(getcwd(saved_, sizeof saved_));
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override {
    (void)chdir(saved_);
    DbTest::TearDown();
  }
  // A record naming an attachment file of the given UUID's first byte.
  record Named(uint8_t first) {
    record r(attach);
    m4_uuid_t id{};
    id.bytes[0] = first;
    r.set_uuid("UUID", &id);
    return r;
  }
  static std::string NameOf(const record& r) {
    hstring name;
    GetAttachName(r, name);
    return std::string(name.data(), size_t(name.length()));
  }
  int32_t Attachments() { return ViewCKeySize(attach, nullptr); }
  TempFolder folder_;
  char saved_[PATH_MAX] = {};
};

// A fresh register numbers its attachments 1, 2, ...; each file carries the
// header (0, 0, N, -1) and the data, the record the size in whole KB.
TEST_F(AttachFiles, AttachmentsFromMemoryAreNumberedAndStoredWithTheirHeader) {
  const std::string data(1000, 'a'), more(3000, 'b');
  record first(attach), second(attach);
  hstring name;
  ASSERT_TRUE(LocalMemToAttach(data.data(), int32_t(data.size()), first, name.copyc("a.txt")));
  ASSERT_TRUE(LocalMemToAttach(more.data(), int32_t(more.size()), second, name.copyc("b.txt")));
  EXPECT_EQ(first.get_long("SerNr"), 1);
  EXPECT_EQ(second.get_long("SerNr"), 2);
  EXPECT_EQ(first.get_long("FileSize"), 0);
  EXPECT_EQ(second.get_long("FileSize"), 2);
  EXPECT_EQ(ReadWholeFile("Attach/" + NameOf(first)), Header(0, 1000, 0xFFFFFFFF) + data);
  EXPECT_EQ(ReadWholeFile("Attach/" + NameOf(second)), Header(0, 3000, 0xFFFFFFFF) + more);
  EXPECT_EQ(Attachments(), 2);
}

// Text goes into an HTML body just before its marker (any case); a record
// that is not the body, an empty text or marker, and a marker that is absent
// or only at the first byte change nothing.
TEST_F(AttachFiles, TextIsInsertedBeforeTheMarkerOfTheHtmlBodyOnly) {
  const std::string html = "<html><body>Hi</BODY></html>";
  record body(attach), other(attach);
  hstring name;
  ASSERT_TRUE(LocalMemToAttach(html.data(), int32_t(html.size()), body, name.copyc("body.html")));
  ASSERT_TRUE(LocalMemToAttach(html.data(), int32_t(html.size()), other, name.copyc("note.html")));
  const std::string path = "Attach/" + NameOf(body);
  const std::string before = ReadWholeFile(path);
  for (auto [text, marker] : std::vector<std::pair<std::string, std::string>>{
           {"", "</body>"}, {"x", ""}, {"x", "<table>"}, {"x", "<html>"}}) {
    EXPECT_FALSE(InsertStringBeforeStringInAttachment(body, text, marker)) << text << " / " << marker;
    EXPECT_EQ(ReadWholeFile(path), before);
  }
  EXPECT_FALSE(InsertStringBeforeStringInAttachment(other, "<p>sig</p>", "</body>"));
  ASSERT_TRUE(InsertStringBeforeStringInAttachment(body, "<p>sig</p>", "</body>"));
  handle_dummy_struct* data = LocalAttachToHandle(body, 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size_t(HandleSize(data))),
            "<html><body>Hi<p>sig</p></BODY></html>");
  m4free(data);
}

// A file that cannot be made takes its record back: no record names a
// missing file.
TEST_F(AttachFiles, AnAttachmentWhoseFileCannotBeMadeLeavesNoRecord) {
  Write("Attach", "a file where the folder should be");
  record r(attach);
  hstring name;
  const std::string data = "content";
  EXPECT_FALSE(LocalMemToAttach(data.data(), int32_t(data.size()), r, name.copyc("a.txt")));
  EXPECT_EQ(Attachments(), 0);
}

// A record whose commit the full disk gives up (the file-size limit at the
// database's size, SIGXFSZ ignored) is no attachment: no file is left for
// it, and the store fails.
TEST_F(AttachFiles, AnAttachmentTheFullDiskGaveUpLeavesNoFile) {
  struct stat db{};
  ASSERT_EQ(fstat(D4Thread().dbfd, &db), 0);
  record r(attach);
  hstring name;
  const std::string data(600, 'd');
  bool stored = false;
  {
    const FileSizeLimit limit(db.st_size);
    ASSERT_TRUE(limit.ok());
    stored = LocalMemToAttach(data.data(), int32_t(data.size()), r, name.copyc("a.txt"));
  }
  EXPECT_FALSE(stored);
  EXPECT_FALSE(Exists("Attach/" + NameOf(r)));
  EXPECT_EQ(Attachments(), 0);
  // With room again the same store succeeds.
  record again(attach);
  ASSERT_TRUE(LocalMemToAttach(data.data(), int32_t(data.size()), again, name.copyc("a.txt")));
  EXPECT_EQ(ReadWholeFile("Attach/" + NameOf(again)), Header(0, 600, 0xFFFFFFFF) + data);
}

// A file attached by its path must be a plain file the attachment format
// can hold: a folder, a pipe and a file one byte past the format's bound
// are refused before they are read, and no record or file is left; a
// plain file is attached whole.
TEST_F(AttachFiles, AFileByItsPathIsAttachedOnlyWhenPlainAndWithinTheFormat) {
  record owner(attach);
  owner.set_long("SerNr", 900);
  ASSERT_EQ(mkdir("folder", 0755), 0);
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  {
    std::ofstream big("big.bin", std::ios::binary);
    big.seekp(std::streamoff(kAttachMaxPart));
    big.put('x');
  }
  for (const char* path : {"folder", "pipe", "big.bin", "missing.txt"}) {
    EXPECT_FALSE(AttachNamedFileC(path, attach, owner.get_dpr(), 1, path)) << path;
    EXPECT_EQ(Attachments(), 0) << path;
  }
  EXPECT_TRUE(!Exists("Attach") || rmdir("Attach") == 0) << "files were left in Attach/";
  Write("note one.txt", "plain text");
  EXPECT_TRUE(AttachNamedFileC("note one.txt", attach, owner.get_dpr(), 1, "note one.txt"));
  ASSERT_EQ(Attachments(), 1);
  record stored(attach);
  stored.set_long("SerNr", 1);
  ASSERT_TRUE(m4_ReadFirstLPMain(attach, stored.get_dpr(), 1, kIxExact, nullptr, nullptr));
  EXPECT_EQ(ReadWholeFile("Attach/" + NameOf(stored)), Header(0, 10, 0xFFFFFFFF) + "plain text");
}

// The copies out of an attachment file refuse a corrupt header before
// they allocate, and a file shorter than its header says; neither leaves a
// target behind. The boundary of the size rule is sound.
TEST_F(AttachFiles, CopiesOutRefuseCorruptHeadersAndShortFilesAndLeaveNoTarget) {
  mkdir("Attach", 0755);
  struct Case {
    const char* what;
    std::string bytes;
    bool copied;
  } cases[] = {
      {"sound", Header(0, 5, 0xFFFFFFFF) + "hello", true},
      {"second part beside the data", Header(0, 5, 3) + "hello" + "res", true},
      {"size above the limit", Header(0, kAttachMaxPart + 1, 0xFFFFFFFF) + "hello", false},
      {"negative second part", Header(0, 5, 0xFFFFFFFE) + "hello", false},
      {"shorter than its header", Header(0, 100, 0xFFFFFFFF) + std::string(50, 'x'), false},
      {"limit itself, file short", Header(0, kAttachMaxPart, 0xFFFFFFFF) + "x", false},
      {"header cut", std::string(10, '\0'), false},
  };
  LogCapture log;
  uint8_t n = 1;
  for (const Case& c : cases) {
    record r = Named(n++);
    Write("Attach/" + NameOf(r), c.bytes);
    unlink("out.bin");
    EXPECT_EQ(LocalAttachToFile(r, "out.bin"), c.copied) << c.what;
    EXPECT_EQ(Exists("out.bin"), c.copied) << c.what;
    if (c.copied) {
      EXPECT_EQ(ReadWholeFile("out.bin"), "hello") << c.what;
    }
    unlink("got.bin");
    EXPECT_EQ(LocalGetTransFile("got.bin", NameOf(r)), c.copied) << c.what;
    EXPECT_EQ(Exists("got.bin"), c.copied) << c.what;
  }
  EXPECT_EQ(log.count("seems corrupt, skipping"), 6);
}

// A copy out onto the attachment file itself (by its path or through a
// link) is refused and leaves the file as it was: opening the target would
// empty it, and the failed copy would then remove it.
TEST_F(AttachFiles, ACopyOutOntoTheAttachmentFileItselfLeavesItWhole) {
  mkdir("Attach", 0755);
  record r = Named(7);
  const std::string stored = "Attach/" + NameOf(r), bytes = Header(0, 5, 0xFFFFFFFF) + "hello";
  Write(stored, bytes);
  ASSERT_EQ(symlink(NameOf(r).c_str(), "Attach/alias"), 0);
  LogCapture log;
  for (const std::string& target : {stored, std::string("Attach/alias")}) {
    EXPECT_FALSE(LocalAttachToFile(r, target)) << target;
    EXPECT_FALSE(LocalGetTransFile(target, NameOf(r))) << target;
    EXPECT_EQ(ReadWholeFile(stored), bytes) << target;
  }
  EXPECT_EQ(log.count("it is the same file"), 4);
}

// "Attach2/" is read by the finder's readers and by deletion, not by the
// plain copy out; deletion takes plain names only.
TEST_F(AttachFiles, TheSecondFolderIsFoundByTheFinderButNotByThePlainCopy) {
  mkdir("Attach", 0755);
  mkdir("Attach2", 0755);
  record r = Named(9);
  Write("Attach2/" + NameOf(r), Header(0, 2, 0xFFFFFFFF) + "ok");
  EXPECT_FALSE(LocalAttachToFile(r, "out.bin"));
  EXPECT_TRUE(LocalGetTransFile("got.bin", NameOf(r)));
  EXPECT_EQ(ReadWholeFile("got.bin"), "ok");
  EXPECT_EQ(LocalAttachFileSize(r), 2);
  EXPECT_EQ(DeleteAttachFile("../Attach2/" + NameOf(r)), -1);
  EXPECT_EQ(DeleteAttachFile(NameOf(r)), 0);
  EXPECT_FALSE(Exists("Attach2/" + NameOf(r)));
  EXPECT_EQ(DeleteAttachFile(NameOf(r)), -1);
}

// Copies in: a local file and a handle, their KB sizes, a name in use and
// names that are not plain.
TEST_F(AttachFiles, CopiesInWriteTheHeaderAndRefuseNamesInUseOrNotPlain) {
  const std::string data(1000, 'z');
  Write("local.bin", data);
  EXPECT_EQ(LocalTrans2File("local.bin", "one"), 1);  // 1016 bytes with the header
  EXPECT_EQ(ReadWholeFile("Attach/one"), Header(0, 1000, 0xFFFFFFFF) + data);
  EXPECT_EQ(LocalTrans2File("local.bin", "one"), -1);
  EXPECT_EQ(ReadWholeFile("Attach/one"), Header(0, 1000, 0xFFFFFFFF) + data);
  EXPECT_EQ(LocalTrans2File("missing.bin", "two"), -1);
  EXPECT_FALSE(Exists("Attach/two"));
  for (const char* bad : {"../escape", "a/b", ".hidden", ""}) EXPECT_EQ(LocalTrans2File("local.bin", bad), -1) << bad;
  EXPECT_FALSE(Exists("escape"));

  const std::string big(4096, 'q');
  handle_dummy_struct* h = M4HandleFromMem(big.data(), int(big.size()));
  EXPECT_EQ(LocalHandle2File(h, "mem", false), 4);  // 4112 bytes
  EXPECT_EQ(ReadWholeFile("Attach/mem"), Header(kAttachDocumentType, 4096, 0xFFFFFFFF) + big);
  EXPECT_EQ(LocalHandle2File(h, "mem", false), -1);
  m4free(h);
  EXPECT_EQ(LocalHandle2File(nullptr, "mem", true), 1);  // only the header: 16 bytes
  EXPECT_EQ(ReadWholeFile("Attach/mem"), Header(kAttachDocumentType, 0, 0xFFFFFFFF));

  struct Kb {
    int64_t total;
    int32_t kb;
  } sizes[] = {{-1, -1}, {0, 0}, {1, 1}, {2047, 1}, {2048, 2}, {3071, 2}, {1 << 20, 1024}};
  for (const Kb& k : sizes) EXPECT_EQ(AttachSizeKB(k.total), k.kb) << k.total;
}

// Files of a few MiB go in and out byte for byte: the copies move large
// pieces and the header shifts the data by 16 bytes, so the sizes lie
// around a MiB and across several of them.
TEST_F(AttachFiles, CopiesInAndOutKeepEveryByteOfLargeFiles) {
  for (const size_t size : {size_t(1 << 20) - 16, size_t(1 << 20), size_t(1 << 20) + 1, size_t(3 << 20) + 4093}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = char((i * 131 + i / 4099) & 0xFF);
    Write("local.bin", data);
    const std::string name = "big" + std::to_string(size);
    ASSERT_EQ(LocalTrans2File("local.bin", name), AttachSizeKB(int64_t(size) + 16)) << size;
    EXPECT_TRUE(ReadWholeFile("Attach/" + name) == Header(0, uint32_t(size), 0xFFFFFFFF) + data) << size;
    unlink("got.bin");
    ASSERT_TRUE(LocalGetTransFile("got.bin", name)) << size;
    EXPECT_TRUE(ReadWholeFile("got.bin") == data) << size;
  }
}

}  // namespace

namespace {

// A file appended as it is and as Base64 lines of 64 characters (48 bytes)
// for sizes around a group and around the piece the reader takes.
TEST(FileToArea, RawAndBase64LinesForSizesAroundAGroup) {
  TempFolder folder;
  for (size_t size : {size_t(0), size_t(1), size_t(47), size_t(48), size_t(49), size_t(100), size_t(48 * 1024 + 5)}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = char((i * 37 + 11) & 0xFF);
    const std::string path = folder.file("f.bin");
    Write(path, data);
    unsigned char p[256] = {uint8_t(path.size())};
    std::memcpy(p + 1, path.data(), path.size());
    m4area* raw = NewM4Area();
    ASSERT_TRUE(AddFileToArea(p, raw, false, false));
    hstring text;
    M4AreaToHStr(raw, text);
    EXPECT_EQ(std::string(text.data() ? text.data() : "", size_t(text.length())), data) << size;
    m4area* lines = NewM4Area();
    ASSERT_TRUE(AddFileToArea(p, lines, true, true));
    M4AreaToHStr(lines, text);
    const std::string encoded(text.data() ? text.data() : "", size_t(text.length()));
    size_t at = 0, count = 0;
    while (at < encoded.size()) {
      const size_t end = encoded.find('\n', at);
      ASSERT_NE(end, std::string::npos) << size;
      const size_t left = size - count * 48;
      EXPECT_EQ(end - at, left >= 48 ? 64u : (left + 2) / 3 * 4) << size;
      at = end + 1;
      count++;
    }
    EXPECT_EQ(count, (size + 47) / 48) << size;
    m4area* back = NewM4Area();
    AreaBase64Decode(lines, back);
    M4AreaToHStr(back, text);
    EXPECT_EQ(std::string(text.data() ? text.data() : "", size_t(text.length())), data) << size;
    FreeM4Area(raw);
    FreeM4Area(lines);
    FreeM4Area(back);
  }
  unsigned char missing[] = "\x0cno-such-file";
  m4area* area = NewM4Area();
  EXPECT_FALSE(AddFileToArea(missing, area, true, true));
  EXPECT_EQ(M4AreaGetSize(area), 0u);
  FreeM4Area(area);
}

}  // namespace
