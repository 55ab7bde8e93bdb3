// The file tools of the command line: decryption, archive extraction and
// the object-storage tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testnumbered.h"
#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "base/hstring.h"
#include "files/f4tools.h"
#include "startup/m4cmdline.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "vm/m4routines.h"

namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int Shell(const std::string& command) { return std::system(command.c_str()); }

// An installation's script: its customised data definition registers the
// folder "qsl", which holds the source.
void WriteInstallationScript(const TempFolder& data, const std::string& source) {
  fs::create_directories(data.file("qslcust"));
  fs::create_directories(data.file("qsl"));
  Write(data.file("qslcust/datadef.qsl"), "SOURCEFILE(\"qsl\", 0);\n");
  Write(data.file("qsl/s3.qsl"), source);
}

}  // namespace

TEST(Tools, DecryptNeedsTheInspectionMarker) {
  TempFolder data;
  std::string plain = "en=1 xb  |";  // the first 10 bytes stay as they are
  std::string scrambled = plain;
  for (char c : std::string("Hello, backup\r")) scrambled += char(~c);
  Write(data.file("backup.txt"), scrambled);
  Write(data.file("short.txt"), plain);
  RunResult refused = RunTarno(data.path(), {"--workdir", data.path(), "--decrypt", "backup.txt"});
  EXPECT_NE(refused.status, 0);
  EXPECT_FALSE(fs::exists(data.file("backup.txt-UENQ")));
  Write(data.file("pzoq7ure"), "");
  RunResult run = RunTarno(data.path(), {"--workdir", data.path(), "--decrypt", "backup.txt"});
  EXPECT_EQ(run.status, 0) << ReadWholeFile(data.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(data.file("backup.txt-UENQ")), plain + "Hello, backup\r");
  EXPECT_EQ(RunTarno(data.path(), {"--workdir", data.path(), "--decrypt", "short.txt"}).status, 0);
  EXPECT_EQ(ReadWholeFile(data.file("short.txt-UENQ")), plain);
  EXPECT_NE(RunTarno(data.path(), {"--workdir", data.path(), "--decrypt", "missing.txt"}).status, 0);
}

