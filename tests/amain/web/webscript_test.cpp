// Script pages and web logins through the tarno binary over loopback: who
// may run a page (the routine's WEBPUBLIC mark, the rows of the functions
// block, TLS, signature and address rules), what the page answers, the
// login form with its redirects, customers against user-only pages, and
// the Basic header login that keeps one slot for many requests. Below,
// the rules' pieces in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"
#include "users/m4session.h"
#include "vm/m4routines.h"
#include "users/m4sessions.h"
#include "web/h4scriptpage.h"
#include "web/h4weblogin.h"

using namespace nettest;
using namespace procfix;

namespace {

// One request on a connection of its own (or several on one); the reply
// read to its end.
using Conn = HttpConnection;
using ScriptReply = HttpReply;

int ScriptCount(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

const std::string kScriptDataDef = std::string(kWebUsersDataDef) + R"(RecordBegin("CUVc", "-", "cuvc");
RecordField("Code", 1, 20, "");
RecordField("Name", 1, 40, "");
RecordField("Password", 5, 0, "");
RecordField("AllowLogin", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("SyncItemVc", "-", "syncitemvc");
RecordField("Code", 1, 20, "");
RecordField("Name", 1, 40, "");
NEWAUTOSYNCREGISTER(1, 1);
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("PageVc", "-", "pagevc");
RecordField("Code", 1, 20, "");
RecordField("Body", 40, 0, "");
RecordField("PrivateKeyText", 40, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
)" + kWebFunctionsDataDef + R"(RecordBegin("UUIDHistoryVc", "-", "uuidhistvc");
RecordField("ForUUID", 50, 0, "");
RecordField("VcName", 1, 20, "");
RecordField("HistSeqNo", 59, 0, "");
RecordField("Op", 10, 0, "");
RecordField("Date", 6, 0, "");
MainKeyBegin("ForUUID", 0);
KeySegment("ForUUID"); KeySegment("HistSeqNo");
KeyBegin("OpSeqNo"); KeySegment("VcName"); KeySegment("Op"); KeySegment("HistSeqNo");
EndRecord;
BlockBegin("SyncOptionBlock", "-", "syncopt");
RecordField("Activate", 10, 0, "");
RecordField("Interval", 5, 0, "");
EndBlock;
)" + kWebModuleDataDef + R"(BlockBegin("MailSetBlock", "-", "mailset");
RecordField("Host", 1, 60, "");
RecordField("Password", 1, 60, "");
EndBlock;
BlockBegin("LocalLoginOptBlock", "-", "localopt");
RecordField("LastUserLoggedIn", 1, 20, "");
RecordField("chsum", 1, 40, "");
EndBlock;
RecordBegin("Pop3ServVc", "-", "pop3servvc");
RecordField("Code", 1, 30, "");
RecordField("Passw", 25, 64, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("ItemVc", "-", "itemvc");
RecordField("Code", 1, 20, "");
RecordField("Name", 1, 40, "");
RecordField("Qty", 10, 0, "");
RecordField("Math", 31, 0, "");
RecordField("Due", 6, 0, "");
RecordField("Price", 2, 0, "");
RecordField("Count", 5, 0, "");
RecordField("At", 43, 0, "");
RecordField("Done", 18, 0, "");
ArrayBegin("ItemVc", "Parts", 1);
ArrayField("Part", 1, 20, "");
EndArray;
MainKeyBegin("Code", 0);
KeySegment("Code");
KeyBegin("Name"); KeySegment("Name"); KeySegment("Code");
EndRecord;
RecordBegin("AccessVc", "-", "accessvc");
RecordField("Code", 1, 20, "");
RecordField("DefaultLevel", 10, 0, "");
RecordField("Math", 31, 0, "");
ArrayBegin("AccessVc", "Rows", 1);
ArrayField("AccType", 10, 0, "");
ArrayField("AccName", 1, 60, "");
ArrayField("AccLevel", 10, 0, "");
EndArray;
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
SOURCEFILE("qsl", 0);
)";

constexpr char kScriptPassword[] = "Web-Pass-U1";
constexpr char kCustomerPassword[] = "Cust-Pass-C1";

// Made once in the server's folder: user U1, customer C1 with its web
// password, the functions block's rows and Basic logins allowed.
constexpr char kMakeScriptUsers[] = R"(GLOBAL UPDATING PROCEDURE MakeWebUsers(STRING pw, STRING cpw) BEGIN
  RECORD UserVc usr;
  RECORD CUVc cu;
  RECORD FunctionsOnWebBlock fb;
  ROW FunctionsOnWebBlock fr;
  RECORD ModuleBlock mb;
  RECORD MailSetBlock ms;
  RECORD Pop3ServVc pop;
  RECORD LocalLoginOptBlock lo;
  RECORD ItemVc it;
  RECORD SyncItemVc si;
  RECORD SyncOptionBlock so;
  RECORD AccessVc ac;
  ROW AccessVc ar;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("make.log", "no company 1"); END;
  RECORDNEW(usr);
  usr.Code = "U1";
  usr.NewPassWord = CALCPASSWORD("U1", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("make.log", "U1 not stored"); END;
  RECORDNEW(cu);
  cu.Code = "C1";
  cu.Name = "First customer";
  cu.AllowLogin = 1;
  IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile("make.log", "C1 not stored"); END;
  IF WEBSTORECUST(cu, cpw) = false BEGIN LogTextToFile("make.log", "C1 password not stored"); END;
  BLOCKLOAD(fb);
  fr.Function = "webUserOnly"; fr.UserType = 2; MATROWPUT(fb, 0, fr);
  fr.Function = "WebNobody"; fr.UserType = 5; MATROWPUT(fb, 1, fr);
  fr.Function = "WebTlsOnly"; fr.UserType = 0; fr.SSLRequired = 1; MATROWPUT(fb, 2, fr);
  fr.Function = "WebSignedOnly"; fr.UserType = 0; fr.SSLRequired = 0; fr.HMACRequired = 1; MATROWPUT(fb, 3, fr);
  fr.Function = "WebNearAddress"; fr.HMACRequired = 0; fr.AllowedIPs = "127.0.0.10"; MATROWPUT(fb, 4, fr);
  fr.Function = "WebOwnNet"; fr.AllowedIPs = "10.0.0.1; 127.0.0.0/8"; MATROWPUT(fb, 5, fr);
  fr.Function = "WebCustomers"; fr.UserType = 1; fr.AllowedIPs = ""; MATROWPUT(fb, 6, fr);
  fr.Function = "ZmsEcho"; fr.UserType = 0; MATROWPUT(fb, 7, fr);
  BLOCKSTORE(fb);
  BLOCKLOAD(mb);
  mb.AllowBasicHttpAuth = 1;
  mb.RestAPI = 1;
  BLOCKSTORE(mb);
  BLOCKLOAD(ms);
  ms.Host = "mail.example";
  ms.Password = "mail-secret";
  BLOCKSTORE(ms);
  BLOCKLOAD(lo);
  lo.chsum = "9182736455";
  BLOCKSTORE(lo);
  RECORDNEW(pop);
  pop.Code = "MAIN";
  pop.Passw = "pop-secret";
  IF RECORDINSERT(pop, false) = false BEGIN LogTextToFile("make.log", "POP3 account not stored"); END;
  RECORDNEW(usr);
  usr.Code = "U2";
  usr.StartLevel = 1;
  usr.NewPassWord = CALCPASSWORD("U2", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("make.log", "U2 not stored"); END;
  RECORDNEW(usr);
  usr.Code = "U3";
  usr.NewPassWord = CALCPASSWORD("U3", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("make.log", "U3 not stored"); END;
  // U4's group may use every register but not the REST interface.
  RECORDNEW(ac);
  ac.Code = "NOAPI";
  ar.AccType = 9; ar.AccName = "RestAPI"; ar.AccLevel = 5; MATROWPUT(ac, 0, ar);
  IF RECORDINSERT(ac, false) = false BEGIN LogTextToFile("make.log", "NOAPI not stored"); END;
  RECORDNEW(usr);
  usr.Code = "U4";
  usr.AccessGroup = "NOAPI";
  usr.NewPassWord = CALCPASSWORD("U4", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("make.log", "U4 not stored"); END;
  // U5's group stores a closed default and closes one register: what no
  // row names follows U5's start level instead.
  RECORDNEW(ac);
  ac.Code = "SHUT";
  ac.DefaultLevel = 5;
  ar.AccType = 2; ar.AccName = "SyncItemVc"; ar.AccLevel = 5; MATROWPUT(ac, 0, ar);
  IF RECORDINSERT(ac, false) = false BEGIN LogTextToFile("make.log", "SHUT not stored"); END;
  RECORDNEW(usr);
  usr.Code = "U5";
  usr.AccessGroup = "SHUT";
  usr.NewPassWord = CALCPASSWORD("U5", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("make.log", "U5 not stored"); END;
  RECORDNEW(it); it.Code = "A1"; it.Name = "Bolt"; it.Qty = 4; IF RECORDINSERT(it, false) = false BEGIN LogTextToFile("make.log", "A1"); END;
  RECORDNEW(it); it.Code = "A2"; it.Name = "Anchor"; it.Qty = 9; RECORDINSERT(it, false);
  RECORDNEW(it); it.Code = "A3"; it.Name = "Cable"; it.Qty = 2; RECORDINSERT(it, false);
  RECORDNEW(it); it.Code = "A4"; it.Name = "Drill"; it.Qty = 5; RECORDINSERT(it, false);
  RECORDNEW(si); si.Code = "S1"; si.Name = "First"; IF RECORDINSERT(si, false) = false BEGIN LogTextToFile("make.log", "S1"); END;
  RECORDNEW(si); si.Code = "S2"; si.Name = "Second"; RECORDINSERT(si, false);
  RECORDNEW(si); si.Code = "S3"; si.Name = "Third"; RECORDINSERT(si, false);
  RECORDNEW(si); si.Code = "S4"; si.Name = "Fourth"; RECORDINSERT(si, false);
  // With synchronisation on, deletes of synchronised records are kept in
  // the UUID history.
  BLOCKLOAD(so);
  so.Activate = 1;
  BLOCKSTORE(so);
  si.Code = "S3";
  IF READFIRSTMAIN(si, 1, true) BEGIN
    LogTextToFile("make.log", "deleted " & GETFIELDVALUEBYNAME(si, "UUID", -1));
    RECORDDELETE(si);
  END;
  si.Code = "S4";
  IF READFIRSTMAIN(si, 1, true) BEGIN
    LogTextToFile("make.log", "deleted " & GETFIELDVALUEBYNAME(si, "UUID", -1));
    RECORDDELETE(si);
  END;
  LogTextToFile("make.log", "made");
END;
)";

constexpr char kScriptPages[] = R"(GLOBAL WEBPUBLIC PROCEDURE WebHello() BEGIN
  WebOutString("hello " & WEBLOGINSTATUS);
END;
GLOBAL PROCEDURE WebUserOnly() BEGIN
  WebOutString("user page");
END;
GLOBAL WEBPUBLIC PROCEDURE Web() BEGIN
  WebOutString("simple " & WEBGETARG("path"));
END;
GLOBAL PROCEDURE WebCustomers() BEGIN
  WebOutString("customer " & WEBGETCUST);
END;
GLOBAL PROCEDURE WebSecret() BEGIN
  WebOutString("secret");
END;
GLOBAL PROCEDURE WebNobody() BEGIN WebOutString("nobody"); END;
GLOBAL PROCEDURE WebTlsOnly() BEGIN WebOutString("tls"); END;
GLOBAL PROCEDURE WebSignedOnly() BEGIN WebOutString("signed"); END;
GLOBAL PROCEDURE WebNearAddress() BEGIN WebOutString("near"); END;
GLOBAL PROCEDURE WebOwnNet() BEGIN WebOutString("own net"); END;
GLOBAL WEBPUBLIC PROCEDURE WebCreated() BEGIN
  WebOutString("made it");
  SetHTTPResponseStatus(201);
END;
GLOBAL WEBPUBLIC PROCEDURE WebLong() BEGIN
  INTEGER i;
  FOR (i = 1; i <= 1000; i = i + 1) BEGIN
    WebOutString("0123456789012345678901234567890123456789");
  END;
END;
GLOBAL PROCEDURE ZmsEcho(AREA a) BEGIN
  WebOutString("got ");
  WebOutArea2(a);
END;
GLOBAL WEBPUBLIC PROCEDURE WebPageText() BEGIN
  RECORD PageVc p;
  RECORDNEW(p);
  WEBGETTEXT("body", p);
  WEBOUTTEXT(p, true, "/page?id=4");
  WebOutString("|");
  WEBOUTPAGEWITHTEMPLATE(p, false, "/page", p, 0);
  WebOutString("|");
  WEBOUTPAGEWITHTEMPLATE(p, false, "/page", p, 2);
END;
GLOBAL WEBPUBLIC PROCEDURE ReportList() BEGIN
  WebOutString("never");
END;
GLOBAL WEBPUBLIC UPDATING PROCEDURE WebStoreItem() BEGIN
  RECORD ItemVc it;
  RECORDNEW(it);
  it.Code = "W1";
  it.Name = "Webbed";
  IF RECORDINSERT(it, false) BEGIN WebOutString("stored"); END;
END;
GLOBAL WEBPUBLIC PROCEDURE WebReadItem() BEGIN
  RECORD ItemVc it;
  it.Code = "W1";
  IF READFIRSTMAIN(it, 1, true) BEGIN WebOutString(it.Name); END ELSE BEGIN WebOutString("none"); END;
END;
GLOBAL WEBPUBLIC UPDATING PROCEDURE WebDropItem() BEGIN
  RECORD ItemVc it;
  it.Code = "W1";
  IF READFIRSTMAIN(it, 1, true) BEGIN RECORDDELETE(it); WebOutString("dropped"); END;
END;
EXTERNAL PROCEDURE WebTryWrites();
GLOBAL WEBPUBLIC PROCEDURE WebWriteUnmarked() BEGIN
  WebTryWrites;
END;
GLOBAL WEBPUBLIC PROCEDURE WebSeeUnmarked() BEGIN
  RECORD ItemVc it;
  RECORD SyncOptionBlock so;
  it.Code = "W2";
  IF READFIRSTMAIN(it, 1, true) BEGIN WebOutString("W2 stored"); END ELSE BEGIN WebOutString("no W2"); END;
  it.Code = "A1";
  IF READFIRSTMAIN(it, 1, true) BEGIN WebOutString("|A1 " & it.Name); END ELSE BEGIN WebOutString("|no A1"); END;
  BLOCKLOAD(so);
  WebOutString("|interval " & so.Interval);
END;
GLOBAL WEBPUBLIC PROCEDURE WebFromFile() BEGIN
  IF WEBOUTFILE("pagefile.txt") = false BEGIN WebOutString("no file"); END;
END;
GLOBAL FUNCTION BOOLEAN OAuthCheckIfTokenIsValid(STRING token, VAR STRING user) BEGIN
  LogTextToFile("tokens.log", "asked " & token);
  OAuthCheckIfTokenIsValid = false;
  IF (token = "good-token") BEGIN
    user = "U1";
    OAuthCheckIfTokenIsValid = true;
  END;
END;
WINDOW ItemDClass BEGIN
  WINDOWBEGIN("Item", ItemDClass, 3, "");
  USEVIEW(ItemVc);
  EditField(100, 20, 120, "Code", 1, Code, false, 0);
  EditField(100, 40, 120, "Name", 1, Name, false, 0);
  MATRIXBEGIN(4, 80, -10, -40, Parts, 8);
  MATCOL(1, 80, "Part", 0, Part, false, "");
  EndWindow;
END;
GLOBAL FUNCTION BOOLEAN ItemDClassAfterEditField(INTEGER wn, STRING fieldname, INTEGER fn, INTEGER rownr, INTEGER changed) BEGIN
  RECORD ItemVc r;
  LogTextToFile("hooks.log", fieldname & " " & wn & " " & rownr);
  GETWINDOWRECORD(wn, r);
  IF (fieldname = "Name" AND r.Name = "hooked") BEGIN r.Qty = 42; END;
  IF (fieldname = "Part" AND r.Name = "hooked") BEGIN r.Name = "row " & rownr; END;
  PUTWINDOWRECORD(wn, r);
  ItemDClassAfterEditField = true;
END;
GLOBAL FUNCTION LONGINT ItemVcRecordDefaults(RECORD ItemVc r, RECORD ItemVc none, LONGINT a, LONGINT b) BEGIN
  r.Count = 7;
  ItemVcRecordDefaults = 0;
END;
GLOBAL WEBPUBLIC UPDATING PROCEDURE WebByeBye() BEGIN
  WEBLOGOUT;
  WebOutString("bye " & WEBLOGINSTATUS);
END;
)";

// The writes of an unmarked page: its own source declares the routine
// without the mark, so it compiles there and runs on the page's thread.
constexpr char kScriptWriter[] = R"(GLOBAL UPDATING PROCEDURE WebTryWrites() BEGIN
  RECORD ItemVc it;
  RECORD SyncOptionBlock so;
  RECORDNEW(it);
  it.Code = "W2";
  it.Name = "Unmarked";
  IF RECORDINSERT(it, false) BEGIN WebOutString("inserted"); END ELSE BEGIN WebOutString("insert failed"); END;
  it.Code = "A1";
  IF READFIRSTMAIN(it, 1, true) BEGIN
    it.Name = "Renamed";
    IF RECORDSTORE(it, true) BEGIN WebOutString("|stored"); END ELSE BEGIN WebOutString("|store failed"); END;
    RECORDDELETE(it);
  END;
  BLOCKLOAD(so);
  so.Interval = 77;
  BLOCKSTORE(so);
  WebOutString("|done");
END;
)";

// The folder of a server with the registers, pages and users above.
void MakeScriptSite(const TempFolder& dir) {
  ASSERT_TRUE(MakeScriptFolder(dir, kScriptDataDef,
                               {{"qsl/make.qsl", kMakeScriptUsers},
                                {"qsl/pages.qsl", kScriptPages},
                                {"qsl/writer.qsl", kScriptWriter}}));
  RunResult made = RunRoutine(dir.path(), "MakeWebUsers", {kScriptPassword, kCustomerPassword});
  ASSERT_FALSE(made.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("make.log")).find("made"), std::string::npos)
      << ReadWholeFile(dir.file("make.log")) << ReadWholeFile(dir.file("tarno.log"));
}

class WebScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempFolder();
    WriteFile(dir_->file("pagefile.txt"), "bytes of a file\n");
    // Each request's path and arguments are logged to web.log.
    WriteFile(dir_->file("EnabLOGT"), "");
    ASSERT_NO_FATAL_FAILURE(MakeScriptSite(*dir_));
    ListeningProcess server = StartWebServer(*dir_, &web_, {"--http-threads=2"});
    server_ = server.process.release();
    ASSERT_TRUE(server.listening) << server.failures;
  }
  static void TearDownTestSuite() {
    if (server_) server_->Stop(SIGTERM, 10000);
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  static std::string Log() { return ReadWholeFile(dir_->file("tarno.log")); }
  // The cookie a reply set, as a request header line.
  static std::string CookieOf(const ScriptReply& r) {
    const std::string v = r.header("Set-Cookie");
    return v.empty() ? std::string() : "Cookie: " + v.substr(0, v.find(';')) + "\r\n";
  }
  // A browser session logged in through the form: its cookie line (the
  // login's new one when it set one).
  static std::string FormLogin(const std::string& login, const std::string& password, ScriptReply* answer) {
    Conn first(web_);
    ScriptReply start = first.Get("/WebHello.qsl");
    const std::string cookie = CookieOf(start);
    Conn c(web_);
    *answer = c.Post("/dologin", "login=" + login + "&passwd=" + password, cookie);
    const std::string renewed = CookieOf(*answer);
    return renewed.empty() ? cookie : renewed;
  }
  static TempFolder* dir_;
  static TarnoProcess* server_;
  static int web_;
};

TempFolder* WebScript::dir_ = nullptr;
TarnoProcess* WebScript::server_ = nullptr;
int WebScript::web_ = 0;

// Without a login: each rule refuses with the not-found page and its one
// log line; what may run answers with what it wrote and the status set.
TEST_F(WebScript, RulesDecideWhoRunsAPageAndRefusalsGetTheNotFoundPage) {
  struct Case {
    const char* path;
    const char* status;
    const char* body;     // null: the not-found page
    const char* logLine;  // null: none expected
  } cases[] = {
      {"/WebHello.qsl", "HTTP/1.1 200", "hello 0", nullptr},
      {"/webhello.qsl", "HTTP/1.1 200", "hello 0", nullptr},
      {"/WebCreated.qsl", "HTTP/1.1 201", "made it", nullptr},
      {"/ReportList.qsl", "HTTP/1.1 200", "", nullptr},
      {"/WebFromFile.qsl", "HTTP/1.1 200", "bytes of a file\n", nullptr},
      {"/NoSuchPage.qsl", "HTTP/1.1 404", nullptr, "web function does not exist: NoSuchPage.qsl"},
      {"/WebSecret.qsl", "HTTP/1.1 404", nullptr, "path not allowed: WebSecret"},
      {"/WebUserOnly.qsl", "HTTP/1.1 404", nullptr, "path not allowed: WebUserOnly"},
      {"/WebCustomers.qsl", "HTTP/1.1 404", nullptr, "path not allowed: WebCustomers"},
      {"/WebNobody.qsl", "HTTP/1.1 404", nullptr, "path not allowed: WebNobody"},
      {"/WebTlsOnly.qsl", "HTTP/1.1 404", nullptr, "path requires SSL: WebTlsOnly"},
      {"/WebSignedOnly.qsl", "HTTP/1.1 404", nullptr, "path HMAC failed: WebSignedOnly"},
      // 127.0.0.10 is listed, not the caller 127.0.0.1.
      {"/WebNearAddress.qsl", "HTTP/1.1 404", nullptr, "path ip address verification failed: WebNearAddress"},
      {"/WebOwnNet.qsl", "HTTP/1.1 200", "own net", nullptr},
  };
  for (const Case& k : cases) {
    Conn c(web_);
    ScriptReply r = c.Get(k.path);
    EXPECT_EQ(r.status, k.status) << k.path;
    if (k.body) EXPECT_EQ(r.body, k.body) << k.path;
    else EXPECT_EQ(r.body.find("never"), std::string::npos);
    if (k.logLine) {
      ASSERT_TRUE(server_->WaitForText(dir_->file("tarno.log"), k.logLine, 5000)) << k.path;
    }
  }
  const std::string log = Log();
  EXPECT_EQ(ScriptCount(log, "path not allowed: WebSecret"), 1);
  EXPECT_EQ(log.find("secret\""), std::string::npos);
}

// A page marked UPDATING writes: it runs on the main thread, never on an
// HTTP thread, and the next page read finds what it stored. The record goes
// again at the end, so the suite's listings stay as they were.
TEST_F(WebScript, AnUpdatingPageWritesAndALaterReadSeesIt) {
  Conn c(web_);
  ScriptReply stored = c.Get("/WebStoreItem.qsl");
  EXPECT_EQ(stored.status, "HTTP/1.1 200");
  EXPECT_EQ(stored.body, "stored");
  Conn d(web_);
  ScriptReply read = d.Get("/WebReadItem.qsl");
  EXPECT_EQ(read.status, "HTTP/1.1 200");
  EXPECT_EQ(read.body, "Webbed") << Log();
  Conn e(web_);
  EXPECT_EQ(e.Get("/WebDropItem.qsl").body, "dropped");
}

// A page without the mark runs on an HTTP thread, which may not write:
// its insert, store, delete and block store are each refused with one line
// in the log (the script sees the insert and the store fail), the server
// stays up for the next request, and nothing was changed.
TEST_F(WebScript, APageWithoutTheUpdatingMarkIsRefusedItsWritesAndTheServerGoesOn) {
  Conn c(web_);
  ScriptReply r = c.Get("/WebWriteUnmarked.qsl");
  EXPECT_EQ(r.status, "HTTP/1.1 200") << Log();
  EXPECT_EQ(r.body, "insert failed|store failed|done");
  Conn d(web_);
  ScriptReply seen = d.Get("/WebSeeUnmarked.qsl");
  EXPECT_EQ(seen.status, "HTTP/1.1 200");
  EXPECT_EQ(seen.body, "no W2|A1 Bolt|interval -1") << Log();
  const std::string log = Log();
  for (const char* line : {"insert of register ItemVc refused: may not write on this thread",
                           "RecordStore of register ItemVc refused: may not write on this thread",
                           "delete of register ItemVc refused: may not write on this thread",
                           "block store of block SyncOptionBlock refused: may not write on this thread"})
    EXPECT_EQ(ScriptCount(log, line), 1) << line << "\n" << log;
}

TEST_F(WebScript, ZmsPagesGetTheBodyAsAnArea) {
  Conn c(web_);
  ScriptReply r = c.Post("/ZmsEcho.qsl", "a=1&b=\"two\"");
  EXPECT_EQ(r.status, "HTTP/1.1 200");
  EXPECT_EQ(r.body, "got a=1&b=\"two\"");
}

// A page record's text read from the request and written with its
// macros, whole and as the parts before and after the application's place.
TEST_F(WebScript, PageTextsAreReadFromTheRequestAndWrittenWithTheirMacros) {
  Conn c(web_);
  ScriptReply r = c.Get("/WebPageText.qsl?body=head%24APPCONTENT%24MAILLINK(ab12,Read+more)x%24IMAGE(logo.png)+tail%0D%0Aend");
  EXPECT_EQ(r.status, "HTTP/1.1 200");
  EXPECT_EQ(r.body,
            "head<A HREF=\"/page?id=4&shortcode=ab12\">Read more</A>x<p><img src=\"logo.png\" border=\"0\"></p> tail<br>\rend"
            "|head"
            "|<A HREF=\"/page?shortcode=ab12\">Read more</A>x<p><img src=\"logo.png\" border=\"0\"></p> tail\rend") << Log();
}

TEST_F(WebScript, ALongPageArrivesInChunks) {
  Conn c(web_);
  ScriptReply r = c.Get("/WebLong.qsl");
  EXPECT_EQ(r.status, "HTTP/1.1 200");
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.body.size(), 40000u);
}

// The form login: a user reaches user-only pages with the session's
// cookie; a customer does not; a failed login goes to its failure page.
TEST_F(WebScript, TheLoginFormLogsUsersAndCustomersInForTheirPagesOnly) {
  ScriptReply login;
  const std::string user = FormLogin("u1", kScriptPassword, &login);
  ASSERT_EQ(login.status, "HTTP/1.1 302") << login.head << Log();
  EXPECT_EQ(login.header("Location").rfind("/", 0), 0u) << login.head;
  {
    Conn c(web_);
    EXPECT_EQ(c.Get("/WebUserOnly.qsl", user).body, "user page") << Log();
    Conn d(web_);
    EXPECT_EQ(d.Get("/WebHello.qsl", user).body, "hello 3");
  }
  ScriptReply customerLogin;
  const std::string customer = FormLogin("c1", kCustomerPassword, &customerLogin);
  ASSERT_EQ(customerLogin.status, "HTTP/1.1 302");
  {
    Conn c(web_);
    EXPECT_EQ(c.Get("/WebUserOnly.qsl", customer).status, "HTTP/1.1 404");
    Conn d(web_);
    EXPECT_EQ(d.Get("/WebCustomers.qsl", customer).body, "customer C1");
  }
  ScriptReply failed;
  const std::string stranger = FormLogin("u1", "wrong", &failed);
  EXPECT_EQ(failed.status, "HTTP/1.1 302");
  EXPECT_EQ(failed.header("Location"), "/WebUnknownLogin.qsl") << failed.head;
  Conn c(web_);
  EXPECT_EQ(c.Get("/WebUserOnly.qsl", stranger).status, "HTTP/1.1 404");
  // The log-out ends the login: the same cookie is anonymous again.
  Conn e(web_);
  EXPECT_EQ(e.Get("/WebByeBye.qsl", user).body, "bye 0");
  Conn f(web_);
  EXPECT_EQ(f.Get("/WebUserOnly.qsl", user).status, "HTTP/1.1 404");
}

// Pages named by the form may only be on this server.
TEST_F(WebScript, FormPagesThatLeadToAnotherSiteBecomeTheStartPage) {
  for (const char* failed : {"http://evil.example/x", "//evil.example/x", "/\\evil.example", "javascript:alert(1)"}) {
    Conn c(web_);
    ScriptReply r = c.Post(std::string("/dologin?failed=") + failed, "login=NOBODY&passwd=nope");
    EXPECT_EQ(r.status, "HTTP/1.1 302") << failed;
    EXPECT_EQ(r.header("Location"), "/") << failed;
  }
  Conn c(web_);
  ScriptReply r = c.Post("/dologin?failed=/sorry.htm", "login=NOBODY&passwd=nope");
  EXPECT_EQ(r.header("Location"), "/sorry.htm");
}

// One slot serves every request of the same Basic credentials, with or
// without the session cookie; a wrong password gets nothing.
TEST_F(WebScript, BasicLoginsReuseOneSlotAndWrongOnesGetNothing) {
  const std::string auth = BasicAuthHeader("U1", kScriptPassword);
  const int before = ScriptCount(Log(), "Login: slot");
  for (int i = 0; i < 1000; i++) {
    Conn c(web_);
    ScriptReply r = c.Get("/WebUserOnly.qsl", auth);
    ASSERT_EQ(r.body, "user page") << i << Log();
  }
  EXPECT_EQ(ScriptCount(Log(), "Login: slot") - before, 1);
  // Refused credentials get 401 with the challenge and nothing else.
  Conn c(web_);
  ScriptReply wrong = c.Get("/WebUserOnly.qsl", BasicAuthHeader("U1", "not-it"));
  EXPECT_EQ(wrong.status, "HTTP/1.1 401");
  EXPECT_EQ(wrong.header("WWW-Authenticate"), "Basic realm=\"\"");
  EXPECT_EQ(wrong.body, "");
  Conn d(web_);
  EXPECT_EQ(d.Get("/WebUserOnly.qsl", "Authorization: Basic !!!\r\n").status, "HTTP/1.1 401");
  // Wrong Basic passwords count toward the guessing limit: after five the
  // right one is refused too.
  for (int i = 0; i < 5; i++) {
    Conn g(web_);
    EXPECT_EQ(g.Get("/WebCustomers.qsl", BasicAuthHeader("C1", "guess" + std::to_string(i))).status, "HTTP/1.1 401");
  }
  Conn e(web_);
  EXPECT_EQ(e.Get("/WebCustomers.qsl", BasicAuthHeader("C1", kCustomerPassword)).status, "HTTP/1.1 401");
}

// A customer's login is no user's: the API opens no register or block to
// it. No reply carries a password hash, salt or stored secret: not to a
// user with full access either, nor through filters or sorting.
TEST_F(WebScript, CustomersReachNoRegisterAndNoReplyCarriesSecrets) {
  const char* from = "127.0.0.4";
  const std::string customer = BasicAuthHeader("C1", kCustomerPassword);
  {
    Conn c(from, web_);
    EXPECT_EQ(c.Get("/WebCustomers.qsl", customer).body, "customer C1") << Log();
  }
  for (const char* target : {"/api/1/UserVc", "/api/1/ItemVc", "/api/1/CUVc", "/api/1/MailSetBlock"}) {
    Conn c(from, web_);
    ScriptReply r = c.Get(target, customer);
    EXPECT_EQ(r.status, "HTTP/1.1 401") << target << "\n" << r.body;
    EXPECT_EQ(r.body, "") << target;
  }
  {
    Conn c(from, web_);
    EXPECT_EQ(c.Post("/api/1/ItemVc", "set_field.Code=CX9&set_field.Name=Stored", customer).status, "HTTP/1.1 401");
    Conn d(web_);
    EXPECT_EQ(d.Get("/api/1/ItemVc?filter.Code=CX9", BasicAuthHeader("U1", kScriptPassword)).body.find("CX9"), std::string::npos);
  }
  const std::string u1 = BasicAuthHeader("U1", kScriptPassword);
  for (const char* target : {"/api/1/UserVc", "/api/1/UserVc?fields=Code,PassWordHash,PassWordSalt,NewPassWord",
                             "/api/1/CUVc", "/api/1/MailSetBlock", "/api/1/Pop3ServVc",
                             "/api/1/Pop3ServVc/MAIN?fields=Code,Passw", "/api/1/LocalLoginOptBlock"}) {
    Conn c(web_);
    ScriptReply r = c.Get(target, u1);
    EXPECT_EQ(r.status, "HTTP/1.1 200") << target;
    for (const char* secret : {"PassWord", "<Password>", "mail-secret", "<Passw>", "pop-secret", "9182736455"})
      EXPECT_EQ(r.body.find(secret), std::string::npos) << target << " shows " << secret << "\n" << r.body;
  }
  {
    // A range over a hash would tell it: the filter is not taken, the
    // sort field is not there.
    Conn c(web_);
    ScriptReply all = c.Get("/api/1/UserVc?filter.PassWordHash=0:1", u1);
    EXPECT_NE(all.body.find("<Code>U1</Code>"), std::string::npos) << all.body;
    Conn d(web_);
    ScriptReply sorted = d.Get("/api/1/UserVc?sort=PassWordHash", u1);
    EXPECT_EQ(sorted.status, "HTTP/1.1 422");
    EXPECT_NE(sorted.body.find("the sort field does not exist"), std::string::npos) << sorted.body;
  }
  // A secret is not written either: a user's password hash set through
  // the API would lock the user out (or let in whoever chose it). The
  // write is refused, and the user's own password still logs in.
  for (const char* edit : {"set_field.NewPassWord=5", "set_field.PassWordHash=abc&set_field.Name=Renamed"}) {
    Conn c(web_);
    ScriptReply r = c.Ask(std::string("PATCH /api/1/UserVc/U3?") + edit + " HTTP/1.1\r\nHost: x\r\n" + u1 +
                          "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(r.status, "HTTP/1.1 422") << edit << "\n" << r.body;
    EXPECT_NE(r.body.find("no such field"), std::string::npos) << r.body;
  }
  {
    Conn c(web_);
    ScriptReply u3 = c.Get("/api/1/UserVc/U3", BasicAuthHeader("U3", kScriptPassword));
    EXPECT_EQ(u3.status, "HTTP/1.1 200") << u3.body;
    EXPECT_EQ(u3.body.find("Renamed"), std::string::npos) << u3.body;
  }
}

// A path without a dot is served by the simple-web page with the path as
// an argument; a Basic login hands the request to the main thread, which
// reads its headers: the argument is there once (the request's line in
// web.log shows every argument).
TEST_F(WebScript, ASimpleWebPathLoggedInByHeaderHasItsPathArgumentOnce) {
  Conn c(web_);
  const ScriptReply r = c.Get("/shelfnine?x=1", BasicAuthHeader("U1", kScriptPassword));
  EXPECT_EQ(r.body, "simple /shelfnine") << r.status << Log();
  const std::string web_log = dir_->file("web.log");
  ASSERT_TRUE(server_->WaitForText(web_log, "%2Fshelfnine", 30000)) << ReadWholeFile(web_log);
  const std::string logged = ReadWholeFile(web_log);
  EXPECT_EQ(ScriptCount(logged, "path=%2Fshelfnine"), 1) << logged;
  EXPECT_NE(logged.find("?x=1&path=%2Fshelfnine"), std::string::npos) << logged;
}

// One curl connection, kept alive and logged in by its Basic header from
// its first request on (a file, which starts no session), takes a small
// file (one send), a 64 KiB one (the file sent from the page cache), a
// REST read of a record and the small file again: each arrives whole and
// right, and curl opens no second connection.
TEST_F(WebScript, FilesAndARestReadShareOneKeptAliveConnection) {
  const std::string small = "a small file of the web folder\n";
  std::string mid;
  for (int i = 0; mid.size() < 64 * 1024; i++) mid += "line " + std::to_string(i) + " of the middle file\n";
  WriteFile(dir_->file("web/keepsmall.txt"), small);
  WriteFile(dir_->file("web/keepmid.txt"), mid);
  const std::string base = "http://127.0.0.1:" + std::to_string(web_);
  const std::string out = dir_->file("keep");
  const std::string command = "curl -sS --noproxy '*' --http1.1 -u 'U1:" + std::string(kScriptPassword) + "' -w '%{http_code} %{num_connects}\\n'" +
                              " -o " + out + "1 " + base + "/keepsmall.txt -o " + out + "2 " + base + "/keepmid.txt" +
                              " -o " + out + "3 '" + base + "/api/1/ItemVc?filter.Code=A1&fields=Code,Name'" +
                              " -o " + out + "4 " + base + "/keepsmall.txt";
  const int logins = ScriptCount(Log(), "Login: slot");
  FILE* curl = popen(command.c_str(), "r");
  ASSERT_NE(curl, nullptr);
  std::string codes;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, curl)) codes += buffer;
  ASSERT_EQ(pclose(curl), 0) << codes << command << Log();
  EXPECT_EQ(codes, "200 1\n200 0\n200 0\n200 0\n") << Log();
  EXPECT_EQ(ReadWholeFile(out + "1"), small);
  EXPECT_TRUE(ReadWholeFile(out + "2") == mid) << ReadWholeFile(out + "2").size();
  const std::string rest = ReadWholeFile(out + "3");
  EXPECT_NE(rest.find("<Code>A1</Code>"), std::string::npos) << rest;
  EXPECT_NE(rest.find("Bolt"), std::string::npos) << rest;
  EXPECT_EQ(ReadWholeFile(out + "4"), small);
  // A Basic login on a file request is kept for the requests after it
  // (at most one login, none when an earlier test logged these in).
  EXPECT_LE(ScriptCount(Log(), "Login: slot") - logins, 1) << Log();
}

// A login gives the browser's session a new identifier: whoever planted
// the identifier it had before (any reply names one) does not share the
// logged-in session, from this address or another.
TEST_F(WebScript, ALoginGivesTheSessionANewIdentifierAndEndsTheOldOne) {
  Conn first(web_);
  const std::string planted = CookieOf(first.Get("/WebHello.qsl"));
  ASSERT_FALSE(planted.empty());
  Conn victim(web_);
  ScriptReply login = victim.Post("/dologin", std::string("login=u1&passwd=") + kScriptPassword, planted);
  ASSERT_EQ(login.status, "HTTP/1.1 302") << login.head;
  const std::string renewed = CookieOf(login);
  ASSERT_FALSE(renewed.empty()) << login.head;
  EXPECT_NE(renewed, planted);
  {
    Conn c(web_);
    EXPECT_EQ(c.Get("/WebHello.qsl", renewed).body, "hello 3");
    Conn d(web_);
    EXPECT_EQ(d.Get("/WebUserOnly.qsl", planted).status, "HTTP/1.1 404");
    Conn e("127.0.0.7", web_);
    ScriptReply elsewhere = e.Get("/WebHello.qsl", planted);
    EXPECT_EQ(elsewhere.body, "hello 0");
    // The ended identifier is not taken again: a new one is given.
    EXPECT_NE(CookieOf(elsewhere), "");
    EXPECT_NE(CookieOf(elsewhere), planted);
  }
  // The Basic login of a request that bears a cookie does the same (a
  // value no session remembers yet: the name in lower case).
  Conn second(web_);
  const std::string before = CookieOf(second.Get("/WebHello.qsl"));
  Conn basic(web_);
  ScriptReply logged = basic.Get("/WebHello.qsl", before + BasicAuthHeader("u1", kScriptPassword));
  EXPECT_EQ(logged.body, "hello 3");
  const std::string after = CookieOf(logged);
  EXPECT_NE(after, "");
  EXPECT_NE(after, before);
  Conn again(web_);
  EXPECT_EQ(again.Get("/WebHello.qsl", before).body, "hello 0");
}

// A Basic value that once logged in is counted like any other login: after
// wrong passwords from one address the right one is refused there too (no
// session remembers it past the guessing limit), and every refusal is the
// same 401, whether the name exists or not.
TEST_F(WebScript, BasicLoginsThatWorkedOnceAreStillCounted) {
  const char* from = "127.0.0.3";
  const std::string right = BasicAuthHeader("U3", kScriptPassword);
  {
    Conn c(from, web_);
    EXPECT_EQ(c.Get("/WebUserOnly.qsl", right).body, "user page") << Log();
  }
  ScriptReply refused;
  for (int i = 0; i < 5; i++) {
    Conn c(from, web_);
    refused = c.Get("/WebUserOnly.qsl", BasicAuthHeader("U3", "wrong" + std::to_string(i)));
    EXPECT_EQ(refused.status, "HTTP/1.1 401") << i;
  }
  Conn c(from, web_);
  ScriptReply barred = c.Get("/WebUserOnly.qsl", right);
  EXPECT_EQ(barred.status, "HTTP/1.1 401");
  EXPECT_EQ(barred.body, "");
  Conn api(from, web_);
  EXPECT_EQ(api.Get("/api/1/ItemVc", right).status, "HTTP/1.1 401");
  Conn unknown(from, web_);
  ScriptReply nobody = unknown.Get("/WebUserOnly.qsl", BasicAuthHeader("NOSUCHUSER", kScriptPassword));
  EXPECT_EQ(nobody.status, refused.status);
  EXPECT_EQ(nobody.header("WWW-Authenticate"), refused.header("WWW-Authenticate"));
  EXPECT_EQ(nobody.header("Content-Length"), refused.header("Content-Length"));
  EXPECT_EQ(nobody.body, refused.body);
}

// A bearer token logs in once: the token routine is asked once for many
// requests, which share one slot; a token it refuses gets nothing.
TEST_F(WebScript, BearerTokensAreCheckedOnceAndKeepOneSlot) {
  const int before = ScriptCount(Log(), "Login: slot");
  for (int i = 0; i < 20; i++) {
    Conn c(web_);
    ASSERT_EQ(c.Get("/WebUserOnly.qsl", "Authorization: Bearer good-token\r\n").body, "user page") << i << Log();
  }
  EXPECT_EQ(ScriptCount(Log(), "Login: slot") - before, 1);
  EXPECT_EQ(ScriptCount(ReadWholeFile(dir_->file("tokens.log")), "asked good-token"), 1);
  Conn c(web_);
  EXPECT_EQ(c.Get("/WebUserOnly.qsl", "Authorization: Bearer bad-token\r\n").status, "HTTP/1.1 404");
  Conn d(web_);
  EXPECT_EQ(d.Get("/api/1/ItemVc?limit=1", "Authorization: bearer good-token\r\n").status, "HTTP/1.1 200");
}

// What no row of a login's groups names is open by the user's start level,
// whatever default a group stores; a row that closes a register closes it.
TEST_F(WebScript, RegistersNoGroupRowNamesFollowTheUsersStartLevel) {
  const std::string u5 = BasicAuthHeader("U5", kScriptPassword);
  Conn c(web_);
  ScriptReply items = c.Get("/api/1/ItemVc", u5);
  EXPECT_EQ(items.status, "HTTP/1.1 200") << items.body << Log();
  EXPECT_NE(items.body.find("<Code>A1</Code>"), std::string::npos) << items.body;
  Conn d(web_);
  ScriptReply closed = d.Get("/api/1/SyncItemVc", u5);
  EXPECT_NE(closed.status, "HTTP/1.1 200") << closed.body;
  EXPECT_EQ(closed.body.find("<Code>S1</Code>"), std::string::npos) << closed.body;
}

// The XML API over the Basic login: listings with their arguments,
// refusals with their statuses and error lines, writes that store only
// with access.
TEST_F(WebScript, TheXmlApiListsAndWritesRegistersWithTheLoginsAccess) {
  const std::string u1 = BasicAuthHeader("U1", kScriptPassword);
  const std::string u2 = BasicAuthHeader("U2", kScriptPassword);
  const std::string decl = "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>";
  auto codes = [](const std::string& body) {
    std::string out;
    for (size_t at = body.find("<Code>"); at != std::string::npos; at = body.find("<Code>", at + 1))
      out += body.substr(at + 6, body.find("</Code>", at) - at - 6) + " ";
    return out;
  };
  {
    Conn c(web_);
    ScriptReply r = c.Get("/api/1/ItemVc", u1);
    ASSERT_EQ(r.status, "HTTP/1.1 200") << r.head << r.body << Log();
    EXPECT_EQ(r.header("Content-Type").rfind("text/xml", 0), 0u) << r.head;
    EXPECT_EQ(r.body.rfind(decl + "\r\n<data  register=\"ItemVc\" sequence=\"", 0), 0u) << r.body;
    EXPECT_NE(r.body.find("systemversion=\"8.5.32.1027\">"), std::string::npos);
    EXPECT_NE(r.body.find("\r\n <ItemVc>\r\n  <Code>A1</Code>\r\n  <Name>Bolt</Name>\r\n  <Qty>4</Qty>"), std::string::npos)
        << r.body;
    EXPECT_EQ(codes(r.body), "A1 A2 A3 A4 ");
  }
  struct Case {
    const char* target;
    const char* status;
    const char* codes;  // null: not compared
    const char* error;  // null: none
  } cases[] = {
      {"/api/1/ItemVc?offset=1&limit=2", "HTTP/1.1 200", "A2 A3 ", nullptr},
      {"/api/1/ItemVc?limit=-1", "HTTP/1.1 200", "A1 A2 A3 A4 ", nullptr},
      {"/api/1/ItemVc?filter.Qty=4:9", "HTTP/1.1 200", "A1 A2 A4 ", nullptr},
      {"/api/1/ItemVc?filter.Name=bolt", "HTTP/1.1 200", "A1 ", nullptr},
      {"/api/1/ItemVc?sort=Name", "HTTP/1.1 200", "A2 A1 A3 A4 ", nullptr},
      {"/api/1/ItemVc?sort=Name&range=B:C", "HTTP/1.1 200", "A1 ", nullptr},
      {"/api/1/ItemVc?sort=Name&range=B:Cable", "HTTP/1.1 200", "A1 A3 ", nullptr},
      {"/api/1/ItemVc?sort=Name&range=:B", "HTTP/1.1 200", "A2 ", nullptr},
      {"/api/1/ItemVc?sort=Name&range=Cable", "HTTP/1.1 200", "A3 ", nullptr},
      {"/api/1/ItemVc?sort=Nope", "HTTP/1.1 422", nullptr, "the sort field does not exist"},
      {"/api/1/ItemVc?sort=Qty", "HTTP/1.1 422", nullptr, "the sort field can not be sorted on"},
      {"/api/1/ItemVc?range=A", "HTTP/1.1 422", nullptr, "can not use range without sort"},
      {"/api/1/ItemVc?updates_after=0", "HTTP/1.1 204", nullptr, nullptr},
      {"/api/1/ItemVc?deletes_after=0", "HTTP/1.1 204", nullptr, nullptr},
      {"/api/1/NoSuchVc", "HTTP/1.1 404", nullptr, "the resource was not found"},
      {"/api//ItemVc", "HTTP/1.1 404", nullptr, "the resource was not found"},
      {"/api/77/ItemVc", "HTTP/1.1 404", nullptr, "the resource was not found"},
      {"/api/1/ItemVc?fields=Code,Qty", "HTTP/1.1 200", "A1 A2 A3 A4 ", nullptr},
  };
  for (const Case& k : cases) {
    Conn c(web_);
    ScriptReply r = c.Get(k.target, u1);
    EXPECT_EQ(r.status, k.status) << k.target << "\n" << r.body;
    if (k.codes) {
      EXPECT_EQ(codes(r.body), k.codes) << k.target;
    }
    if (k.error) {
      EXPECT_NE(r.body.find("<error>\r\n" + std::string(k.error) + "\r\n</error>"), std::string::npos)
          << k.target << "\n" << r.body;
    }
  }
  // Changes since a sequence number, on a synchronised register: the data
  // element carries the last record's sequence; after it nothing is left
  // and the sequence is the number asked + 1.
  {
    Conn c(web_);
    ScriptReply all = c.Get("/api/1/SyncItemVc?updates_after=0", u1);
    EXPECT_EQ(all.status, "HTTP/1.1 200") << all.body;
    EXPECT_EQ(codes(all.body), "S1 S2 ");
    const size_t at = all.body.find("sequence=\"");
    ASSERT_NE(at, std::string::npos) << all.body;
    const long last = std::atol(all.body.c_str() + at + 10);
    EXPECT_GT(last, 1);
    Conn d(web_);
    ScriptReply one = d.Get("/api/1/SyncItemVc?updates_after=0&limit=1", u1);
    EXPECT_EQ(codes(one.body), "S1 ");
    Conn e(web_);
    ScriptReply none = e.Get("/api/1/SyncItemVc?updates_after=" + std::to_string(last), u1);
    EXPECT_EQ(codes(none.body), "");
    EXPECT_NE(none.body.find("sequence=\"" + std::to_string(last + 1) + "\""), std::string::npos) << none.body;
  }
  // Deletes since a sequence number: the UUID of each record deleted on
  // the synchronised register, in the order of deletion; the data element
  // carries the last entry's sequence, after which nothing is left.
  {
    std::vector<std::string> deleted;
    const std::string made = ReadWholeFile(dir_->file("make.log"));
    for (size_t at = made.find("deleted "); at != std::string::npos; at = made.find("deleted ", at + 1))
      deleted.push_back(made.substr(at + 8, made.find_first_of("\r\n", at) - at - 8));
    ASSERT_EQ(deleted.size(), 2u) << made;
    ASSERT_FALSE(deleted[0].empty());
    auto uuids = [](const std::string& body) {
      std::string out;
      for (size_t at = body.find("<UUID>"); at != std::string::npos; at = body.find("<UUID>", at + 1))
        out += body.substr(at + 6, body.find("</UUID>", at) - at - 6) + " ";
      return out;
    };
    auto sequence = [](const std::string& body) {
      const size_t at = body.find("sequence=\"");
      return at == std::string::npos ? -1L : std::atol(body.c_str() + at + 10);
    };
    Conn c(web_);
    ScriptReply all = c.Get("/api/1/SyncItemVc?deletes_after=0", u1);
    EXPECT_EQ(all.status, "HTTP/1.1 200") << all.body;
    EXPECT_EQ(all.body.rfind(decl + "\r\n<data  register=\"SyncItemVc\" sequence=\"", 0), 0u) << all.body;
    EXPECT_EQ(uuids(all.body), deleted[0] + " " + deleted[1] + " ") << all.body;
    EXPECT_NE(all.body.find("systemversion=\"8.5.32.1027\"><SyncItemVc_delete>\r\n <UUID>" + deleted[0] +
                            "</UUID>\r\n</SyncItemVc_delete>\r\n<SyncItemVc_delete>"),
              std::string::npos)
        << all.body;
    const long last = sequence(all.body);
    Conn d(web_);
    ScriptReply first = d.Get("/api/1/SyncItemVc?deletes_after=0&limit=1", u1);
    EXPECT_EQ(uuids(first.body), deleted[0] + " ");
    const long firstSeq = sequence(first.body);
    EXPECT_LT(firstSeq, last);
    Conn e(web_);
    ScriptReply rest = e.Get("/api/1/SyncItemVc?deletes_after=" + std::to_string(firstSeq), u1);
    EXPECT_EQ(uuids(rest.body), deleted[1] + " ");
    EXPECT_EQ(sequence(rest.body), last);
    Conn f(web_);
    ScriptReply none = f.Get("/api/1/SyncItemVc?deletes_after=" + std::to_string(last), u1);
    EXPECT_EQ(uuids(none.body), "");
    EXPECT_EQ(sequence(none.body), last + 1) << none.body;
    // The deleted records are gone from the listing of changes.
    Conn g(web_);
    EXPECT_EQ(codes(g.Get("/api/1/SyncItemVc?updates_after=0", u1).body), "S1 S2 ");
  }
  {
    Conn c(web_);
    ScriptReply r = c.Get("/api/1/ItemVc?fields=Code,Qty", u1);
    EXPECT_EQ(r.body.find("<Name>"), std::string::npos);
    EXPECT_EQ(r.body.find("<rows>"), std::string::npos);
  }
  // Methods.
  {
    Conn c(web_);
    EXPECT_EQ(c.Ask("get /api/1/ItemVc HTTP/1.1\r\nHost: x\r\n" + u1 + "\r\n").status, "HTTP/1.1 405") << Log();
    Conn d(web_);
    ScriptReply put = d.Ask("PUT /api/1/ItemVc HTTP/1.1\r\nHost: x\r\n" + u1 + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(put.status, "HTTP/1.1 200");
    EXPECT_EQ(put.body, "");
  }
  // Refusals: no login, no access to the register or to the block.
  {
    Conn c(web_);
    ScriptReply r = c.Get("/api/1/ItemVc");
    EXPECT_EQ(r.status, "HTTP/1.1 401");
    EXPECT_EQ(r.body, "");
    Conn d(web_);
    EXPECT_EQ(d.Get("/api/1/ItemVc", u2).status, "HTTP/1.1 401");
    Conn e(web_);
    ScriptReply mine = e.Get("/api/1/MailSetBlock", u1);
    EXPECT_EQ(mine.status, "HTTP/1.1 200");
    EXPECT_NE(mine.body.find("<Host>mail.example</Host>"), std::string::npos) << mine.body;
    Conn f(web_);
    ScriptReply theirs = f.Get("/api/1/MailSetBlock", u2);
    EXPECT_EQ(theirs.status, "HTTP/1.1 401");
    EXPECT_EQ(theirs.body.find("mail-secret"), std::string::npos);
  }
  // Writes: a refused one stores nothing; a POST and a PATCH store and
  // answer the saved record; a PATCH of no record answers the declaration.
  {
    Conn c(web_);
    ScriptReply refused = c.Post("/api/1/ItemVc", "set_field.Code=Z9&set_field.Name=Nope", u2);
    EXPECT_EQ(refused.status, "HTTP/1.1 401") << Log() << ReadWholeFile(dir_->file("make.log"));
    Conn d(web_);
    ScriptReply posted = d.Post("/api/1/ItemVc", "set_field.Code=B%221&set_field.Name=Nut+%3C%26%3E&set_row_field.1.Part=P2&SET_FIELD.Qty=8", u1);
    EXPECT_EQ(posted.status, "HTTP/1.1 200") << posted.body;
    EXPECT_EQ(posted.body.rfind(decl + "\r\n<data  register=\"ItemVc\" sequence=\"", 0), 0u) << posted.body;
    EXPECT_NE(posted.body.find("url=\"/api/1/ItemVc/B%221\""), std::string::npos) << posted.body;
    EXPECT_NE(posted.body.find("<Name>Nut &lt;&amp;&gt;</Name>"), std::string::npos) << posted.body;
    EXPECT_NE(posted.body.find("<row rownumber=\"1\">\r\n    <Part>P2</Part>"), std::string::npos) << posted.body;
    EXPECT_EQ(posted.body.find("<Qty>"), std::string::npos) << posted.body;  // default values are left out
    Conn e(web_);
    ScriptReply patched = e.Ask("PATCH /api/1/ItemVc/A3 HTTP/1.1\r\nHost: x\r\n" + u1 +
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 15\r\n\r\nset_field.Qty=7");
    EXPECT_EQ(patched.status, "HTTP/1.1 200");
    EXPECT_NE(patched.body.find("<Qty>7</Qty>"), std::string::npos) << patched.body;
    Conn f(web_);
    ScriptReply missing = f.Ask("PATCH /api/1/ItemVc/NONE?set_field.Qty=1 HTTP/1.1\r\nHost: x\r\n" + u1 + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(missing.status, "HTTP/1.1 404");
    EXPECT_NE(missing.body.find("<error>\r\nthe resource was not found\r\n</error>"), std::string::npos) << missing.body;
    Conn g(web_);
    EXPECT_EQ(codes(g.Get("/api/1/ItemVc?filter.Qty=7:8", u1).body), "A3 ");
    Conn h(web_);
    EXPECT_EQ(codes(h.Get("/api/1/ItemVc", u1).body), "A1 A2 A3 A4 B&quot;1 ");
    // A listing's whole reply, escaped values and all, line by line.
    Conn k(web_);
    std::string last = k.Get("/api/1/ItemVc?fields=Code,Name&offset=4", u1).body;
    const size_t sequence = last.find("sequence=\"");
    ASSERT_NE(sequence, std::string::npos) << last;
    last.erase(sequence + 10, last.find('"', sequence + 10) - sequence - 10);
    EXPECT_EQ(last, decl + "\r\n<data  register=\"ItemVc\" sequence=\"\" systemversion=\"8.5.32.1027\">\r\n <ItemVc>\r\n"
                    "  <Code>B&quot;1</Code>\r\n  <Name>Nut &lt;&amp;&gt;</Name>\r\n </ItemVc>\r\n</data>");
  }
}

// An API write answers what became of it: a record that was not saved
// (here a main key already taken) is an error with the refusal's message,
// never 200. Dates travel year-month-day both ways; a key in the path
// reads that one record.
TEST_F(WebScript, ApiWritesAnswerTheirOutcomeAndKeysAndDatesTravelInTheFixedForm) {
  const std::string u1 = BasicAuthHeader("U1", kScriptPassword);
  auto codes = [](const std::string& body) {
    std::string out;
    for (size_t at = body.find("<Code>"); at != std::string::npos; at = body.find("<Code>", at + 1))
      out += body.substr(at + 6, body.find("</Code>", at) - at - 6) + " ";
    return out;
  };
  Conn c(web_);
  ScriptReply posted = c.Post("/api/1/ItemVc", "set_field.Code=D1&set_field.Name=Dated&set_field.Due=2026-03-05", u1);
  EXPECT_EQ(posted.status, "HTTP/1.1 200") << posted.body;
  EXPECT_NE(posted.body.find("<Due>2026-03-05</Due>"), std::string::npos) << posted.body;
  Conn d(web_);
  ScriptReply one = d.Get("/api/1/ItemVc/D1", u1);
  EXPECT_EQ(one.status, "HTTP/1.1 200");
  EXPECT_EQ(codes(one.body), "D1 ") << one.body;
  EXPECT_NE(one.body.find("<Due>2026-03-05</Due>"), std::string::npos) << one.body;
  Conn e(web_);
  ScriptReply none = e.Get("/api/1/ItemVc/D9", u1);
  EXPECT_EQ(none.status, "HTTP/1.1 404");
  EXPECT_NE(none.body.find("<error>\r\nthe resource was not found\r\n</error>"), std::string::npos) << none.body;
  // The same main key again: refused with its message, nothing stored.
  Conn f(web_);
  ScriptReply twice = f.Post("/api/1/ItemVc", "set_field.Code=D1&set_field.Name=Again", u1);
  EXPECT_EQ(twice.status, "HTTP/1.1 422") << twice.body;
  EXPECT_NE(twice.body.find("<error  code=\"1547\""), std::string::npos) << twice.body;
  EXPECT_EQ(twice.body.find("<data"), std::string::npos) << twice.body;
  // A change of the main key to one another record holds: the same
  // message, and both records stay as they were.
  Conn p(web_);
  ScriptReply taken = p.Ask("PATCH /api/1/ItemVc/D1?set_field.Code=A1&set_field.Name=Moved HTTP/1.1\r\nHost: x\r\n" + u1 +
                            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(taken.status, "HTTP/1.1 422") << taken.body;
  EXPECT_NE(taken.body.find("<error  code=\"1547\" description=\"A record with this key exists already\""),
            std::string::npos)
      << taken.body;
  Conn q(web_);
  EXPECT_NE(q.Get("/api/1/ItemVc/A1", u1).body.find("<Name>Bolt</Name>"), std::string::npos);
  Conn g(web_);
  ScriptReply kept = g.Get("/api/1/ItemVc/D1", u1);
  EXPECT_NE(kept.body.find("<Name>Dated</Name>"), std::string::npos) << kept.body;
  // A date changed by PATCH reads back as sent.
  Conn h(web_);
  ScriptReply patched = h.Ask("PATCH /api/1/ItemVc/D1?set_field.Due=2027-12-31 HTTP/1.1\r\nHost: x\r\n" + u1 +
                        "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(patched.status, "HTTP/1.1 200");
  Conn i(web_);
  EXPECT_NE(i.Get("/api/1/ItemVc/D1", u1).body.find("<Due>2027-12-31</Due>"), std::string::npos);
}

// API edits run the after-edit hooks of the register's record window, as
// if typed there: a hook fills another field; unchanged values and fields
// the window does not show run none.
TEST_F(WebScript, ApiEditsRunTheRecordWindowsFieldHooks) {
  const std::string u1 = BasicAuthHeader("U1", kScriptPassword);
  const std::string hooks = dir_->file("hooks.log");
  const size_t before = ReadWholeFile(hooks).size();
  Conn c(web_);
  ScriptReply posted = c.Post("/api/1/ItemVc", "set_field.Code=H1&set_field.Name=hooked&set_field.Qty=5", u1);
  EXPECT_EQ(posted.status, "HTTP/1.1 200");
  // Qty was set after the hook: the edit wins.
  EXPECT_NE(posted.body.find("<Qty>5</Qty>"), std::string::npos) << posted.body;
  Conn d(web_);
  posted = d.Post("/api/1/ItemVc", "set_field.Code=H2&set_field.Name=hooked", u1);
  EXPECT_NE(posted.body.find("<Qty>42</Qty>"), std::string::npos) << posted.body;
  // A row edit past the rows starts a row at that number; its hook sees it.
  Conn e(web_);
  ScriptReply patched = e.Ask("PATCH /api/1/ItemVc/H2?set_field.Name=hooked&set_row_field.2.Part=P9 HTTP/1.1\r\nHost: x\r\n" +
                        u1 + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(patched.status, "HTTP/1.1 200");
  EXPECT_NE(patched.body.find("<Name>row 2</Name>"), std::string::npos) << patched.body;
  EXPECT_NE(patched.body.find("<Part>P9</Part>"), std::string::npos) << patched.body;
  const std::string log = ReadWholeFile(hooks).substr(before);
  // Code and Name of each POST, then only the row cell of the PATCH (its
  // Name was already "hooked").
  EXPECT_EQ(ScriptCount(log, "Code 4242 -1"), 2) << log;
  EXPECT_EQ(ScriptCount(log, "Name 4242 -1"), 2) << log;
  EXPECT_EQ(ScriptCount(log, "Part 4242 2"), 1) << log;
  EXPECT_EQ(ScriptCount(log, "Qty"), 0) << log;
}

// A posted record starts as the register's new records do (its defaults
// hook ran before the request's values); a login whose access group closes
// the interface, and a body that is not a form, are refused and store
// nothing.
TEST_F(WebScript, ApiWritesStartAsNewRecordsAndRefuseClosedLoginsAndForeignBodies) {
  const std::string u1 = BasicAuthHeader("U1", kScriptPassword);
  const std::string u4 = BasicAuthHeader("U4", kScriptPassword);
  {
    Conn c(web_);
    ScriptReply posted = c.Post("/api/1/ItemVc", "set_field.Code=N1&set_field.Name=Fresh", u1);
    EXPECT_EQ(posted.status, "HTTP/1.1 200") << posted.body;
    EXPECT_NE(posted.body.find("<Count>7</Count>"), std::string::npos) << posted.body;
    // A value sent wins over the default.
    Conn d(web_);
    posted = d.Post("/api/1/ItemVc", "set_field.Code=N2&set_field.Count=3", u1);
    EXPECT_NE(posted.body.find("<Count>3</Count>"), std::string::npos) << posted.body;
  }
  const std::string notAllowed = "<error>\r\nthe resource is not allowed\r\n</error>";
  {
    Conn c(web_);
    ScriptReply read = c.Get("/api/1/ItemVc", u4);
    EXPECT_EQ(read.status, "HTTP/1.1 405") << read.body;
    EXPECT_NE(read.body.find(notAllowed), std::string::npos) << read.body;
    EXPECT_EQ(read.body.find("A1"), std::string::npos) << read.body;
    Conn d(web_);
    ScriptReply write = d.Post("/api/1/ItemVc", "set_field.Code=N3&set_field.Name=Closed", u4);
    EXPECT_EQ(write.status, "HTTP/1.1 405") << write.body;
    EXPECT_NE(write.body.find(notAllowed), std::string::npos) << write.body;
  }
  struct Body {
    const char* method;
    const char* target;
    const char* type;
    const char* body;
  } foreign[] = {
      {"POST", "/api/1/ItemVc", "application/json", "{\"Code\": \"N4\", \"Name\": \"json\""},
      {"PATCH", "/api/1/ItemVc/A2", "application/json", "{\"Name\": \"json\"}"},
      {"POST", "/api/1/ItemVc", "text/plain", "set_field.Code=N5"},
  };
  for (const Body& b : foreign) {
    Conn c(web_);
    const std::string body = b.body;
    ScriptReply r = c.Ask(std::string(b.method) + " " + b.target + " HTTP/1.1\r\nHost: x\r\n" + u1 +
                          "Content-Type: " + b.type + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
    EXPECT_EQ(r.status, "HTTP/1.1 415") << b.method << " " << b.type << "\n" << r.body;
    EXPECT_NE(r.body.find("is not a form"), std::string::npos) << r.body;
  }
  // A form body with its character set is a form.
  {
    Conn c(web_);
    const std::string body = "set_field.Code=N6";
    ScriptReply r = c.Ask("POST /api/1/ItemVc HTTP/1.1\r\nHost: x\r\n" + u1 +
                          "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(r.status, "HTTP/1.1 200") << r.body;
  }
  // A settings block is read only: a write is not allowed, and the login
  // is not asked again as if its password were wrong.
  for (const char* method : {"POST", "PATCH"}) {
    Conn c(web_);
    const std::string body = "set_field.Host=changed.example";
    ScriptReply r = c.Ask(std::string(method) + " /api/1/MailSetBlock HTTP/1.1\r\nHost: x\r\n" + u1 +
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(r.status, "HTTP/1.1 405") << method << "\n" << r.body;
    EXPECT_NE(r.body.find("the method is not allowed"), std::string::npos) << r.body;
  }
  {
    Conn c(web_);
    EXPECT_NE(c.Get("/api/1/MailSetBlock", u1).body.find("<Host>mail.example</Host>"), std::string::npos);
  }
  for (const char* code : {"N3", "N4", "N5"}) {
    Conn c(web_);
    EXPECT_EQ(c.Get(std::string("/api/1/ItemVc/") + code, u1).status, "HTTP/1.1 404") << code;
  }
  Conn c(web_);
  ScriptReply kept = c.Get("/api/1/ItemVc/A2", u1);
  EXPECT_NE(kept.body.find("<Name>Anchor</Name>"), std::string::npos) << kept.body;
}

// API writes and reads sent together on one kept-alive connection, as its
// first bytes and after a served read: each is answered in its turn, each
// read finds the write before it, and a write of a login without access
// is refused in its place.
TEST_F(WebScript, PipelinedApiWritesAndReadsAreAnsweredInTurn) {
  const std::string u1 = BasicAuthHeader("U1", kScriptPassword);
  const std::string u4 = BasicAuthHeader("U4", kScriptPassword);
  auto write = [&](const char* method, const std::string& target, const std::string& body, const std::string& who) {
    return std::string(method) + " " + target + " HTTP/1.1\r\nHost: x\r\n" + who +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  auto read = [&](const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + u1 + "\r\n"; };
  for (const bool servedFirst : {false, true}) {
    SCOPED_TRACE(servedFirst ? "after a served read" : "as the first bytes");
    const std::string code = servedFirst ? "Q2" : "Q1";
    const std::string path = "/api/1/ItemVc/" + code;
    Conn c(web_);
    if (servedFirst) {
      ASSERT_EQ(c.Get("/api/1/ItemVc/A1", u1).status, "HTTP/1.1 200");
    }
    send_all(c.fd(), write("POST", "/api/1/ItemVc", "set_field.Code=" + code + "&set_field.Name=first", u1) +
                         read(path) + write("PATCH", path, "set_field.Name=second", u1) + read(path) +
                         write("PATCH", path, "set_field.Name=third", u4) + read(path));
    struct Want {
      const char* status;
      const char* text;
    } const wants[] = {{"HTTP/1.1 200", "<Name>first</Name>"},  {"HTTP/1.1 200", "<Name>first</Name>"},
                       {"HTTP/1.1 200", "<Name>second</Name>"}, {"HTTP/1.1 200", "<Name>second</Name>"},
                       {"HTTP/1.1 405", "not allowed"},         {"HTTP/1.1 200", "<Name>second</Name>"}};
    for (size_t i = 0; i < std::size(wants); i++) {
      const ScriptReply r = c.Ask("");
      EXPECT_EQ(r.status, wants[i].status) << "reply " << i << "\n" << r.body;
      EXPECT_NE(r.body.find(wants[i].text), std::string::npos) << "reply " << i << "\n" << r.body;
    }
  }
}

// Users limited to their own records ("limitedAccess"), and a register
// whose records belong to users.
std::string OwnRecordsDataDef() {
  std::string users = kWebUsersDataDef;
  const std::string code = "RecordField(\"Code\", 1, 20, \"\");\n";
  users.insert(users.find(code) + code.size(), "RecordField(\"limitedAccess\", 10, 0, \"\");\n");
  return users + kWebModuleDataDef + R"(RecordBegin("OwnVc", "-", "ownvc");
RecordField("SerNr", 5, 0, "");
RecordField("Owner", 1, 20, "");
RecordField("Name", 1, 40, "");
FieldIsUser("Owner");
NEWAUTOSYNCREGISTER(1, 1);
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("UUIDHistoryVc", "-", "uuidhistvc");
RecordField("ForUUID", 50, 0, "");
RecordField("VcName", 1, 20, "");
RecordField("HistSeqNo", 59, 0, "");
RecordField("Op", 10, 0, "");
RecordField("Date", 6, 0, "");
RecordField("OriginalImage", 41, 0, "");
MainKeyBegin("ForUUID", 0);
KeySegment("ForUUID"); KeySegment("HistSeqNo");
KeyBegin("OpSeqNo"); KeySegment("VcName"); KeySegment("Op"); KeySegment("HistSeqNo");
EndRecord;
BlockBegin("SyncOptionBlock", "-", "syncopt");
RecordField("Activate", 10, 0, "");
RecordField("Interval", 5, 0, "");
EndBlock;
SOURCEFILE("qsl", 0);
)";
}

constexpr char kMakeOwnRecords[] = R"(GLOBAL UPDATING PROCEDURE MakeOwnRecords(STRING pw) BEGIN
  RECORD UserVc usr;
  RECORD OwnVc o;
  RECORD ModuleBlock mb;
  RECORD SyncOptionBlock so;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("make.log", "no company 1"); END;
  RECORDNEW(usr);
  usr.Code = "ADM";
  usr.NewPassWord = CALCPASSWORD("ADM", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("make.log", "ADM not stored"); END;
  RECORDNEW(usr);
  usr.Code = "OWN";
  usr.limitedAccess = 1;
  usr.NewPassWord = CALCPASSWORD("OWN", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("make.log", "OWN not stored"); END;
  RECORDNEW(o);
  o.SerNr = 1; o.Owner = "OWN"; o.Name = "mine";
  IF RECORDINSERT(o, false) = false BEGIN LogTextToFile("make.log", "record 1 not stored"); END;
  RECORDNEW(o);
  o.SerNr = 2; o.Owner = "BOB"; o.Name = "bobs";
  IF RECORDINSERT(o, false) = false BEGIN LogTextToFile("make.log", "record 2 not stored"); END;
  // Records 8 (his) and 9 (another's) removed with synchronisation on:
  // their deletes are kept in the history with their last images.
  BLOCKLOAD(so);
  so.Activate = 1;
  BLOCKSTORE(so);
  RECORDNEW(o);
  o.SerNr = 8; o.Owner = "OWN"; o.Name = "gone-mine";
  RECORDINSERT(o, false);
  LogTextToFile("make.log", "own " & GETFIELDVALUEBYNAME(o, "UUID", -1));
  RECORDDELETE(o);
  RECORDNEW(o);
  o.SerNr = 9; o.Owner = "BOB"; o.Name = "gone-bobs";
  RECORDINSERT(o, false);
  LogTextToFile("make.log", "bobs " & GETFIELDVALUEBYNAME(o, "UUID", -1));
  RECORDDELETE(o);
  BLOCKLOAD(mb);
  mb.AllowBasicHttpAuth = 1;
  mb.RestAPI = 1;
  BLOCKSTORE(mb);
  LogTextToFile("make.log", "made");
END;
)";

// The REST API holds a login limited to his own records to them, as the
// client connection does: another user's record is in no listing (by key,
// by change or by removal), is not found by its key and is not changed, and no record
// goes under another owner by his writes; a login without the limit gets
// both.
TEST(WebApiAccess, ALoginLimitedToHisOwnRecordsReadsAndChangesNoOther) {
  TempFolder dir;
  ASSERT_TRUE(MakeScriptFolder(dir, OwnRecordsDataDef(), {{"qsl/make.qsl", kMakeOwnRecords}}));
  RunResult made = RunRoutine(dir.path(), "MakeOwnRecords", {kScriptPassword});
  ASSERT_FALSE(made.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("make.log")).find("made"), std::string::npos)
      << ReadWholeFile(dir.file("make.log")) << ReadWholeFile(dir.file("tarno.log"));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string own = BasicAuthHeader("OWN", kScriptPassword), adm = BasicAuthHeader("ADM", kScriptPassword);
  auto get = [&](const std::string& path, const std::string& login) {
    Conn c(web);
    return c.Get(path, login);
  };
  const struct {
    const char* path;
    const std::string& login;
    const char* status;
    bool mine, bobs;
  } cases[] = {
      {"/api/1/OwnVc", own, "HTTP/1.1 200", true, false},
      {"/api/1/OwnVc?filter.Owner=BOB", own, "HTTP/1.1 200", false, false},
      {"/api/1/OwnVc?updates_after=0", own, "HTTP/1.1 200", true, false},
      {"/api/1/OwnVc/1", own, "HTTP/1.1 200", true, false},
      {"/api/1/OwnVc/2", own, "HTTP/1.1 404", false, false},
      {"/api/1/OwnVc", adm, "HTTP/1.1 200", true, true},
      {"/api/1/OwnVc/2", adm, "HTTP/1.1 200", false, true},
  };
  for (const auto& c : cases) {
    const ScriptReply r = get(c.path, c.login);
    EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.body;
    EXPECT_EQ(r.body.find("<Name>mine</Name>") != std::string::npos, c.mine) << c.path << "\n" << r.body;
    EXPECT_EQ(r.body.find("<Name>bobs</Name>") != std::string::npos, c.bobs) << c.path << "\n" << r.body;
  }
  {
    Conn c(web);
    const ScriptReply r = c.Ask("PATCH /api/1/OwnVc/2?set_field.Name=taken HTTP/1.1\r\nHost: x\r\n" + own +
                                "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(r.status, "HTTP/1.1 404") << r.body;
  }
  // Nor does he store a record under another owner, new or his own moved
  // to one; his own records he still writes.
  auto write = [&](const char* method, const std::string& path) {
    Conn c(web);
    return c.Ask(std::string(method) + " " + path + " HTTP/1.1\r\nHost: x\r\n" + own + "Content-Length: 0\r\n\r\n");
  };
  const struct {
    const char* method;
    const char* path;
    const char* status;
  } writes[] = {
      {"POST", "/api/1/OwnVc?set_field.SerNr=3&set_field.Owner=BOB&set_field.Name=planted", "HTTP/1.1 422"},
      {"PATCH", "/api/1/OwnVc/1?set_field.Owner=BOB", "HTTP/1.1 422"},
      {"POST", "/api/1/OwnVc?set_field.SerNr=4&set_field.Owner=OWN&set_field.Name=new", "HTTP/1.1 200"},
      {"PATCH", "/api/1/OwnVc/1?set_field.Name=renamed", "HTTP/1.1 200"},
  };
  for (const auto& w : writes) {
    const ScriptReply r = write(w.method, w.path);
    EXPECT_EQ(r.status, w.status) << w.path << "\n" << r.body;
    if (std::string(w.status) == "HTTP/1.1 422") {
      EXPECT_NE(r.body.find("field=\"Owner\""), std::string::npos) << w.path << "\n" << r.body;
    }
  }
  // The removed records: his delete is listed to him, another's only to a
  // login without the limit.
  {
    const std::string made = ReadWholeFile(dir.file("make.log"));
    auto uuid = [&](const std::string& who) {
      const size_t at = made.find(who + " ");
      if (at == std::string::npos) return std::string("?");
      const size_t from = at + who.size() + 1;
      return made.substr(from, made.find_first_of("\r\n", from) - from);
    };
    const std::string mine = uuid("own"), bobs = uuid("bobs");
    ASSERT_EQ(mine.size(), 44u) << made;
    const std::string limited = get("/api/1/OwnVc?deletes_after=0", own).body;
    const std::string full = get("/api/1/OwnVc?deletes_after=0", adm).body;
    EXPECT_NE(limited.find("<UUID>" + mine + "</UUID>"), std::string::npos) << limited;
    EXPECT_EQ(limited.find(bobs), std::string::npos) << limited;
    EXPECT_NE(full.find("<UUID>" + mine + "</UUID>"), std::string::npos) << full;
    EXPECT_NE(full.find("<UUID>" + bobs + "</UUID>"), std::string::npos) << full;
  }
  const std::string all = get("/api/1/OwnVc", adm).body;
  EXPECT_NE(all.find("<Name>bobs</Name>"), std::string::npos) << all;
  EXPECT_EQ(all.find("planted"), std::string::npos) << all;
  EXPECT_NE(all.find("<Name>renamed</Name>"), std::string::npos) << all;
  EXPECT_NE(all.find("<Name>new</Name>"), std::string::npos) << all;
  EXPECT_EQ(get("/api/1/OwnVc/1", own).status, "HTTP/1.1 200");
  server->Stop(SIGTERM, 10000);
}

// Mail 7 and an opening of it recorded yesterday for the web's mailbox
// (0, no user's); the check lists the read flags.
constexpr char kOpenedMailScript[] = R"(GLOBAL UPDATING PROCEDURE SeedOpenedMail() BEGIN
  RECORD MailVc m;
  RECORD MailReadVc f;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("seed.log", "no company"); END;
  RECORDNEW(m);
  m.SerNr = 7;
  IF RECORDINSERT(m, false) = false BEGIN LogTextToFile("seed.log", "no mail"); END;
  RECORDNEW(f);
  f.mailSerNr = 7; f.mailBoxNr = 0; f.Flag = 8; f.TransDate = ADDDAY(CURRENTDATE, -1); f.Comment = "earlier";
  IF RECORDINSERT(f, false) = false BEGIN LogTextToFile("seed.log", "no flag"); END;
  LogTextToFile("seed.log", "seeded");
END;
GLOBAL PROCEDURE CheckFlags() BEGIN
  RECORD MailReadVc f;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("check.log", "no company"); END;
  WHILE LOOPMAIN(f, 1, true) BEGIN
    LogTextToFile("check.log", "read " & f.mailSerNr & " kind " & f.Flag & " " & f.Comment);
  END;
END;
)";

// The read-tracking image needs no login (the mail's reader has none),
// and anyone may ask for it by a guessed mail number as often as he
// likes: a mail's opening is recorded once, later requests add no flag,
// whatever address they name.
TEST(MailReadImage, AMailsOpeningIsRecordedOnce) {
  TempFolder dir;
  ASSERT_TRUE(MakeScriptFolder(dir, std::string(kMailsDataDef) + kMailReadDataDef + kScriptsDataDef,
                               {{"qsl/mail.qsl", kOpenedMailScript}}));
  RunResult seeded = RunRoutine(dir.path(), "SeedOpenedMail", {}, {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos)
      << ReadWholeFile(dir.file("seed.log")) << ReadWholeFile(dir.file("tarno.log"));
  {
    int web = 0;
    ListeningProcess server = StartWebServer(dir, &web, {"--noemail"});
    ASSERT_TRUE(server.listening) << server.failures;
    for (const char* target : {"/SetExternalMailReadFlag/7/anna/img.png", "/SetExternalMailReadFlag/7/img.png",
                               "/SetExternalMailReadFlag/7/planted%20text/img.png"})
      EXPECT_EQ(HttpGet(web, target).code(), "200") << target;
    server->Stop(SIGTERM, 10000);
  }
  RunResult check = RunRoutine(dir.path(), "CheckFlags", {}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  EXPECT_EQ(LoggedTexts(dir.file("check.log")), "read 7 kind 8 earlier\n") << ReadWholeFile(dir.file("tarno.log"));
}

// A web server with its HTTP threads whose disk flushes the tests' preload
// library slows by delayUs each.
ListeningProcess StartSlowFlushWebServer(TempFolder& dir, int* web, int threads, int delayUs) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return StartWebServer(dir, web, {"--http-threads=" + std::to_string(threads)},
                        {std::string("LD_PRELOAD=") + TARNO_SYNCCOUNT_LIBRARY,
                         "TARNO_SYNCCOUNT_DELAY_US=" + std::to_string(delayUs),
                         std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                             "verify_asan_link_order=0"});
}

// The start of the API tests' Python clients: the login's headers, conn()
// for a connection to the server and ask(c, method, path, body) for one
// request on it, which gives the status and the body.
std::string ApiClientScript(int web) {
  std::string script = "import http.client,base64,re,threading\n";
  script += "auth={'Authorization':'Basic '+base64.b64encode(b'U1:";
  script += kScriptPassword;
  script += "').decode(),\n      'Content-Type':'application/x-www-form-urlencoded'}\nport=";
  script += std::to_string(web);
  script += "\ndef conn(): return http.client.HTTPConnection('127.0.0.1',port,timeout=30)\n"
            "def ask(c,method,path,body=None):\n"
            "  c.request(method,path,body=body,headers=auth)\n"
            "  r=c.getresponse();return r.status,r.read().decode()\n";
  return script;
}

// 100 writes and reads taking turns on fresh connections (Python's
// client), each write a change of one record or a new record: no read
// finds the old value.
void ExpectEachReadSeesTheWriteBefore(const TempFolder& dir, int web) {
  const std::string d = dir.path();
  const std::string script =
      ApiClientScript(web) +
      "def once(method,path,body=None):\n"
      "  c=conn();r=ask(c,method,path,body);c.close();return r\n"
      "stale=[]\n"
      "for i in range(100):\n"
      "  if i%2==0:\n"
      "    s,b=once('PATCH','/api/1/ItemVc/A1','set_field.Name=v%d'%i)\n"
      "    want='<Name>v%d</Name>'%i;path='/api/1/ItemVc/A1'\n"
      "  else:\n"
      "    s,b=once('POST','/api/1/ItemVc','set_field.Code=R%d&set_field.Name=new%d'%(i,i))\n"
      "    want='<Name>new%d</Name>'%i;path='/api/1/ItemVc/R%d'%i\n"
      "  if s!=200: stale.append('write %d: %d'%(i,s))\n"
      "  s,b=once('GET',path)\n"
      "  if s!=200 or want not in b: stale.append('read %d: %d'%(i,s))\n"
      "print(len(stale),' '.join(stale[:5]))\n";
  WriteFile(d + "/turns.py", script);
  EXPECT_EQ(CommandOutput("python3 " + d + "/turns.py"), "0 \n") << ReadWholeFile(d + "/tarno.log");
}

// An API write is answered after its commit, and the thread that answers
// the next request reads what was committed, with the disk's flushes
// slowed.
TEST(WebApiCommits, AReadAfterAnAnsweredWriteSeesIt) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeScriptSite(dir));
  int web = 0;
  ListeningProcess server = StartSlowFlushWebServer(dir, &web, 2, 4000);
  ASSERT_TRUE(server.listening) << server.failures;
  ExpectEachReadSeesTheWriteBefore(dir, web);
  server->Stop(SIGTERM, 10000);
}

// A journaled server whose database flushes are delayed answers a write
// once its journal commit is on the device, before the database file has
// it: the HTTP thread that answers the next read still finds it.
TEST(WebApiCommits, AReadAfterAWriteAnsweredFromTheJournalSeesIt) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeScriptSite(dir));
  std::filesystem::create_directories(dir.path() + "/journal");
  int web = 0;
  ListeningProcess server =
      StartWebServer(dir, &web, {"--http-threads=2", "--force-journal", "--delay-db-flush"});
  ASSERT_TRUE(server.listening) << server.failures;
  ExpectEachReadSeesTheWriteBefore(dir, web);
  server->Stop(SIGTERM, 10000);
}

// Reads on several connections at once while one connection writes: a
// read sent after a write was answered finds that write or a later one,
// whichever HTTP thread serves it (the disk's flushes slowed, as above).
TEST(WebApiCommits, ReadsBesideAWriterSeeEveryAnsweredWrite) {
  TempFolder dir;
  const std::string d = dir.path();
  ASSERT_NO_FATAL_FAILURE(MakeScriptSite(dir));
  int web = 0;
  ListeningProcess server = StartSlowFlushWebServer(dir, &web, 4, 2000);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string script =
      ApiClientScript(web) +
      "lock=threading.Lock();acked=[0];done=[False];stale=[];reads=[0]\n"
      "def writer():\n"
      "  c=conn()\n"
      "  for i in range(1,61):\n"
      "    c.request('PATCH','/api/1/ItemVc/A1','set_field.Name=v%d'%i,headers=auth)\n"
      "    r=c.getresponse();r.read()\n"
      "    if r.status!=200: stale.append('write %d: %d'%(i,r.status))\n"
      "    with lock: acked[0]=i\n"
      "  done[0]=True\n"
      "def reader():\n"
      "  c=conn()\n"
      "  while not done[0]:\n"
      "    with lock: least=acked[0]\n"
      "    c.request('GET','/api/1/ItemVc/A1',headers=auth)\n"
      "    r=c.getresponse();b=r.read().decode()\n"
      "    m=re.search('<Name>v([0-9]+)</Name>',b)\n"
      "    seen=int(m.group(1)) if m else 0\n"
      "    if r.status!=200 or seen<least: stale.append('read saw %d after %d'%(seen,least))\n"
      "    with lock: reads[0]+=1\n"
      "ts=[threading.Thread(target=reader) for _ in range(6)]+[threading.Thread(target=writer)]\n"
      "for t in ts: t.start()\n"
      "for t in ts: t.join()\n"
      "print(len(stale),reads[0]>6,' '.join(stale[:5]))\n";
  WriteFile(d + "/beside.py", script);
  EXPECT_EQ(CommandOutput("python3 " + d + "/beside.py"), "0 True \n") << ReadWholeFile(d + "/tarno.log");
  server->Stop(SIGTERM, 10000);
}

// One HTTP thread reads a listing twice between writes on one connection:
// the second read finds the thread's cache and view as the first left
// them, and the read after each write (a changed record, a new one) still
// sees everything answered so far.
TEST(WebApiCommits, ListingsReadAgainBetweenWritesSeeEachOne) {
  TempFolder dir;
  const std::string d = dir.path();
  ASSERT_NO_FATAL_FAILURE(MakeScriptSite(dir));
  int web = 0;
  ListeningProcess server = StartSlowFlushWebServer(dir, &web, 1, 2000);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string script =
      ApiClientScript(web) +
      "c=conn();faults=[];want=[]\n"
      "for i in range(40):\n"
      "  if i%2==0:\n"
      "    s,b=ask(c,'PATCH','/api/1/ItemVc/A1','set_field.Name=v%d'%i)\n"
      "    want=[w for w in want if not w.startswith('<Name>v')]+['<Name>v%d</Name>'%i]\n"
      "  else:\n"
      "    s,b=ask(c,'POST','/api/1/ItemVc','set_field.Code=L%02d&set_field.Name=n%d'%(i,i))\n"
      "    want.append('<Code>L%02d</Code>'%i)\n"
      "  if s!=200: faults.append('write %d: %d'%(i,s))\n"
      "  s1,b1=ask(c,'GET','/api/1/ItemVc?fields=Code,Name')\n"
      "  s2,b2=ask(c,'GET','/api/1/ItemVc?fields=Code,Name')\n"
      "  if s1!=200 or s2!=200 or b1!=b2: faults.append('reads %d differ'%i)\n"
      "  missing=[w for w in want if w not in b2]\n"
      "  if missing: faults.append('read %d lacks %s'%(i,missing[0]))\n"
      "print(len(faults),' '.join(faults[:5]))\n";
  WriteFile(d + "/again.py", script);
  EXPECT_EQ(CommandOutput("python3 " + d + "/again.py"), "0 \n") << ReadWholeFile(d + "/tarno.log");
  server->Stop(SIGTERM, 10000);
}

// Web logins take at most their share of the slot table: with 1 percent
// (five slots) the sixth browser's login fails, with a line in the log,
// and failed logins keep no slot, so a guesser never fills it.
TEST(WebSlots, WebLoginsStayWithinTheirShareOfTheSlotTable) {
  TempFolder dir;
  const std::string d = dir.path();
  ASSERT_NO_FATAL_FAILURE(MakeScriptSite(dir));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2", "--web-slot-share=1"});
  ASSERT_TRUE(server.listening) << server.failures;
  // Failed logins first: none of them keeps a slot.
  for (int i = 0; i < 8; i++) {
    Conn c(web);
    EXPECT_EQ(c.Post("/dologin", "login=NOSUCH" + std::to_string(i) + "&passwd=x").header("Location"),
              "/WebUnknownLogin.qsl");
  }
  // Each browser (no cookie) logs in on a slot of its own.
  for (int i = 0; i < 5; i++) {
    Conn c(web);
    ScriptReply r = c.Post("/dologin", std::string("login=U1&passwd=") + kScriptPassword);
    EXPECT_NE(r.header("Location"), "/WebUnknownLogin.qsl") << i << ReadWholeFile(d + "/tarno.log");
  }
  Conn c(web);
  EXPECT_EQ(c.Post("/dologin", std::string("login=U1&passwd=") + kScriptPassword).header("Location"), "/WebUnknownLogin.qsl");
  // The page is that of a wrong password; the log says why it was not
  // (it said nothing, and every login failed so until sessions ended).
  EXPECT_NE(server->Stop(SIGTERM, 20000), -2);
  EXPECT_NE(ReadWholeFile(d + "/tarno.log").find("A web login was refused: the 5 slots for web logins are in use"),
            std::string::npos)
      << ReadWholeFile(d + "/tarno.log");
}

// One user's web logins stay within the user's cap of sessions: the
// third browser of U1 gets the page of a failed login, with the reason in
// the log, while another user still logs in.
TEST(WebSlots, OneUsersWebLoginsStayWithinItsCapOfSessions) {
  TempFolder dir;
  const std::string d = dir.path();
  ASSERT_NO_FATAL_FAILURE(MakeScriptSite(dir));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2", "--sessions-per-user=2"});
  ASSERT_TRUE(server.listening) << server.failures;
  for (int i = 0; i < 2; i++) {
    Conn c(web);
    ScriptReply r = c.Post("/dologin", std::string("login=U1&passwd=") + kScriptPassword);
    EXPECT_NE(r.header("Location"), "/WebUnknownLogin.qsl") << i << ReadWholeFile(d + "/tarno.log");
  }
  Conn third(web);
  EXPECT_EQ(third.Post("/dologin", std::string("login=U1&passwd=") + kScriptPassword).header("Location"),
            "/WebUnknownLogin.qsl");
  Conn other(web);
  EXPECT_NE(other.Post("/dologin", std::string("login=U2&passwd=") + kScriptPassword).header("Location"),
            "/WebUnknownLogin.qsl");
  EXPECT_NE(server->Stop(SIGTERM, 20000), -2);
  EXPECT_NE(ReadWholeFile(d + "/tarno.log").find("(2 sessions of the user are open, at most 2)"), std::string::npos)
      << ReadWholeFile(d + "/tarno.log");
}

// An API write whose value does not fit its field is refused with the
// field and the reason, and nothing of it is stored: not the bad value,
// not the good values sent with it, not a new record.
TEST_F(WebScript, ApiWritesRefuseValuesThatDoNotFitTheirFields) {
  const std::string u1 = BasicAuthHeader("U1", kScriptPassword);
  Conn c(web_);
  ScriptReply posted = c.Post("/api/1/ItemVc",
                              "set_field.Code=V1&set_field.Name=Valid&set_field.Qty=7&set_field.Count=100"
                              "&set_field.Due=2026-03-05&set_row_field.0.Part=P1",
                              u1);
  ASSERT_EQ(posted.status, "HTTP/1.1 200") << posted.body;
  Conn d(web_);
  const std::string before = d.Get("/api/1/ItemVc/V1", u1).body;
  ASSERT_NE(before.find("<Qty>7</Qty>"), std::string::npos) << before;
  const std::string longName(41, 'n'), longCode(21, 'C'), longPart(21, 'p');
  struct Case {
    const char* what;
    std::string edits;
    const char* field;
    const char* reason;
  };
  const Case cases[] = {
      {"letters in a number", "set_field.Qty=abc", "Qty", "not a whole number"},
      {"a number past its range", "set_field.Qty=70000", "Qty", "not a whole number"},
      {"a number with a tail", "set_field.Qty=7x", "Qty", "not a whole number"},
      {"a long integer past its range", "set_field.Count=99999999999", "Count", "not a whole number"},
      {"a decimal with two points", "set_field.Price=1.2.3", "Price", "not a number"},
      {"a month and day that do not exist", "set_field.Due=2026-13-45", "Due", "not a date"},
      {"a day past the month's end", "set_field.Due=2026-02-30", "Due", "not a date"},
      {"a date in another form", "set_field.Due=05.03.2026", "Due", "not a date"},
      {"an hour past the day", "set_field.At=25:00", "At", "not a time"},
      {"a mark that is not 0 or 1", "set_field.Done=2", "Done", "not 0 or 1"},
      {"a text longer than its field", "set_field.Name=" + longName, "Name", "longer than the 40 characters"},
      {"a code longer than its field", "set_field.Code=" + longCode, "Code", "longer than the 20 characters"},
      {"a field the register does not have", "set_field.Nope=1", "Nope", "no such field"},
      {"a field the API does not write", "set_field.Math=x", "Math", "does not write"},
      {"a row field the register does not have", "set_row_field.0.Nope=x", "Nope", "no such row field"},
      {"a row number that is not one", "set_row_field.x.Part=P2", "Part", "not a row number"},
      {"a row text longer than its field", "set_row_field.0.Part=" + longPart, "Part", "longer than the 20 characters"},
      {"a good value sent with a bad one", "set_field.Name=Changed&set_field.Qty=abc", "Qty", "not a whole number"},
  };
  for (const Case& k : cases) {
    Conn e(web_);
    ScriptReply patched = e.Ask("PATCH /api/1/ItemVc/V1?" + k.edits + " HTTP/1.1\r\nHost: x\r\n" + u1 +
                                "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(patched.status, "HTTP/1.1 422") << k.what << ": " << patched.body;
    EXPECT_NE(patched.body.find("field=\"" + std::string(k.field) + "\""), std::string::npos) << k.what << ": " << patched.body;
    EXPECT_NE(patched.body.find(k.reason), std::string::npos) << k.what << ": " << patched.body;
    EXPECT_EQ(patched.body.find("<data"), std::string::npos) << k.what << ": " << patched.body;
    Conn f(web_);
    EXPECT_EQ(f.Get("/api/1/ItemVc/V1", u1).body, before) << k.what;
    // The same value in a new record stores no record.
    Conn g(web_);
    ScriptReply inserted = g.Post("/api/1/ItemVc", "set_field.Code=V2&" + k.edits, u1);
    EXPECT_EQ(inserted.status, "HTTP/1.1 422") << k.what << ": " << inserted.body;
    Conn h(web_);
    EXPECT_EQ(h.Get("/api/1/ItemVc/V2", u1).status, "HTTP/1.1 404") << k.what;
  }
  // Values that fit are stored: an empty value clears its field.
  Conn e(web_);
  ScriptReply fits = e.Ask("PATCH /api/1/ItemVc/V1?set_field.Qty=-12&set_field.Price=-3.25&set_field.Due=2028-02-29"
                           "&set_field.At=23:59:59&set_field.Count= HTTP/1.1\r\nHost: x\r\n" + u1 +
                           "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(fits.status, "HTTP/1.1 200") << fits.body;
  EXPECT_NE(fits.body.find("<Qty>-12</Qty>"), std::string::npos) << fits.body;
  EXPECT_NE(fits.body.find("<Due>2028-02-29</Due>"), std::string::npos) << fits.body;
  EXPECT_EQ(fits.body.find("<Count>"), std::string::npos) << fits.body;
}

// A listing writes each text as stored, up to its field's length in
// characters: texts of that many one-byte characters, of that many
// two-byte ones, one past it in bytes only, and an empty one (characters
// beyond ASCII as numbered references).
TEST_F(WebScript, ListedTextsAreWholeUpToTheirFieldsLengthInCharacters) {
  const std::string u1 = BasicAuthHeader("U1", kScriptPassword);
  std::string twoByteForm, twoByte;
  for (int i = 0; i < 40; i++) {
    twoByteForm += "%C3%A4";
    twoByte += "&#228;";
  }
  const struct {
    const char* code;
    std::string form, text;
  } cases[] = {
      {"T1", std::string(40, 'a'), std::string(40, 'a')},
      {"T2", twoByteForm, twoByte},
      {"T3", std::string(39, 'b') + "%C3%A4", std::string(39, 'b') + "&#228;"},
      {"T4", "", ""},
  };
  for (const auto& k : cases) {
    Conn c(web_);
    ScriptReply posted = c.Post("/api/1/ItemVc", "set_field.Code=" + std::string(k.code) + "&set_field.Name=" + k.form, u1);
    ASSERT_EQ(posted.status, "HTTP/1.1 200") << k.code << ": " << posted.body;
  }
  // With a limit (the reply's room taken at once) and without one.
  for (const char* target : {"/api/1/ItemVc?filter.Code=T1:T4&fields=Code,Name&limit=10",
                             "/api/1/ItemVc?filter.Code=T1:T4&fields=Code,Name"}) {
    Conn d(web_);
    ScriptReply listed = d.Get(target, u1);
    ASSERT_EQ(listed.status, "HTTP/1.1 200") << listed.body;
    std::string want;
    for (const auto& k : cases)
      want += "\r\n <ItemVc>\r\n  <Code>" + std::string(k.code) + "</Code>\r\n  <Name>" + k.text + "</Name>\r\n </ItemVc>";
    const size_t at = listed.body.find("\r\n <ItemVc>");
    ASSERT_NE(at, std::string::npos) << listed.body;
    EXPECT_EQ(listed.body.substr(at), want + "\r\n</data>") << target;
  }
}

}  // namespace

// ---- The rules' pieces ----

TEST(WebRules, AllowedAddressesAreWholeAddressesOrPrefixes) {
  struct {
    const char* address;
    const char* list;
    bool in;
  } cases[] = {
      {"10.0.0.1", "10.0.0.12", false},     {"10.0.0.12", "10.0.0.12", true},
      {"10.0.0.1", "10.0.0.12,10.0.0.1", true}, {"10.0.0.1", "10.0.0.12; 10.0.0.1", true},
      {"10.0.0.1", "10.0.0.12 10.0.0.1", true},  {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},    {"10.0.0.1", "10.0.0.0/33", false},
      {"10.0.0.1", "", false},              {"::ffff:10.0.0.1", "10.0.0.1", true},
      {"fe80::1", "fe80::/64", true},       {"fe81::1", "fe80::/64", false},
      {"10.0.0.1", "10.0.0.1/", false},     {"", "10.0.0.1", false},
  };
  for (const auto& k : cases) EXPECT_EQ(AddressInAllowedList(k.address, k.list), k.in) << k.address << " " << k.list;
}

TEST(WebRules, RowFlagsFollowTheUserTypeAndRequirements) {
  EXPECT_EQ(WebFunctionRowFlags(0, 0, 0, ""), 7u);
  EXPECT_EQ(WebFunctionRowFlags(1, 0, 0, ""), 6u);
  EXPECT_EQ(WebFunctionRowFlags(2, 0, 0, ""), 4u);
  EXPECT_EQ(WebFunctionRowFlags(3, 0, 0, ""), 64u);
  EXPECT_EQ(WebFunctionRowFlags(5, 0, 0, ""), 0u);
  EXPECT_EQ(WebFunctionRowFlags(-1, 1, 1, "x"), 8u | 16u | 32u);
  EXPECT_EQ(WebFunctionRowFlags(2, 2, 2, ""), 4u);
}

TEST(WebRules, LocationsStayOnThisServer) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"WebMainMenu.qsl", "WebMainMenu.qsl"}, {"/a/b.htm?x=1", "/a/b.htm?x=1"}, {"page?next=http://x", "/"},
      {"http://evil.example", "/"},           {"HTTPS://evil.example", "/"},   {"//evil.example", "/"},
      {"/\\evil.example", "/"},               {"a\r\nSet-Cookie: x", "/"},     {"javascript:alert(1)", "/"},
      {"a\tb", "/"},
  };
  for (const auto& k : cases) EXPECT_EQ(SafeLocalLocation(k.in), k.out) << k.in;
}

// Confirmed tokens are remembered for an hour; expired ones are dropped
// when a new one is remembered, and the cache keeps at most its cap.
int g_asked = 0;
bool AskForTest(const std::string& token, std::string* user) {
  g_asked++;
  if (token.rfind("ok", 0) != 0) return false;
  *user = token == "ok-nobody" ? "" : "U1";
  return true;
}

TEST(WebRules, TheTokenCacheForgetsExpiredTokensAndStaysWithinItsCap) {
  const int32_t savedCap = gbasep->cmd.webTokenCacheCap;
  gbasep->cmd.webTokenCacheCap = 3;
  ResetOAuthTokenCacheForTests(0, AskForTest);
  g_asked = 0;
  std::string user;
  EXPECT_FALSE(OAuthTokenIsValid("bad", &user));
  EXPECT_FALSE(OAuthTokenIsValid("bad", &user));
  EXPECT_EQ(g_asked, 2);  // refusals are not remembered
  EXPECT_EQ(OAuthTokenCacheSize(), 0u);
  g_asked = 0;
  for (const char* t : {"ok1", "ok2", "ok3", "ok4", "ok5"}) EXPECT_TRUE(OAuthTokenIsValid(t, &user));
  EXPECT_EQ(user, "U1");
  EXPECT_EQ(OAuthTokenCacheSize(), 3u);
  EXPECT_TRUE(OAuthTokenIsValid("ok5", &user));
  EXPECT_EQ(g_asked, 5);  // the remembered one is not asked again
  // A confirmation with no user is asked again every time.
  EXPECT_TRUE(OAuthTokenIsValid("ok-nobody", &user));
  EXPECT_TRUE(OAuthTokenIsValid("ok-nobody", &user));
  EXPECT_EQ(g_asked, 7);
  // An hour later the token is asked again and the expired ones go.
  ResetOAuthTokenCacheForTests(0, AskForTest);
  EXPECT_TRUE(OAuthTokenIsValid("ok1", &user));
  EXPECT_TRUE(OAuthTokenIsValid("ok2", &user));
  MoveOAuthTokenClockForTests(3600 * 1000 + 1);
  g_asked = 0;
  EXPECT_TRUE(OAuthTokenIsValid("ok1", &user));
  EXPECT_EQ(g_asked, 1);
  EXPECT_EQ(OAuthTokenCacheSize(), 1u);
  gbasep->cmd.webTokenCacheCap = savedCap;
  ResetOAuthTokenCacheForTests(0, nullptr);
  EXPECT_EQ(BearerToken("Bearer abc"), "abc");
  EXPECT_EQ(BearerToken("BEARER  abc"), "abc");
  EXPECT_EQ(BearerToken("Basic abc"), "");
}

// A slot without a finished login is no login, whatever its usage: a
// failed login's slot never runs user pages.
TEST(WebRules, OnlyAFinishedWebLoginMakesTheCallerAUserOrCustomer) {
  InitSlotTable();
  EXPECT_EQ(WebCallerClass(-1), 0);
  EXPECT_EQ(WebCallerClass(0), 0);
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(SetSlotUsage(slot, kSlotHttp));
  const int32_t session = NewSessionId();
  SetSlotSessionId(slot, session, "test");
  EXPECT_EQ(WebCallerClass(session), 0);  // no user recorded
  SetSlotSign(slot, "U1");
  EXPECT_EQ(WebCallerClass(session), 1);
  const m4_slot_id normal = FreeClientSlot();
  ASSERT_TRUE(SetSlotUsage(normal, kSlotNormal));
  const int32_t clientSession = NewSessionId();
  SetSlotSessionId(normal, clientSession, "test");
  SetSlotSign(normal, "U1");
  EXPECT_EQ(WebCallerClass(clientSession), 0);  // a desktop client's session is no web login
  InitSlotTable();
}
