// The outgoing-request members called from QSL against a recording HTTP
// server on 127.0.0.1, plain and TLS (a CA and certificates made by the
// test): one row per member, synchronous ones checked in the routine,
// queued ones through the reply routine the main thread calls. A coverage
// check fails on a body without a row.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "amain/compiler/compfixture.h"
#include "amain/mail/httpfixture.h"
#include "amain/net/netfixture.h"
#include "testenv.h"
#include "testtext.h"
// After testenv.h, whose TempFolder it uses.
#include "amain/net/tlsfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "builtins/b4bodies.h"
#include "compiler/q4callin.h"
#include "files/f4archive.h"
#include "files/f4file.h"
#include "mail/n4httpdl.h"
#include "mail/n4localize.h"
#include "server/s4transfer_vi.h"
#include "impex/i4filetransfer.h"
#include "client/m4outstanding.h"
#include "mail/n4webscript.h"
#include "net/s4tls.h"
#include "qobasm.h"
#include "rowcheck.h"
#include "vm/m4routines.h"

namespace {

const tlstest::Certificates& net_certs() {
  static auto* made = new tlstest::Certificates();
  return *made;
}

// A ".qa" package: "hello.txt" and an entry named "../escape.txt" that
// must land inside the target folder all the same.
const std::string& PackageBytes() {
  static const std::string* bytes = [] {
    const std::string source = net_certs().file("hello.src");
    WriteFile(source, "hi there");
    m4area* area = NewM4Area();
    ArchiveOutput out = M4BeginArchiveToArea(area);
    M4AddArchiveFile(out, "hello.txt", source.c_str());
    M4AddArchiveFile(out, "../escape.txt", source.c_str());
    M4EndArchive(out);
    hstring stored;
    M4AreaToHStr(area, stored);
    FreeM4Area(area);
    return new std::string(stored.data(), stored.length());
  }();
  return *bytes;
}

// A localisation package: its files in "newver".
const std::string& LocalizationBytes() {
  static const std::string* bytes = [] {
    const std::string source = net_certs().file("lang.src");
    WriteFile(source, "german texts");
    m4area* area = NewM4Area();
    ArchiveOutput out = M4BeginArchiveToArea(area);
    hstring folder;
    folder.copyc("newver");
    M4BeginArchiveDir(out, folder);
    M4AddArchiveFile(out, "xxDEU.qob", source.c_str());
    M4EndArchiveDir(out);
    M4EndArchive(out);
    hstring stored;
    M4AreaToHStr(area, stored);
    FreeM4Area(area);
    return new std::string(stored.data(), stored.length());
  }();
  return *bytes;
}

const std::string& LocalizationDigest() {
  static const std::string* hex = [] {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(LocalizationBytes().data(), LocalizationBytes().size(), digest, &n, EVP_sha256(), nullptr);
    return new std::string(Sha256Hex(digest));
  }();
  return *hex;
}

// The echo server's answer: the request head, "|" and the body; the
// client certificate's subject in "X-Client"; "/close" ends the
// connection after the answer.
std::string EchoAll(const httptest::Seen& s) {
  // Central-service calls: the posted bytes come back after the marker.
  if (s.head.compare(0, 13, "POST /ZmsEcho") == 0) return httptest::Reply(200, "ZMSANSWER" + s.body);
  if (s.head.compare(0, 12, "GET /pkg.qa ") == 0) return httptest::Reply(200, PackageBytes());
  if (s.head.compare(0, 13, "GET /missing ") == 0) return httptest::Reply(404, "");
  if (s.head.compare(0, 35, "GET /downloads/cloud_localizations/") == 0) {
    // Beside each package its SHA-256; the "Tampered" product's does not match.
    if (s.head.find(".qa.sha256 ") != std::string::npos)
      return httptest::Reply(200, s.head.find("/Tampered.") != std::string::npos ? std::string(64, '0') + "\n"
                                                                               : LocalizationDigest() + "  x.qa\n");
    return s.head.find("/Missing.") != std::string::npos ? httptest::Reply(404, "")
                                                         : httptest::Reply(200, LocalizationBytes());
  }
  std::string extra = "X-Client: " + s.clientCert + "\r\n";
  if (s.head.find(" /close ") != std::string::npos) extra += "Connection: close\r\n";
  return httptest::Reply(200, s.head + "|" + s.body, extra);
}

class NetWebTest : public dbfixture::DbTest {
 protected:
  static void SetUpTestSuite() {
    nettest::start_layer();
    SetTlsTrustFile(net_certs().ca_pem.c_str());
    ggp->sw.noTlsVerify = 0;
    const std::string key = net_certs().file("enc.key");
    std::system(("openssl pkey -in " + net_certs().good.key + " -aes256 -passout pass:pw -out " + key).c_str());
    (void)PackageBytes();  // made here: the server threads cannot allocate areas
    (void)LocalizationBytes();
    (void)LocalizationDigest();
    plain_ = new httptest::HttpServer(EchoAll, nullptr, "", true);
    tls_ = new httptest::HttpServer(EchoAll, &net_certs().good, net_certs().ca_pem);
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
    plain_ = tls_ = nullptr;
  }
  void SetUp() override {
    DbTest::SetUp();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    comp = SetUpCompiler();
  }
  void TearDown() override {
    for (const std::string& p : loaded_) UnmapQob(p.c_str());
    loaded_.clear();
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    DropClientCredentials(exec);
    DbTest::TearDown();
  }