TEST(Tools, ACraftedArchiveWritesNothingOutsideItsFolder) {
  TempFolder base;
  std::string dest = base.path() + "/dest";
  fs::create_directories(dest);
  std::string outside = base.path() + "/outside";
  fs::create_directories(outside);
  // Entries: a plain file, a set-uid script, "..", an absolute path, a
  // link out of the folder and a file through it.
  std::string script =
      "import tarfile, io, sys\n"
      "t = tarfile.open(sys.argv[1], 'w:gz')\n"
      "def add(name, data=b'x', mode=0o644, kind=tarfile.REGTYPE, link=''):\n"
      "    i = tarfile.TarInfo(name); i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
      "    i.mode = mode; i.type = kind; i.linkname = link\n"
      "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
      "add('ok/inner.txt', b'inside')\n"
      "add('suid.sh', b'#!/bin/sh\\n', 0o4755)\n"
      "add('../outside/dotdot.txt')\n"
      "add(sys.argv[2] + '/absolute.txt')\n"
      "add('lnk', kind=tarfile.SYMTYPE, link=sys.argv[2])\n"
      "add('lnk/through.txt')\n"
      "t.close()\n";
  Write(base.file("make.py"), script);
  ASSERT_EQ(Shell("/usr/bin/python3 " + base.file("make.py") + " " + base.file("crafted.tar.gz") + " " + outside), 0);
  RunResult run = RunTarno(dest, {"--workdir", dest, "--extract", base.file("crafted.tar.gz")});
  EXPECT_NE(run.status, 0);  // entries were refused
  EXPECT_EQ(ReadWholeFile(dest + "/ok/inner.txt"), "inside");
  EXPECT_TRUE(fs::is_empty(outside));
  struct stat info;
  ASSERT_EQ(stat((dest + "/suid.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 06000, 0u);
  EXPECT_EQ(info.st_mode & 0755, 0755u);

  // A clean archive made by bsdtar extracts with status 0, into the given
  // folder, without the working folder changing.
  fs::create_directories(base.path() + "/src/sub");
  Write(base.path() + "/src/sub/a.txt", "a");
  ASSERT_EQ(Shell("cd " + base.path() + "/src && bsdtar -czf " + base.file("clean.tgz") + " sub"), 0);
  std::string before = fs::current_path();
  EXPECT_TRUE(ExtractArchive(hstring().copyc(base.file("clean.tgz").c_str()), hstring().copyc(dest.c_str())));
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_EQ(ReadWholeFile(dest + "/sub/a.txt"), "a");
  // A cut archive stops with false.
  std::string whole = ReadWholeFile(base.file("clean.tgz"));
  Write(base.file("cut.tgz"), whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(ExtractArchive(hstring().copyc(base.file("cut.tgz").c_str()), hstring().copyc(dest.c_str())));
  EXPECT_FALSE(ExtractArchive(hstring().copyc(base.file("none.tgz").c_str()), hstring().copyc(dest.c_str())));
}

namespace {
std::vector<QslArg> seen;
bool Answer(const std::vector<QslArg>& args) {
  seen = args;
  return args.size() > 3 && args[3].text.eqc("good-bucket");
}
}  // namespace

TEST(Tools, ObjectStorageDispatch) {
  m4cmdline saved = ggp->cmd;
  LogCapture log;
  for (int i = 0; i < 6; i++) ggp->cmd.s3Args[i] = hstring().copyc((NumberedText("v", i)).c_str());
  ggp->cmd.s3Args[3].copyc("good-bucket");
  EXPECT_FALSE(RunObjectStorageTool(kS3Upload));
  EXPECT_EQ(log.count("Error: Qsl routine UploadFileToS3Bucket not found"), 1);
  QslRegisterRoutine("UploadFileToS3Bucket", Answer);
  QslRegisterRoutine("GetFolderFromS3", Answer);
  EXPECT_TRUE(RunObjectStorageTool(kS3Upload));
  ASSERT_EQ(seen.size(), 8u);  // six arguments and two empty strings
  EXPECT_TRUE(seen[1].text.eqc("v1"));
  EXPECT_TRUE(seen[7].text.empty());
  ggp->cmd.s3Args[3].copyc("bad-bucket");
  EXPECT_FALSE(RunObjectStorageTool(kS3Upload));
  EXPECT_EQ(log.count("File transfer failed"), 1);
  // The prefix of a folder fetch may be empty, its destination not.
  ggp->cmd.s3Args[3].copyc("good-bucket");
  ggp->cmd.s3Args[4] = hstring();
  EXPECT_TRUE(RunObjectStorageTool(kS3GetFolder));
  ggp->cmd.s3Args[5] = hstring();
  EXPECT_FALSE(RunObjectStorageTool(kS3GetFolder));
  EXPECT_EQ(log.count("Usage: --get-folder-from-s3 <Access Key ID>"), 1);
  QslRegisterRoutine("UploadFileToS3Bucket", nullptr);
  QslRegisterRoutine("GetFolderFromS3", nullptr);
  EXPECT_TRUE(RunObjectStorageTool(kS3GetMail));  // ends well even without its routine
  EXPECT_EQ(log.count("Error: Qsl routine GetMailFromS3 not found"), 1);
  ggp->cmd = saved;
}

// Each of the seven tools keeps its lines: the usage line when a required
// value is empty (the optional fifth value of two of them may be), the
// "not found" line without its routine, the failure line when the routine
// answers false, none when it answers true.
TEST(Tools, EachObjectStorageToolKeepsItsUsageFailureAndNotFoundLines) {
  const struct {
    int tool;
    const char* routine;
    int required;      // values it checks; the last one left empty for the usage line
    int optional;      // a value that may be empty, -1 none
    const char* usage;
    const char* failure;
  } tools[] = {
      {kS3Upload, "UploadFileToS3Bucket", 6, -1,
       "Usage: --upload-file-to-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket> <Source Path> <Destination "
       "Filename>",
       "File transfer failed"},
      {kS3List, "ListFilesInS3Bucket", 4, -1, "Usage: --list-files-in-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket>",
       "Listing files failed"},
      {kS3ListUploads, "ListUploadsInS3Bucket", 4, 4,
       "Usage: --list-uploads-in-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket>", "Listing uploads failed"},
      {kS3ListParts, "ListPartsOfUploadInS3Bucket", 6, -1,
       "Usage: --list-parts-of-upload-in-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket> <S3 key/filename> "
       "<upload id>",
       "Listing upload parts failed"},
      {kS3DeleteUpload, "DeleteUploadInS3Bucket", 6, -1,
       "Usage: --delete-upload-in-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket> <S3 key/filename> <upload id>",
       "Deleting upload failed"},
      {kS3GetFolder, "GetFolderFromS3", 6, 4,
       "Usage: --get-folder-from-s3 <Access Key ID> <Access Key> <Region> <S3 Bucket> <Prefix> <Destination>",
       "Get folder failed"},
  };
  m4cmdline saved = ggp->cmd;
  auto fill = [](int empty) {
    for (int i = 0; i < 7; i++) ggp->cmd.s3Args[i] = hstring().copyc((NumberedText("v", i)).c_str());
    ggp->cmd.s3Args[3].copyc("good-bucket");
    if (empty >= 0) ggp->cmd.s3Args[empty] = hstring();
  };
  for (const auto& t : tools) {
    LogCapture log;
    fill(t.required - 1);
    EXPECT_FALSE(RunObjectStorageTool(t.tool)) << t.routine;
    EXPECT_EQ(log.count(t.usage), 1) << t.routine;
    EXPECT_EQ(log.count("not found"), 0) << t.routine << ": the routine is not asked without its values";
    fill(t.optional);
    EXPECT_FALSE(RunObjectStorageTool(t.tool)) << t.routine;
    EXPECT_EQ(log.count(std::string("Error: Qsl routine ") + t.routine + " not found"), 1) << t.routine;
    QslRegisterRoutine(t.routine, Answer);
    EXPECT_TRUE(RunObjectStorageTool(t.tool)) << t.routine << " with its optional value empty";
    ggp->cmd.s3Args[3].copyc("bad-bucket");
    EXPECT_FALSE(RunObjectStorageTool(t.tool)) << t.routine;
    EXPECT_EQ(log.count(t.failure), 1) << t.routine;
    EXPECT_EQ(log.count("Usage:"), 1) << t.routine << ": only the first run lacked a value";
    QslRegisterRoutine(t.routine, nullptr);
  }
  // The mail test takes no values and ends well with or without its routine.
  LogCapture log;
  EXPECT_TRUE(RunObjectStorageTool(kS3GetMail));
  EXPECT_EQ(log.count("Error: Qsl routine GetMailFromS3 not found"), 1);
  QslRegisterRoutine("GetMailFromS3", Answer);
  EXPECT_TRUE(RunObjectStorageTool(kS3GetMail));
  EXPECT_EQ(log.count("not found"), 1);
  QslRegisterRoutine("GetMailFromS3", nullptr);
  ggp->cmd = saved;
}

TEST(Tools, ObjectStorageFromTheCommandLineKeepsTheKeySecret) {
  TempFolder data;
  setenv("TARNO_S3_KEY", "key-from-env-77", 1);
  RunResult run = RunTarno(data.path(), {"--workdir", data.path(), "--list-files-in-s3", "id", "-", "eu", "bucket"});
  unsetenv("TARNO_S3_KEY");
  EXPECT_NE(run.status, 0);
  std::string logText = ReadWholeFile(data.file("tarno.log"));
  EXPECT_NE(logText.find("Error: Qsl routine ListFilesInS3Bucket not found"), std::string::npos);
  EXPECT_EQ(logText.find("key-from-env-77"), std::string::npos);
  RunResult usage = RunTarno(data.path(), {"--workdir", data.path(), "--list-files-in-s3", "id", "-", "eu", "bucket"});
  EXPECT_NE(usage.status, 0);
  EXPECT_NE(ReadWholeFile(data.file("tarno.log")).find("Usage: --list-files-in-s3"), std::string::npos);
}

// A tool run calls the routine of the installation's own sources (the
// customised data definition registers them); it writes no main object
// and opens no database. The routine's answer is the run's.
TEST(Tools, AnObjectStorageRunCallsTheInstallationsRoutineWithoutWritingItsObject) {
  TempFolder data;
  WriteInstallationScript(data,
        "GLOBAL FUNCTION BOOLEAN ListFilesInS3Bucket(STRING keyId, STRING key, STRING region, STRING bucket) BEGIN\n"
        "  ListFilesInS3Bucket = false;\n"
        "  IF keyId = \"id\" AND key = \"key-from-env-77\" AND bucket = \"good\" BEGIN\n"
        "    ListFilesInS3Bucket = true;\n"
        "  END;\n"
        "END;\n");
  setenv("TARNO_S3_KEY", "key-from-env-77", 1);
  RunResult good = RunTarno(data.path(), {"--workdir", data.path(), "--list-files-in-s3", "id", "-", "eu", "good"});
  RunResult bad = RunTarno(data.path(), {"--workdir", data.path(), "--list-files-in-s3", "id", "-", "eu", "bad"});
  unsetenv("TARNO_S3_KEY");
  const std::string log = ReadWholeFile(data.file("tarno.log"));
  EXPECT_EQ(good.status, 0) << log;
  EXPECT_EQ(log.find("not found"), std::string::npos) << log;
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(log.find("Listing files failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("key-from-env-77"), std::string::npos);
  // No main object, no database: the folder's files are the log and the
  // runs' captured output.
  for (const auto& entry : fs::directory_iterator(data.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file()) {
      EXPECT_TRUE(name == "tarno.log" || name == ".stdout" || name == ".stderr") << name << " was written";
    }
  }
}

// The upload tool against a real S3 server (moto's, on 127.0.0.1): the
// installation's "UploadFileToS3Bucket" puts the file through the HTTP
// client built-ins, boto3 reads the object back byte for byte. The access
// key comes from the environment, never from the command line or the log.
const char kS3Client[] = R"(import sys, boto3
port, command, bucket = sys.argv[1], sys.argv[2], sys.argv[3]
s3 = boto3.client('s3', endpoint_url='http://127.0.0.1:' + port, aws_access_key_id='AKIDTARNO',
                  aws_secret_access_key='s3-secret-41', region_name='us-east-1')
if command == 'make':
    s3.create_bucket(Bucket=bucket)
else:
    with open(sys.argv[5], 'wb') as out:
        out.write(s3.get_object(Bucket=bucket, Key=sys.argv[4])['Body'].read())
)";

TEST(Tools, UploadFileToS3PutsTheFileIntoARealBucket) {
  // moto and boto3 come from Python's own package index, which the
  // installation does not reach: a machine without them skips the run.
  if (Shell("python3 -c 'import moto, boto3' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "moto (Python, with boto3) is not installed";
  TempFolder data;
  const int port = nettest::free_port();
  tlstest::Child moto({"python3", "-m", "moto.server", "-H", "127.0.0.1", "-p", std::to_string(port)},
                      data.file("moto.out"));
  int probe = -1;
  for (int waited = 0; waited < 30000 && probe < 0 && moto.Wait(0) == -2; waited += 20) {
    probe = nettest::connect_to(port);
    if (probe < 0) usleep(20000);
  }
  ASSERT_GE(probe, 0) << ReadWholeFile(data.file("moto.out"));
  close(probe);
  Write(data.file("s3.py"), kS3Client);
  const std::string client = "python3 " + data.file("s3.py") + " " + std::to_string(port) + " ";
  ASSERT_EQ(Shell(client + "make backups"), 0) << ReadWholeFile(data.file("moto.out"));

  WriteInstallationScript(data,
        "GLOBAL FUNCTION BOOLEAN UploadFileToS3Bucket(STRING keyId, STRING key, STRING region, STRING bucket,\n"
        "    STRING source, STRING target, STRING a, STRING b) BEGIN\n"
        "  AREA body, reply;\n"
        "  UploadFileToS3Bucket = false;\n"
        "  LoadFileToArea(source, 0, 2000000000, body);\n"
        "  IF SendWebRequest(\"127.0.0.1\", " + std::to_string(port) + ", 0, false, \"PUT\", \"/\" & bucket & \"/\" & target,\n"
        "      \"application/octet-stream\", \"\", false, body, reply, 30) BEGIN\n"
        "    UploadFileToS3Bucket = true;\n"
        "  END;\n"
        "END;\n");
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char((i * 2654435761u) >> 13);
  Write(data.file("TB1.TXT"), bytes);

  setenv("TARNO_S3_KEY", "s3-secret-41", 1);
  RunResult run = RunTarno(data.path(), {"--workdir", data.path(), "--upload-file-to-s3", "AKIDTARNO", "-",
                                         "us-east-1", "backups", data.file("TB1.TXT"), "daily/TB1.TXT"});
  unsetenv("TARNO_S3_KEY");
  const std::string log = ReadWholeFile(data.file("tarno.log"));
  EXPECT_EQ(run.status, 0) << log;
  EXPECT_EQ(log.find("File transfer failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3-secret-41"), std::string::npos);
  ASSERT_EQ(Shell(client + "get backups daily/TB1.TXT " + data.file("back.bin")), 0)
      << ReadWholeFile(data.file("moto.out"));
  EXPECT_EQ(ReadWholeFile(data.file("back.bin")), bytes);

  // A key the bucket does not have: the routine's false is the tool's
  // failure line and a failed run.
  RunResult missing = RunTarno(data.path(), {"--workdir", data.path(), "--upload-file-to-s3", "AKIDTARNO", "k",
                                             "us-east-1", "no-such-bucket", data.file("TB1.TXT"), "TB1.TXT"});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(ReadWholeFile(data.file("tarno.log")).find("File transfer failed"), std::string::npos);
}