  // Replaces {P} (plain port), {S} (TLS port), {D} (the folder), {C} the
  // client certificate, {K} its key, {E} the encrypted key.
  std::string Fill(std::string text) const {
    auto put = [&](const std::string& what, const std::string& with) {
      for (size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
    };
    put("{P}", std::to_string(plain_->port()));
    put("{S}", std::to_string(tls_->port()));
    put("{D}", dir_.file("x").substr(0, dir_.file("x").size() - 2));
    put("{C}", net_certs().good.cert);
    put("{K}", net_certs().good.key);
    put("{E}", net_certs().file("enc.key"));
    return text;
  }

  // Compiles routines (the prelude) and the body as the procedure T<n>
  // with the variables below, and runs it: "" when it ran, else why not.
  std::string Run(const std::string& body, const std::string& prelude = "") {
    static int counter = 0;
    const std::string name = "N" + std::to_string(++counter);
    const std::string text = Fill(prelude + "GLOBAL PROCEDURE " + name +
                                  "() BEGIN\n  LONGINT n; STRING 255 s, s2; BOOLEAN b; DATE dt; AREA ar, ar2, ar3; RECORD ORVc r; UUID ud;\n" +
                                  body + "\nEND;\n");
    std::vector<unsigned char> code;
    std::string error = CompileUnitText(exec, comp, text, &code);
    if (!error.empty()) return error;
    const std::string path = dir_.file("n" + std::to_string(counter) + ".qob");
    WriteBytes(path, QobFileBytes({{"qsl/net.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    if (!MakeQob(path.c_str(), 0, exec)) return "not loaded";
    loaded_.push_back(path);
    if (!CallQsl(name.c_str())) return "not run";
    return "";
  }

  // Treats main-thread events until the log holds text or ms passed.
  static void PumpUntil(const LogCapture& log, const std::string& text, int ms) {
    int64_t end = nettest::now_ms() + ms;
    while (log.count(text) == 0 && nettest::now_ms() < end) {
      while (m4msghdr* m = DequeueMessage()) nettest::treat(m);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  glExecType* exec = nullptr;
  glCompType* comp = nullptr;
  static httptest::HttpServer* plain_;
  static httptest::HttpServer* tls_;

 private:
  TempFolder dir_;
  std::vector<std::string> loaded_;
};

httptest::HttpServer* NetWebTest::plain_ = nullptr;
httptest::HttpServer* NetWebTest::tls_ = nullptr;

// A row: the member, the routines before the procedure (reply routines),
// and the body, which logs "row passed" once (directly, or through its
// reply routine) when the member did its work.
struct WebNetRow {
  int family;
  int index;
  const char* prelude;
  const char* body;
};

#define POST_HI "ADDTEXTTOAREA(\"hi\", ar);"
// Reply routines: a body that holds text, with no failure.
#define ON_REPLY(text)                                                              \
  "GLOBAL PROCEDURE OnReply(AREA r, AREA h, BOOLEAN failed) BEGIN\n"                       \
  "  IF failed = false AND FINDSTRINGINAREA(\"" text "\", r) >= 0 THEN BEGIN\n"     \
  "    LogText(0, \"row passed\"); END; END;\n"

const WebNetRow kNetRows[] = {
    {0x84, 182,
     "GLOBAL PROCEDURE OnZms(AREA r, AREA h, BOOLEAN failed) BEGIN\n"
     "  IF failed = false AND GETAREALENGTH(r) = 3 AND GETSTRINGFROMAREA(r, 0, 3) = \"abc\" THEN BEGIN\n"
     "    LogText(0, \"row passed\"); END; END;\n",
     "ADDTEXTTOAREA(\"abc\", ar); n = ZMSAREASEND(\"127.0.0.1\", {P}, \"ZmsEcho\", \"\", 5, false, ar, ar2);"
     " IF n = 3 AND GETSTRINGFROMAREA(ar2, 0, 3) = \"abc\""
     " AND ZMSAREASEND(\"127.0.0.1\", {P}, \"ZmsEcho\", \"\", 5, true, ar, ar3) = 3"
     " AND GETSTRINGFROMAREA(ar3, 0, 3) = \"abc\""
     " AND ZMSAREASEND(\"127.0.0.1\", {P}, \"Other\", \"\", 5, false, ar, ar3) = -1 AND GETAREALENGTH(ar3) = 3"
     " THEN BEGIN IF ZMSAREASEND(\"127.0.0.1\", {P}, \"ZmsEcho\", \"OnZms\", 5, false, ar, ar3) = {P} THEN BEGIN"
     " END; END;"},
    {0x84, 199, "",
     POST_HI "IF SendWebRequest(\"127.0.0.1\", 1, {P}, false, \"POST\", \"/a\", \"text/plain\", \"\", false, ar, ar2, 5)"
             " AND FINDSTRINGINAREA(\"POST /a HTTP/1.1\", ar2) >= 0 AND FINDSTRINGINAREA(\"|hi\", ar2) >= 0"
             " AND SendWebRequest(\"127.0.0.1\", 0, {P}, false, \"GET\", \"/a\", \"\", \"\", false, ar, ar2, 5)"
             " AND SendWebRequest(\"127.0.0.1\", 70000, 0, false, \"GET\", \"/a\", \"\", \"\", false, ar, ar2, 5) = false" OK},
    {0x84, 200, ON_REPLY("GET /async HTTP/1.1"),
     "SendAsyncWebRequest(\"127.0.0.1\", 1, {P}, false, \"GET\", \"/async\", \"\", \"\", ar, \"OnReply\", 5);"},
    {0x84, 241, "",
     "ADDTEXTTOAREA(\"X-Own: 1\", ar); ADDBYTETOAREA(13, ar); ADDBYTETOAREA(10, ar); ADDBYTETOAREA(13, ar);"
     " ADDBYTETOAREA(10, ar); ADDTEXTTOAREA(\"abc\", ar);"
     " IF SendRawWebRequest(\"127.0.0.1\", {P}, false, \"PUT\", \"/r\", \"\", \"\", false, ar, ar2, 5)"
     " AND GETSTRINGFROMAREA(ar2, 0, 8) = \"HTTP/1.1\" AND FINDSTRINGINAREA(\"X-Own: 1\", ar2) >= 0"
     " AND FINDSTRINGINAREA(\"Content-Length: 3\", ar2) >= 0" OK},
    {0x85, 73, "", "IF DOWNLOADFILE(\"../outside.txt\", \"{D}/dl/got.txt\", true) = false" OK},
    {0x85, 105, "", "IF HASCONNECTIONTOHOST(\"nowhere.invalid\")" OK},
    {0x85, 163, "", "s = \"kept\"; IF GeoLocationForIP(\"127.0.0.1\", s) = false AND s = \"kept\"" OK},
    {0x85, 217, "", "HANDLEEVENTS; LogText(0, \"row passed\");"},
    {0x85, 218, ON_REPLY("X-Raw: 1"),
     "ADDTEXTTOAREA(\"X-Raw: 1\", ar); ADDBYTETOAREA(13, ar); ADDBYTETOAREA(10, ar); ADDBYTETOAREA(13, ar);"
     " ADDBYTETOAREA(10, ar); SendAsyncRawWebRequest(\"127.0.0.1\", {P}, false, \"POST\", \"/raw\", \"\", \"\", ar,"
     " \"OnReply\", 5);"},
    {0x85, 242, "",
     "SETSSLCLIENTCERTIFICATE(\"{C}\"); SETSSLCLIENTPIVATEKEY(\"{K}\");"
     " IF SendWebRequest3(\"localhost\", {S}, 0, true, \"GET\", \"/c\", \"\", \"\", false, ar, ar2, ar3, 5)"
     " AND FINDSTRINGINAREA(\"X-Client: /CN=localhost\", ar3) >= 0"
     " AND SendWebRequest3(\"localhost\", {S}, 0, true, \"GET\", \"/c\", \"\", \"\", false, ar, ar2, ar3, 5)"
     " AND FINDSTRINGINAREA(\"X-Client: /CN=localhost\", ar3) < 0" OK},
    {0x85, 243, "",
     "SETSSLCLIENTPIVATEKEY(\"{K}\"); SETSSLCLIENTCERTIFICATE(\"{C}\");"
     " IF SendWebRequest3(\"localhost\", {S}, 0, true, \"GET\", \"/c\", \"\", \"\", false, ar, ar2, ar3, 5)"
     " AND FINDSTRINGINAREA(\"X-Client: /CN=localhost\", ar3) >= 0" OK},
    {0x85, 246, "",
     "SETWEBHEADERS(\"X-Row: 7\");"
     " IF SendWebRequest(\"127.0.0.1\", {P}, 0, false, \"GET\", \"/h\", \"\", \"\", false, ar, ar2, 5)"
     " AND FINDSTRINGINAREA(\"X-Row: 7\", ar2) >= 0"
     " AND SendWebRequest(\"127.0.0.1\", {P}, 0, false, \"GET\", \"/h\", \"\", \"\", false, ar, ar2, 5)"
     " AND FINDSTRINGINAREA(\"X-Row: 7\", ar2) < 0" OK},
    {0x86, 116,
     "GLOBAL PROCEDURE OnFile(BOOLEAN ok, LONGINT status, BOOLEAN timedout, STRING p) BEGIN\n"
     "  IF ok AND status = 200 AND timedout = false AND FILESIZE(p) > 10 THEN BEGIN\n"
     "    LogText(0, \"row passed\"); END; END;\n",
     "HttpAsyncDownload(\"127.0.0.1\", {P}, false, \"/file\", 5, \"{D}/got.txt\", \"OnFile\");"},
    {0x86, 117,
     "GLOBAL PROCEDURE OnPkg(BOOLEAN ok, LONGINT status, BOOLEAN timedout, STRING p) BEGIN\n"
     "  IF ok AND status = 200 AND timedout = false AND FILESIZE(p & \"/hello.txt\") = 8 THEN BEGIN\n"
     "    LogText(0, \"row passed\"); END; END;\n",
     "HttpAsyncDownloadQA(\"127.0.0.1\", {P}, \"/pkg.qa\", 5, \"{D}/pkg/new\", \"OnPkg\");"},
    {0x86, 143, ON_REPLY("HTTP/1.1 200"),
     "ADDTEXTTOAREA(\"GET /close HTTP/1.1\", ar); ADDBYTETOAREA(13, ar); ADDBYTETOAREA(10, ar);"
     " ADDBYTETOAREA(13, ar); ADDBYTETOAREA(10, ar);"
     " SendAsyncTCPRequest(\"127.0.0.1\", 1, {P}, false, ar, 0, \"OnBinary\", 5);"},
    {0x86, 198, "",
     "IF DownloadLocalizationForQOB(\"{D}/notes.txt\", \"\", 1) = false"
     " AND DownloadLocalizationForQOB(\"{D}/s.qob\", \"\", 1)" OK},
    {0x86, 212, "", "n = AllocateFileTransferSession(ud, \"Pfx\"); IF n = 1 AND BLANKUUID(ud) = false" OK},
    {0x86, 213, "", "SendFileToServer(\"{D}/none\", \"r\", ud, \"127.0.0.1\", 0, \"\", \"\"); LogText(0, \"row passed\");"},
    {0x86, 217, "",
     "GetWebSiteData(r, 0, \"http://127.0.0.1:{P}/site\", \"\", \"\"); LogText(0, \"row passed\");"},
    {0x86, 232, "", "s = \"kept\"; IF GeoLocationNameForIp(\"127.0.0.1\", s) = false AND s = \"kept\"" OK},
    {0x86, 235, "", "RemoveFileTransferSession(\"none\"); LogText(0, \"row passed\");"},
    {0x86, 236, "",
     "SETSSLCLIENTCERTIFICATE(\"{C}\"); SETSSLCLIENTPIVATEKEY(\"{E}\"); SetSSLClientPrivateKeyPassword(\"pw\");"
     " IF SendWebRequest3(\"localhost\", {S}, 0, true, \"GET\", \"/c\", \"\", \"\", false, ar, ar2, ar3, 5)"
     " AND FINDSTRINGINAREA(\"X-Client: /CN=localhost\", ar3) >= 0" OK},
    {0x88, 15, "",
     "IF SendWebRequest2(\"localhost\", {S}, 80, true, \"GET\", \"/t\", \"\", \"\", false, ar, ar2, 5, 3)"
     " AND FINDSTRINGINAREA(\"GET /t HTTP/1.1\", ar2) >= 0"
     " AND SendWebRequest2(\"127.0.0.1\", {S}, 0, true, \"GET\", \"/t\", \"\", \"\", false, ar, ar2, 5, 0)" OK},
    {0x88, 38, "", "GetFileFromServer(\"r\", \"{D}/got\", ud, \"127.0.0.1\", 70000, \"\", \"\"); LogText(0, \"row passed\");"},
    {0x88, 28, "",
     "ADDTEXTTOAREA(\"GET /close HTTP/1.1\", ar); ADDBYTETOAREA(13, ar); ADDBYTETOAREA(10, ar);"
     " ADDBYTETOAREA(13, ar); ADDBYTETOAREA(10, ar);"
     " IF SendTCPRequest(\"127.0.0.1\", 1, {P}, false, \"\", \"\", \"\", \"\", false, ar, ar2, 5, 0)"
     " AND GETSTRINGFROMAREA(ar2, 0, 12) = \"HTTP/1.1 200\"" OK},
    {0x88, 82, "",
     "ADDTEXTTOAREA(\"old\", ar3);"
     " IF SendWebRequest3(\"127.0.0.1\", {P}, 0, false, \"DELETE\", \"/d\", \"\", \"urn:a\", false, ar, ar2, ar3, 5)"
     " AND FINDSTRINGINAREA(\"SOAPAction: \", ar2) >= 0 AND FINDSTRINGINAREA(\"X-Client: \", ar3) >= 0"
     " AND FINDSTRINGINAREA(\"old\", ar3) < 0" OK},
    {0x88, 136, "",
     "b = GetCertificateDetails(\"localhost\", {S}, s, s2, dt); ADDTEXTTOAREA(s, ar); ADDTEXTTOAREA(s2, ar2);"
     " IF b AND FINDSTRINGINAREA(\"localhost\", ar) >= 0"
     " AND FINDSTRINGINAREA(\"Tarno Test CA\", ar2) >= 0 AND GETYEAR(dt) >= 2026"
     " AND GetCertificateDetails(\"localhost\", 0, s, s2, dt) = false" OK},
    {0x88, 183, "", "IF FindCloudNodeForPartner(32000) = false" OK},
    {0x88, 184, "", "IF CreateLCSAtExistingNode(32000, 1, 2, 3, \"a\", \"b\", \"c\", \"d\", \"e\", 1, 2) = false" OK},
};

class NetWebRows : public NetWebTest, public ::testing::WithParamInterface<WebNetRow> {};

TEST_P(NetWebRows, RunsFromQsl) {
  const WebNetRow& row = GetParam();
  std::string prelude = row.prelude;
  // The binary reply routine has no header area.
  if (row.family == 0x86 && row.index == 143)
    prelude = "GLOBAL PROCEDURE OnBinary(AREA r, BOOLEAN failed) BEGIN\n"
              "  IF failed = false AND FINDSTRINGINAREA(\"HTTP/1.1 200\", r) >= 0 THEN BEGIN\n"
              "    LogText(0, \"row passed\"); END; END;\n";
  LogCapture log;
  ASSERT_EQ(Run(row.body, prelude), "") << row.body;
  if (!prelude.empty()) PumpUntil(log, "row passed", 10000);
  ExpectRowPassed(log, row.family, row.index, Fill(row.body));
}

INSTANTIATE_TEST_SUITE_P(NetWeb, NetWebRows, ::testing::ValuesIn(kNetRows), BuiltinRowName<WebNetRow>);

// A line break in a member's text never reaches the server.
TEST_F(NetWebTest, LineBreaksInMemberTextsAreRefused) {
  LogCapture log;
  const size_t before = plain_->seen().size();
  ASSERT_EQ(Run("ADDTEXTTOAREA(\"X-A: 1\", ar3); ADDBYTETOAREA(13, ar3); ADDBYTETOAREA(10, ar3);"
                " ADDBYTETOAREA(13, ar3); ADDBYTETOAREA(10, ar3); ADDTEXTTOAREA(\"GET /x HTTP/1.1\", ar3);"
                " s = GETSTRINGFROMAREA(ar3, 0, GETAREALENGTH(ar3)); SETWEBHEADERS(s);"
                " s2 = GETSTRINGFROMAREA(ar3, 0, 8);"
                " IF SendWebRequest(s2, {P}, 0, false, \"GET\", \"/a\", \"\", \"\", false, ar, ar2, 5) = false"
                " AND SendWebRequest(\"127.0.0.1\", {P}, 0, false, \"GET\", s2, \"\", \"\", false, ar, ar2, 5) = false"
                " AND SendWebRequest(\"127.0.0.1\", {P}, 0, false, \"GET\", \"/ok\", \"\", \"\", false, ar, ar2, 5)" OK),
            "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  // Only the clean request arrived, without the refused header lines.
  auto seen = plain_->seen();
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_EQ(seen.back().head.find("X-A"), std::string::npos);
  EXPECT_EQ(seen.back().head.find("/x"), std::string::npos);
}

// A package entry whose name climbs out of the folder is written inside
// it; a missing package reports its status and makes no folder.
TEST_F(NetWebTest, PackageStaysInItsFolderAndAMissingOneFails) {
  LogCapture log;
  const std::string prelude =
      "GLOBAL PROCEDURE OnPkgDone(BOOLEAN ok, LONGINT status, BOOLEAN timedout, STRING p) BEGIN\n"
      "  IF ok AND status = 200 THEN BEGIN LogText(0, \"package ok 200\"); END;\n"
      "  IF ok = false AND status = 404 THEN BEGIN LogText(0, \"package failed 404\"); END; END;\n";
  ASSERT_EQ(Run("HttpAsyncDownloadQA(\"127.0.0.1\", {P}, \"/pkg.qa\", 5, \"{D}/pkg/new\", \"OnPkgDone\");", prelude), "");
  PumpUntil(log, "package ok 200", 10000);
  const std::string folder = Fill("{D}");
  EXPECT_EQ(ReadWholeFile(folder + "/pkg/new/escape.txt"), "hi there") << log.text();
  EXPECT_FALSE(std::filesystem::exists(folder + "/pkg/escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/escape.txt"));

  ASSERT_EQ(Run("HttpAsyncDownloadQA(\"127.0.0.1\", {P}, \"/missing\", 5, \"{D}/none\", \"OnPkgDone\");", prelude), "");
  PumpUntil(log, "package failed 404", 10000);
  EXPECT_EQ(log.count("package failed 404"), 1) << log.text();
  EXPECT_EQ(log.count("does not exist"), 1) << log.text();
  EXPECT_FALSE(std::filesystem::exists(folder + "/none"));
}

// A localisation package comes over verified HTTPS, is installed beside
// the file it was asked for and releases its lock; a second request while
// the first runs is refused; a missing package leaves the failure marker.
TEST_F(NetWebTest, LocalizationPackageIsInstalledBesideItsFile) {
  SetLocalizationServer("localhost", tls_->port());
  const std::string lang = Fill("{D}/lang");
  std::filesystem::create_directories(lang);
  LogCapture log;
  ASSERT_EQ(Run("IF DownloadLocalizationForQOB(\"{D}/lang/xxDEU.qob\", \"Tarno\", 85321027)"
                " THEN BEGIN LogText(0, \"asked\"); END;"
                " IF DownloadLocalizationForQOB(\"{D}/lang/xxDEU.qob\", \"Tarno\", 85321027) = false"
                " THEN BEGIN LogText(0, \"second refused\"); END;"),
            "");
  EXPECT_EQ(log.count("asked"), 1) << log.text();
  EXPECT_EQ(log.count("second refused"), 1) << log.text();
  PumpUntil(log, "Installed localization file", 10000);
  EXPECT_EQ(ReadWholeFile(lang + "/xxDEU.qob"), "german texts") << log.text();
  EXPECT_FALSE(std::filesystem::exists(lang + "/xxDEU.qob.downloading"));
  EXPECT_FALSE(std::filesystem::exists(lang + "/xxDEU.qob.failed"));
  bool asked_path = false;
  for (const httptest::Seen& seen : tls_->seen())
    asked_path |= seen.head.rfind("GET /downloads/cloud_localizations/Tarno.DEU.localizations.85321027.qa ", 0) == 0;
  EXPECT_TRUE(asked_path);

  ASSERT_EQ(Run("b = DownloadLocalizationForQOB(\"{D}/lang/xxFRA.qob\", \"Missing\", 1);"), "");
  PumpUntil(log, "couldn't be downloaded", 10000);
  EXPECT_TRUE(std::filesystem::exists(lang + "/xxFRA.qob.failed")) << log.text();
  EXPECT_FALSE(std::filesystem::exists(lang + "/xxFRA.qob.downloading"));

  // A package whose digest does not match the published one installs
  // nothing and leaves the failure marker, even beside an older file.
  WriteFile(lang + "/xxITA.qob", "old italian");
  ASSERT_EQ(Run("b = DownloadLocalizationForQOB(\"{D}/lang/xxITA.qob\", \"Tampered\", 1);"), "");
  PumpUntil(log, "Localization package refused", 10000);
  EXPECT_EQ(ReadWholeFile(lang + "/xxITA.qob"), "old italian") << log.text();
  EXPECT_TRUE(std::filesystem::exists(lang + "/xxITA.qob.failed")) << log.text();
  EXPECT_FALSE(std::filesystem::exists(lang + "/xxITA.qob.downloading"));

  // A lock left by a crash more than 10 minutes ago is removed; a fresh
  // one still refuses.
  WriteFile(lang + "/xxESP.qob.downloading", "");
  ASSERT_EQ(Run("IF DownloadLocalizationForQOB(\"{D}/lang/xxESP.qob\", \"Tarno\", 85321027) = false"
                " THEN BEGIN LogText(0, \"fresh lock refused\"); END;"), "");
  EXPECT_EQ(log.count("fresh lock refused"), 1) << log.text();
  std::filesystem::last_write_time(lang + "/xxESP.qob.downloading",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(11));
  ASSERT_EQ(Run("b = DownloadLocalizationForQOB(\"{D}/lang/xxESP.qob\", \"Tarno\", 85321027);"), "");
  EXPECT_EQ(log.count("Removed a stale localization lockfile"), 1) << log.text();
  PumpUntil(log, "xxESP.qob/newver/", 10000);
  EXPECT_EQ(log.count("xxESP.qob/newver/"), 1) << log.text();
  EXPECT_FALSE(std::filesystem::exists(lang + "/xxESP.qob.downloading"));
  SetLocalizationServer("", 443);
}

// A script ends a transfer session by its identifier text; with the
// table full a new one is refused and the identifier left blank.
TEST_F(NetWebTest, TransferSessionsEndByIdAndRunOut) {
  ExpireFileTransferSessions(INT64_MAX);
  std::string id;
  ASSERT_TRUE(AllocateFileTransferSession(&id, "X"));
  ASSERT_EQ(Run("RemoveFileTransferSession(\"" + id + "\");"), "");
  while (FileTransferSessionCount() < kMaxTransferSessions) ASSERT_TRUE(AllocateFileTransferSession(&id, "X"));
  LogCapture log;
  ASSERT_EQ(Run("ud = MAKEUUID; n = AllocateFileTransferSession(ud, \"P\"); IF n = 0 AND BLANKUUID(ud)" OK), "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  ExpireFileTransferSessions(INT64_MAX);
}

// A script sends a file into a transfer session of a server (the
// reception of this process) and fetches a server file in another; the
// sender's routines get the argument and true.
TEST_F(NetWebTest, ScriptsSendAndFetchFilesInTransferSessions) {
  servertest::WorkInFreshFolder folder;
  ASSERT_TRUE(folder.ok());
  mkdir("tmp", 0755);
  SetServesClients(true);
  nettest::Listener listener(s_client);
  ASSERT_TRUE(listener.ok());
  UseSocketTransport();
  SetRequestTimeoutMs(120000);
  const std::string sent(10000, 'u'), served(7000, 's');
  { std::ofstream(Fill("{D}/out.bin"), std::ios::binary) << sent; }
  { std::ofstream("served.txt", std::ios::binary) << served; }
  LogCapture log;
  const std::string prelude =
      "GLOBAL PROCEDURE OnSent(STRING name, STRING key, STRING arg, BOOLEAN ok) BEGIN\n"
      "  IF ok AND name = \"in.bin\" AND arg = \"first\" THEN BEGIN LogText(0, \"sent done\"); END; END;\n"
      "GLOBAL PROCEDURE OnFetched(STRING name, STRING key, STRING arg, BOOLEAN ok) BEGIN\n"
      "  IF ok AND arg = \"second\" THEN BEGIN LogText(0, \"fetched done\"); END; END;\n";
  const std::string port = std::to_string(listener.port());
  ASSERT_EQ(Run("n = AllocateFileTransferSession(ud, \"Srv\");"
                " SendFileToServer(\"{D}/out.bin\", \"in.bin\", ud, \"127.0.0.1\", " + port +
                    ", \"OnSent\", \"first\");"
                " n = AllocateFileTransferSession(ud, \"Other\");"
                " GetFileFromServer(\"served.txt\", \"{D}/back.txt\", ud, \"127.0.0.1\", " + port +
                    ", \"OnFetched\", \"second\");",
                prelude),
            "");
  PumpUntil(log, "sent done", 10000);
  PumpUntil(log, "fetched done", 10000);
  EXPECT_EQ(log.count("sent done"), 1) << log.text();
  EXPECT_EQ(log.count("fetched done"), 1) << log.text();
  EXPECT_TRUE(ReadWholeFile(Fill("{D}/back.txt")) == served);
  bool landed = false;
  for (const auto& e : std::filesystem::directory_iterator("tmp")) landed |= ReadWholeFile(e.path().string()) == sent;
  EXPECT_TRUE(landed);
  EXPECT_EQ(FileTransfer::Running(), 0);
  SetM4Transport(nullptr);
  SetServesClients(false);
}

TEST(NetWebCoverage, EveryBodyHasARow) {
  std::set<std::pair<int, int>> covered;
  for (const WebNetRow& row : kNetRows) covered.insert({row.family, row.index});
  BuiltinCases list = NetWebCases();
  for (int i = 0; i < list.count; i++)
    EXPECT_TRUE(covered.count({list.cases[i].family, list.cases[i].index}))
        << "no row for 0x" << std::hex << int(list.cases[i].family) << std::dec << " " << int(list.cases[i].index);
}

}  // namespace
