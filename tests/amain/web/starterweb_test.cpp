// The starter application on a server's web port, through the tarno
// binary over loopback: the start page's login form, the menu a login is
// sent to and the page of a refused login.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "amain/web/gunzip.h"
#include "procfixture.h"
#include "testenv.h"

using namespace procfix;
using webtest::Gunzip;

namespace {

std::string CookieOf(const HttpReply& r) {
  const std::string v = r.header("Set-Cookie");
  return v.empty() ? std::string() : "Cookie: " + v.substr(0, v.find(';')) + "\r\n";
}

// Posts the form login and follows its redirect with the session's cookie,
// as a browser does.
HttpReply LogIn(int web, const std::string& form) {
  HttpReply login = HttpPost(web, "/dologin", form);
  EXPECT_EQ(login.code(), "302") << login.head;
  const std::string to = login.header("Location");
  EXPECT_EQ(to.rfind("/", 0), 0u) << login.head;
  return HttpGet(web, to, CookieOf(login));
}

// A starter application's folder with two users, the second one's code
// holding the characters that would start markup.
void MakeStarterFolder(const TempFolder& dir) {
  CopyStarterApplication(dir.path());
  WriteFile(dir.file("password"), "Pass-Web-1");
  ASSERT_EQ(chmod(dir.file("password").c_str(), 0600), 0);
  for (const char* code : {"ADMIN", "A<B&C"}) ASSERT_FALSE(RunRoutine(dir.path(), "MakeUser", {code, "password"}).timedOut);
}

TEST(StarterWebPages, FormLoginReachesTheMenuAndARefusalItsOwnPage) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;

  HttpReply start = HttpGet(web, "/");
  EXPECT_EQ(start.code(), "200") << start.head << start.body;
  EXPECT_NE(start.body.find("action=\"/dologin\""), std::string::npos) << start.body;

  HttpReply menu = LogIn(web, "login=admin&passwd=Pass-Web-1");
  EXPECT_EQ(menu.code(), "200") << menu.head << menu.body;
  EXPECT_NE(menu.body.find("<p id=\"who\">ADMIN in My company</p>"), std::string::npos) << menu.body;
  menu = LogIn(web, "login=a%3Cb%26c&passwd=Pass-Web-1");
  EXPECT_NE(menu.body.find("<p id=\"who\">A&lt;B&amp;C in My company</p>"), std::string::npos) << menu.body;

  HttpReply refused = LogIn(web, "login=admin&passwd=wrong");
  EXPECT_EQ(refused.code(), "200") << refused.head << refused.body;
  EXPECT_NE(refused.body.find("id=\"refused\""), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find("action=\"/dologin\""), std::string::npos) << refused.body;

  // The menu asked for without a login shows the form, not the company.
  HttpReply bare = HttpGet(web, "/WebMainMenu.qsl");
  EXPECT_EQ(bare.code(), "200") << bare.head;
  EXPECT_EQ(bare.body.find("My company"), std::string::npos) << bare.body;
  EXPECT_NE(bare.body.find("action=\"/dologin\""), std::string::npos) << bare.body;

  // A browser asking for a web client, which the application does not set
  // up, is told so, and the log says it in words, not by a bare number.
  HttpReply webClient = HttpGet(web, "/startwebclient");
  EXPECT_NE(webClient.body.find("Web clients are not set up on this server"), std::string::npos) << webClient.body;
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find(" Web clients are not set up on this server"), std::string::npos) << log;
}

// The menu a login is sent to is reached by a protected link, which the
// server decodes in the request line: asked over HTTP/1.1, it is answered
// as HTTP/1.1 and the connection stays open for the next page. The blanks
// the decoding leaves after the version made it an HTTP/1.0 request, whose
// reply closed the connection.
TEST(StarterWebPages, TheMenuBehindTheLoginKeepsTheConnection) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  HttpReply login = HttpPost(web, "/dologin", "login=admin&passwd=Pass-Web-1");
  ASSERT_EQ(login.code(), "302") << login.head;
  const std::string to = login.header("Location");
  ASSERT_EQ(to.rfind("/xx", 0), 0u) << login.head;
  HttpConnection c(web);
  for (int i = 0; i < 2; i++) {
    HttpReply menu = c.Get(to, CookieOf(login));
    EXPECT_EQ(menu.status, "HTTP/1.1 200") << i << "\n" << menu.head;
    EXPECT_NE(menu.body.find("<p id=\"who\">ADMIN in My company</p>"), std::string::npos) << i << "\n" << menu.body;
  }
}

// A company name of the field's whole length, every character one that
// HTML writes as an entity, is shown whole on the menu: escaped, it is
// longer than 255 bytes.
TEST(StarterWebPages, TheMenuShowsALongCompanyNameWhole) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  std::string name, shown;
  for (int i = 0; i < 15; i++) {
    name += "&<>\"";
    shown += "&amp;&lt;&gt;&quot;";
  }
  WriteFile(dir.file("qsl/zname.qsl"), R"(GLOBAL UPDATING PROCEDURE NameCompany(STRING name)
BEGIN
  RECORD CYBlock cy;
  BLOCKLOAD(cy); cy.CompName = name; BLOCKSTORE(cy);
END;
)");
  ASSERT_FALSE(RunRoutine(dir.path(), "NameCompany", {name}).timedOut);
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  const HttpReply menu = LogIn(web, "login=admin&passwd=Pass-Web-1");
  EXPECT_NE(menu.body.find("<p id=\"who\">ADMIN in " + shown + "</p>"), std::string::npos) << menu.body;
}

// A second company whose only user is ANNA (the password of the file).
constexpr char kSecondCompany[] = R"(GLOBAL UPDATING PROCEDURE SecondCompany(STRING passwordfile)
BEGIN
  RECORD CompaniesBlock cb;
  ROW CompaniesBlock cr;
  RECORD CYBlock cy;
  RECORD UserVc usr;
  BLOCKLOAD(cb);
  cr.CompCode = "2"; cr.CompName = "Second"; cr.ShortName = "2";
  MATROWPUT(cb, 1, cr);
  BLOCKSTORE(cb);
  IF SETCOMPANY(2, false) BEGIN
    BLOCKLOAD(cy); cy.CompName = "Second shop"; BLOCKSTORE(cy);
    RECORDNEW(usr); usr.Code = "ANNA"; usr.Name = "Anna";
    usr.NewPassWord = CALCPASSWORD("ANNA", ReadFileToString(passwordfile), 0);
    IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("two.log", "not stored"); END;
  END ELSE BEGIN
    LogTextToFile("two.log", "no company 2");
  END;
END;
)";

// Company 2 made beside company 1 (its user ANNA), the modules block set
// as the statements given set it (the REST interface on, and what else a
// test needs), and a customer in each company: ONE in the first, TWO in
// the second.
void TwoCompaniesWithACustomerEach(TempFolder& dir, const std::string& modules) {
  WriteFile(dir.file("qsl/ztwo.qsl"), std::string(kSecondCompany) + R"(
GLOBAL UPDATING PROCEDURE Customers()
BEGIN
  RECORD ModuleBlock mb;
  RECORD CUVc cu;
  BLOCKLOAD(mb); )" + modules + R"( BLOCKSTORE(mb);
  IF SETCOMPANY(1, false) BEGIN
    RECORDNEW(cu); cu.Code = "ONE"; cu.Name = "First's customer"; RECORDINSERT(cu, false);
  END;
  IF SETCOMPANY(2, false) BEGIN
    RECORDNEW(cu); cu.Code = "TWO"; cu.Name = "Second's customer"; RECORDINSERT(cu, false);
  END;
END;
)");
  ASSERT_FALSE(RunRoutine(dir.path(), "SecondCompany", {"password"}).timedOut);
  ASSERT_FALSE(RunRoutine(dir.path(), "Customers", {}).timedOut);
  ASSERT_EQ(ReadWholeFile(dir.file("two.log")), "");
}

// The menu run in place of the login's redirect knows the new login's user
// and company as the redirected one does: a login found in the second
// company is shown that company, not the first.
TEST(StarterWebPages, TheMenuRunInPlaceOfTheRedirectKnowsItsUser) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  WriteFile(dir.file("qsl/ztwo.qsl"), kSecondCompany);
  ASSERT_FALSE(RunRoutine(dir.path(), "SecondCompany", {"password"}).timedOut);
  ASSERT_EQ(ReadWholeFile(dir.file("two.log")), "");
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--fold-qsl-in-web-login"});
  ASSERT_TRUE(server.listening) << server.failures;
  HttpReply menu = HttpPost(web, "/dologin", "login=admin&passwd=Pass-Web-1");
  EXPECT_EQ(menu.code(), "200") << menu.head << menu.body;
  EXPECT_NE(menu.body.find("<p id=\"who\">ADMIN in My company</p>"), std::string::npos) << menu.body;
  menu = HttpPost(web, "/dologinasp", "login=anna&passwd=Pass-Web-1");
  EXPECT_NE(menu.body.find("<p id=\"who\">ANNA in Second shop</p>"), std::string::npos) << menu.body;
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// A login reaches the REST API of the company it logged in to, not of
// another one: company 2 has a user of its own, and its customers stay
// hidden from a login of company 1 (the API served any company named in
// the path, with the first company's login and access group).
TEST(StarterWebPages, TheApiOfAnotherCompanyIsRefusedToALogin) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  const std::string datadef = ReadWholeFile(dir.file("qslcust/datadef.qsl"));
  const std::string field = "RecordField(\"ReportStatistics\", 10, 0, \"\");\n";
  const size_t at = datadef.find(field);
  ASSERT_NE(at, std::string::npos);
  WriteFile(dir.file("qslcust/datadef.qsl"),
            datadef.substr(0, at + field.size()) + "RecordField(\"RestAPI\", 10, 0, \"\");\n" +
                datadef.substr(at + field.size()));
  ASSERT_NO_FATAL_FAILURE(TwoCompaniesWithACustomerEach(dir, "mb.RestAPI = 1;"));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  HttpReply login = HttpPost(web, "/dologin", "login=admin&passwd=Pass-Web-1");
  ASSERT_EQ(login.code(), "302") << login.head;
  const std::string cookie = CookieOf(login);
  HttpReply own = HttpGet(web, "/api/1/CUVc", cookie);
  EXPECT_EQ(own.code(), "200") << own.head << own.body;
  EXPECT_NE(own.body.find("<Code>ONE</Code>"), std::string::npos) << own.body;
  for (const char* other : {"/api/2/CUVc", "/api/2/CUVc/TWO", "/api/2/UserVc"}) {
    HttpReply r = HttpGet(web, other, cookie);
    EXPECT_EQ(r.code(), "403") << other << "\n" << r.head << r.body;
    EXPECT_EQ(r.body.find("TWO"), std::string::npos) << other << "\n" << r.body;
    EXPECT_EQ(r.body.find("ANNA"), std::string::npos) << other << "\n" << r.body;
  }
  HttpReply write = HttpPost(web, "/api/2/CUVc", "set_field.Code=NEW2", cookie);
  EXPECT_EQ(write.code(), "403") << write.head << write.body;
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// The starter application's module settings with the REST interface and
// Basic logins: the two fields added after the statistics switch.
void AddApiSettings(const TempFolder& dir) {
  const std::string datadef = ReadWholeFile(dir.file("qslcust/datadef.qsl"));
  const std::string field = "RecordField(\"ReportStatistics\", 10, 0, \"\");\n";
  const size_t at = datadef.find(field);
  ASSERT_NE(at, std::string::npos);
  WriteFile(dir.file("qslcust/datadef.qsl"),
            datadef.substr(0, at + field.size()) +
                "RecordField(\"RestAPI\", 10, 0, \"\");\nRecordField(\"AllowBasicHttpAuth\", 10, 0, \"\");\n" +
                datadef.substr(at + field.size()));
}

// The REST interface on, with Basic logins.
void TurnApiOn(const TempFolder& dir) {
  ASSERT_NO_FATAL_FAILURE(AddApiSettings(dir));
  WriteFile(dir.file("qsl/zapi.qsl"), R"(GLOBAL UPDATING PROCEDURE ApiOn()
BEGIN
  RECORD ModuleBlock mb;
  BLOCKLOAD(mb); mb.RestAPI = 1; mb.AllowBasicHttpAuth = 1; BLOCKSTORE(mb);
END;
)");
  ASSERT_FALSE(RunRoutine(dir.path(), "ApiOn", {}).timedOut);
}

// CLERK's group "CLERKS": invoices at level 4 (read only in the windows,
// closed to the interface), customers by a row without a level (0), items
// at level 2; it names neither the users' nor the access register. An
// invoice, a customer and an item to read.
constexpr char kRights[] = R"(GLOBAL UPDATING PROCEDURE Rights()
BEGIN
  RECORD ModuleBlock mb;
  RECORD AccessVc ac;
  ROW AccessVc ar;
  RECORD UserVc usr;
  RECORD UserVc old;
  RECORD CUVc cu;
  RECORD INVc it;
  RECORD IVVc iv;
  BLOCKLOAD(mb); mb.RestAPI = 1; mb.AllowBasicHttpAuth = 1; BLOCKSTORE(mb);
  RECORDNEW(ac); ac.Code = "CLERKS";
  ar.AccType = 2; ar.AccName = "IVVc"; ar.AccLevel = 4; MATROWPUT(ac, 0, ar);
  ar.AccType = 2; ar.AccName = "CUVc"; ar.AccLevel = 0; MATROWPUT(ac, 1, ar);
  ar.AccType = 2; ar.AccName = "INVc"; ar.AccLevel = 2; MATROWPUT(ac, 2, ar);
  IF RECORDINSERT(ac, false) = false BEGIN LogTextToFile("rights.log", "group not stored"); END;
  usr.Code = "CLERK";
  IF READFIRSTMAIN(usr, 1, true) BEGIN
    usr.AccessGroup = "CLERKS";
    IF RECORDSTORE(usr, true) = false BEGIN LogTextToFile("rights.log", "clerk not stored"); END;
  END ELSE BEGIN
    LogTextToFile("rights.log", "no clerk");
  END;
  RECORDNEW(cu); cu.Code = "ONE"; cu.Name = "First's customer"; RECORDINSERT(cu, false);
  RECORDNEW(it); it.Code = "BOLT"; it.Name = "Bolt"; RECORDINSERT(it, false);
  RECORDNEW(iv); iv.SerNr = 7; iv.CustCode = "ONE"; RECORDINSERT(iv, false);
END;
)";

HttpReply Patch(int web, const std::string& target, const std::string& form, const std::string& extra) {
  HttpConnection c(web);
  return c.Ask("PATCH " + target +
               " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
               extra + "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
}

// The REST interface asks the login's access group: a register is read
// and written at levels 1 to 3 only (a row without a level, 0, was let
// through), a write also as far as the level lets it (at 2 nothing is
// added or changed), and a user of a group that does not name the users' register
// and the access register can change neither: not his own access group,
// not another's, not a group. ADMIN, of no group, has full rights.
TEST(StarterWebPages, TheApiFollowsTheLoginsAccessGroup) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(AddApiSettings(dir));
  ASSERT_FALSE(RunRoutine(dir.path(), "MakeUser", {"CLERK", "password"}).timedOut);
  WriteFile(dir.file("qsl/zrights.qsl"), kRights);
  ASSERT_FALSE(RunRoutine(dir.path(), "Rights", {}).timedOut);
  ASSERT_EQ(ReadWholeFile(dir.file("rights.log")), "");
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string clerk = BasicAuthHeader("clerk", "Pass-Web-1");
  const std::string admin = BasicAuthHeader("admin", "Pass-Web-1");

  struct Case {
    const char* method;
    const char* target;
    const char* form;
    const char* code;
  };
  const Case cases[] = {
      {"GET", "/api/1/INVc", "", "200"},
      {"POST", "/api/1/INVc", "set_field.Code=NUT", "401"},
      {"PATCH", "/api/1/INVc/BOLT", "set_field.Name=changed", "401"},
      {"GET", "/api/1/IVVc", "", "401"},
      {"GET", "/api/1/IVVc/7", "", "401"},
      {"PATCH", "/api/1/IVVc/7", "set_field.Addr0=changed", "401"},
      {"GET", "/api/1/CUVc", "", "401"},
      {"POST", "/api/1/CUVc", "set_field.Code=NEW", "401"},
      {"PATCH", "/api/1/CUVc/ONE", "set_field.Name=changed", "401"},
      {"GET", "/api/1/UserVc", "", "401"},
      {"PATCH", "/api/1/UserVc/CLERK", "set_field.AccessGroup=", "401"},
      {"PATCH", "/api/1/UserVc/ADMIN", "set_field.AccessGroup=CLERKS", "401"},
      {"POST", "/api/1/AccessVc", "set_field.Code=MINE", "401"},
      {"PATCH", "/api/1/AccessVc/CLERKS", "set_row_field.0.AccLevel=1", "401"},
  };
  for (const Case& c : cases) {
    const std::string m = c.method;
    HttpReply r = m == "GET"     ? HttpGet(web, c.target, clerk)
                  : m == "POST" ? HttpPost(web, c.target, c.form, clerk)
                                : Patch(web, c.target, c.form, clerk);
    EXPECT_EQ(r.code(), c.code) << m << " " << c.target << "\n" << r.head << r.body;
    if (std::string(c.code) == "401") {
      EXPECT_EQ(r.body, "") << m << " " << c.target;
    }
  }
  // Nothing CLERK sent was stored; ADMIN reads it so, and may change a
  // user's access group.
  HttpReply users = HttpGet(web, "/api/1/UserVc/CLERK", admin);
  EXPECT_EQ(users.code(), "200") << users.head << users.body;
  EXPECT_NE(users.body.find("<AccessGroup>CLERKS</AccessGroup>"), std::string::npos) << users.body;
  HttpReply group = HttpGet(web, "/api/1/AccessVc/CLERKS", admin);
  EXPECT_NE(group.body.find("<AccLevel>4</AccLevel>"), std::string::npos) << group.body;
  EXPECT_EQ(HttpGet(web, "/api/1/AccessVc/MINE", admin).code(), "404");
  EXPECT_EQ(HttpGet(web, "/api/1/INVc/NUT", admin).code(), "404");
  HttpReply item = HttpGet(web, "/api/1/INVc/BOLT", admin);
  EXPECT_EQ(item.body.find("changed"), std::string::npos) << item.body;
  HttpReply invoice = HttpGet(web, "/api/1/IVVc/7", admin);
  EXPECT_EQ(invoice.body.find("changed"), std::string::npos) << invoice.body;
  HttpReply set = Patch(web, "/api/1/UserVc/ADMIN", "set_field.Name=Administrator", admin);
  EXPECT_EQ(set.code(), "200") << set.head << set.body;
  EXPECT_NE(set.body.find("<Name>Administrator</Name>"), std::string::npos) << set.body;
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// A login holds at the interface only as the user's record and access
// group hold it now: the administrator closing a register to the group,
// or closing the user, shuts both a Basic login that worked before and a
// form login's session at once, and opening them again lets both in
// again. The rights of the moment of the login were kept for as long as
// the session lived.
TEST(StarterWebPages, TheApiAsksTheUsersRecordAsItIsNow) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(AddApiSettings(dir));
  ASSERT_FALSE(RunRoutine(dir.path(), "MakeUser", {"CLERK", "password"}).timedOut);
  WriteFile(dir.file("qsl/zrights.qsl"), kRights);
  ASSERT_FALSE(RunRoutine(dir.path(), "Rights", {}).timedOut);
  ASSERT_EQ(ReadWholeFile(dir.file("rights.log")), "");
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string clerk = BasicAuthHeader("clerk", "Pass-Web-1");
  const std::string admin = BasicAuthHeader("admin", "Pass-Web-1");
  HttpReply login = HttpPost(web, "/dologin", "login=clerk&passwd=Pass-Web-1");
  ASSERT_EQ(login.code(), "302") << login.head;
  const std::string cookie = CookieOf(login);
  auto reads = [&](const std::string& step, const char* code) {
    EXPECT_EQ(HttpGet(web, "/api/1/INVc/BOLT", clerk).code(), code) << step << " (Basic)";
    EXPECT_EQ(HttpGet(web, "/api/1/INVc/BOLT", cookie).code(), code) << step << " (form login)";
  };
  auto change = [&](const std::string& target, const std::string& form) {
    HttpReply r = Patch(web, target, form, admin);
    EXPECT_EQ(r.code(), "200") << target << " " << form << "\n" << r.body;
  };
  reads("at first", "200");
  change("/api/1/AccessVc/CLERKS", "set_row_field.2.AccLevel=5");
  reads("items closed to the group", "401");
  change("/api/1/AccessVc/CLERKS", "set_row_field.2.AccLevel=2");
  reads("items open again", "200");
  change("/api/1/UserVc/CLERK", "set_field.Closed=1");
  reads("the user closed", "401");
  change("/api/1/UserVc/CLERK", "set_field.Closed=0");
  reads("the user open again", "200");
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// The user's login on the desktop leaves his Basic login of the interface
// reading: what that login stores of his password (the same password in
// another form, at most) makes the Basic login afresh at the next request
// (at most one request refused between), not refused for as long as its
// session lives. Another password than his stays refused.
TEST(StarterWebPages, ABasicLoginReadsOnOnceItsUserLoggedInOnTheDesktop) {
  TempFolder dir, desk;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(AddApiSettings(dir));
  ASSERT_FALSE(RunRoutine(dir.path(), "MakeUser", {"CLERK", "password"}).timedOut);
  WriteFile(dir.file("qsl/zrights.qsl"), kRights);
  WriteFile(dir.file("qsl/zhello.qsl"), R"(GLOBAL PROCEDURE Hello()
BEGIN
  LogTextToFile("hello.log", "logged in");
END;
)");
  ASSERT_FALSE(RunRoutine(dir.path(), "Rights", {}).timedOut);
  for (const char* f : {"qsl", "qslcust", "lang"})
    std::filesystem::copy(dir.file(f), desk.file(f), std::filesystem::copy_options::recursive);
  int web = nettest::free_port(), clients = 0;
  ListeningProcess server = StartListening(dir, &web, [&](int port) {
    clients = nettest::free_port();
    return std::vector<std::string>{"--workdir", dir.path(), "--server", "--port", std::to_string(clients),
                                    "--webport", std::to_string(port), "--disable-qobcheck"};
  });
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string clerk = BasicAuthHeader("clerk", "Pass-Web-1");
  ASSERT_EQ(HttpGet(web, "/api/1/INVc/BOLT", clerk).code(), "200");
  TarnoProcess client(desk.path(),
                      {"--workdir", desk.path(), "--autoserver", "127.0.0.1", "--autoport", std::to_string(clients),
                       "--autouser", "CLERK", "--autocompany", "1", "--autoqsl", "Hello"},
                      {"TARNO_AUTOPASSWORD=Pass-Web-1"});
  EXPECT_NE(client.Wait(60000), -2);
  ASSERT_NE(ReadWholeFile(desk.file("hello.log")).find("logged in"), std::string::npos)
      << ReadWholeFile(desk.file("tarno.log"));
  std::string codes;
  for (int i = 0; i < 3; i++) codes += HttpGet(web, "/api/1/INVc/BOLT", clerk).code() + " ";
  EXPECT_TRUE(codes == "200 200 200 " || codes == "401 200 200 ") << codes;
  EXPECT_EQ(HttpGet(web, "/api/1/INVc/BOLT", BasicAuthHeader("clerk", "Other-Pass-2")).code(), "401");
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// A Basic login is checked against the company the path names: ANNA, a
// user of company 2 only, reads company 2 (she was checked against
// company 1 and refused), and neither she nor ADMIN reaches the other's
// company with the same credentials.
TEST(StarterWebPages, ABasicLoginLogsInToThePathsCompany) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(AddApiSettings(dir));
  ASSERT_NO_FATAL_FAILURE(TwoCompaniesWithACustomerEach(dir, "mb.RestAPI = 1; mb.AllowBasicHttpAuth = 1;"));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string anna = BasicAuthHeader("anna", "Pass-Web-1");
  const std::string admin = BasicAuthHeader("admin", "Pass-Web-1");
  // Twice each, so that a kept login of one company is not used for the
  // other.
  for (int round = 0; round < 2; round++) {
    HttpReply two = HttpGet(web, "/api/2/CUVc", anna);
    EXPECT_EQ(two.code(), "200") << two.head << two.body;
    EXPECT_NE(two.body.find("<Code>TWO</Code>"), std::string::npos) << two.body;
    HttpReply one = HttpGet(web, "/api/1/CUVc", admin);
    EXPECT_EQ(one.code(), "200") << one.head << one.body;
    EXPECT_NE(one.body.find("<Code>ONE</Code>"), std::string::npos) << one.body;
    for (const auto& [who, target] : {std::pair{anna, "/api/1/CUVc"}, std::pair{admin, "/api/2/CUVc"}}) {
      HttpReply r = HttpGet(web, target, who);
      EXPECT_EQ(r.code(), "401") << target << "\n" << r.head << r.body;
      EXPECT_EQ(r.body.find("<Code>"), std::string::npos) << target << "\n" << r.body;
    }
  }
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// A client that takes gzip (every browser) gets the API's replies
// compressed and framed so that the connection goes on: the reply said
// the length of the uncompressed text and sent fewer bytes, so that a
// browser waited for the rest and the next reply on the connection was
// read as part of this one.
TEST(StarterWebPages, ACompressedApiReplyEndsWhereItSays) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(TurnApiOn(dir));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string admin = BasicAuthHeader("admin", "Pass-Web-1");
  const std::string form = "set_field.Code=ZIP&set_field.Name=Zipped";
  struct Case {
    std::string request;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"GET /api/1/UserVc/ADMIN HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, deflate\r\n" + admin + "\r\n", "200",
       "<Code>ADMIN</Code>"},
      {"POST /api/1/CUVc HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n" + admin +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
           "\r\n\r\n" + form,
       "200", "<Name>Zipped</Name>"},
      {"GET /api/1/NoSuchVc HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n" + admin + "\r\n", "404",
       "the resource was not found"},
  };
  for (const Case& c : cases) {
    // The request and a second one behind it, sent together.
    HttpConnection conn(web);
    HttpReply r = conn.Ask(c.request + "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.code(), c.code) << c.request << "\n" << r.head;
    EXPECT_EQ(r.header("Content-Encoding"), "gzip") << r.head;
    EXPECT_NE(Gunzip(r.body).find(c.text), std::string::npos) << c.request << "\n" << r.head;
    HttpReply next = conn.Ask("");
    EXPECT_EQ(next.status, "HTTP/1.0 200") << c.request << "\n" << next.head;
    EXPECT_NE(next.body.find("action=\"/dologin\""), std::string::npos) << next.body;
  }
  // The read-flag picture of a mail goes out as it is, with its length.
  HttpConnection conn(web);
  HttpReply pixel = conn.Ask(
      "GET /SetExternalMailReadFlag/1/img.png HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(pixel.header("Content-Encoding"), "") << pixel.head;
  EXPECT_EQ(pixel.body.substr(0, 6), "GIF89a") << pixel.head;
  EXPECT_EQ(conn.Ask("").status, "HTTP/1.0 200");
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// The API reads its query and path as sent: quotes and angle brackets
// are data there, not markup to screen. A value in the query was cut at
// the entity screening made of its "<" (stored as "Q"), filters and
// ranges with such characters found nothing, and the range attribute
// came back escaped twice.
TEST(StarterWebPages, TheApiTakesQuotesAndAngleBracketsInItsQueryAsSent) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(TurnApiOn(dir));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string admin = BasicAuthHeader("admin", "Pass-Web-1");
  HttpReply stored = HttpPost(web, "/api/1/CUVc?set_field.Code=Q%3C1&set_field.Name=a%22b%27c%3Ed", "", admin);
  EXPECT_EQ(stored.code(), "200") << stored.head << stored.body;
  EXPECT_NE(stored.body.find("url=\"/api/1/CUVc/Q%3C1\""), std::string::npos) << stored.body;
  EXPECT_NE(stored.body.find("<Name>a&quot;b&#39;c&gt;d</Name>"), std::string::npos) << stored.body;
  struct Case {
    const char* target;
    const char* text;
  };
  const Case cases[] = {
      {"/api/1/CUVc/Q%3C1", "<Code>Q&lt;1</Code>"},
      {"/api/1/CUVc?filter.Name=a%22b%27c%3Ed&fields=Code", "<Code>Q&lt;1</Code>"},
      {"/api/1/CUVc?filter.Name=a\"b'c>d&fields=Code", "<Code>Q&lt;1</Code>"},
      {"/api/1/CUVc?sort=Name&range=a%22b%27c%3Ed&fields=Code", "<Code>Q&lt;1</Code>"},
      {"/api/1/CUVc?sort=Name&range=a%22b%27c%3Ed&fields=Code", "range=\"a&quot;b&#39;c&gt;d:a&quot;b&#39;c&gt;d\""},
  };
  for (const Case& c : cases) {
    HttpReply r = HttpGet(web, c.target, admin);
    EXPECT_EQ(r.code(), "200") << c.target << "\n" << r.head << r.body;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.target << "\n" << r.body;
  }
  HttpReply changed = Patch(web, "/api/1/CUVc/Q%3C1", "set_field.Phone=1", admin);
  EXPECT_NE(changed.body.find("<Phone>1</Phone>"), std::string::npos) << changed.body;
  // A field name the request made up is refused without a backtrace in
  // the log, which any client could repeat at will.
  HttpReply unknown = HttpPost(web, "/api/1/CUVc", "set_field.NoSuch=1", admin);
  EXPECT_EQ(unknown.code(), "422") << unknown.head << unknown.body;
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(log.find("backtrace"), std::string::npos) << log;
}

// A key in the path reaches only the record it names whole: customer
// "A/B" is reached with its "/" encoded, and the path with the "/" as it
// stands (two segments for a key of one field) names no record, where it
// read and changed customer "A".
TEST(StarterWebPages, AKeyOfMoreSegmentsThanTheMainKeyNamesNoRecord) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(TurnApiOn(dir));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string admin = BasicAuthHeader("admin", "Pass-Web-1");
  ASSERT_EQ(HttpPost(web, "/api/1/CUVc", "set_field.Code=A&set_field.Phone=1", admin).code(), "200");
  HttpReply slashed = HttpPost(web, "/api/1/CUVc", "set_field.Code=A%2FB&set_field.Phone=2", admin);
  EXPECT_NE(slashed.body.find("url=\"/api/1/CUVc/A%2FB\""), std::string::npos) << slashed.body;
  EXPECT_NE(HttpGet(web, "/api/1/CUVc/A%2FB", admin).body.find("<Phone>2</Phone>"), std::string::npos);
  for (const char* target : {"/api/1/CUVc/A/B", "/api/1/CUVc/A/"}) {
    HttpReply read = HttpGet(web, target, admin);
    EXPECT_EQ(read.code(), "404") << target << "\n" << read.body;
    HttpReply write = Patch(web, target, "set_field.Phone=3", admin);
    EXPECT_EQ(write.code(), "404") << target << "\n" << write.body;
  }
  EXPECT_NE(HttpGet(web, "/api/1/CUVc/A", admin).body.find("<Phone>1</Phone>"), std::string::npos);
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// A record a user of a client holds in its window for his change is not
// changed under him: a PATCH of it is refused (409) with the holder, in
// the text a second desktop user is told, and goes through once he has
// left it. The write stored over his change and freed his lock.
TEST(StarterWebPages, TheApiLeavesARecordAUserHoldsForHisChange) {
  TempFolder dir, desk;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(TurnApiOn(dir));
  // The client's routine: the customer's window starts its change (the
  // lock at the server), then waits until the file "release" appears.
  WriteFile(dir.file("qsl/zhold.qsl"), R"(GLOBAL PROCEDURE HoldCustomer(STRING code)
BEGIN
  RECORD CUVc cu;
  INTEGER wn, i;
  cu.Code = code;
  IF READFIRSTMAIN(cu, 1, true) BEGIN
    wn = OPENWINDOW("CUDClass", 1, 0, "", "", cu);
    DOUPDATE(wn);
    LogTextToFile("held.log", "held");
    i = 0;
    WHILE FileExists("release") = false AND i < 3000 BEGIN MILLISLEEP(10); i = i + 1; END;
  END ELSE BEGIN
    LogTextToFile("held.log", "no customer");
  END;
END;
)");
  for (const char* f : {"qsl", "qslcust", "lang"})
    std::filesystem::copy(dir.file(f), desk.file(f), std::filesystem::copy_options::recursive);
  int web = nettest::free_port(), clients = 0;
  ListeningProcess server = StartListening(dir, &web, [&](int port) {
    clients = nettest::free_port();
    // The client's copies of the scripts carry other file times than the
    // server's (a copy made a second later), and the compiled objects'
    // signatures hold them: the test is of the lock, not of those.
    return std::vector<std::string>{"--workdir", dir.path(), "--server", "--port", std::to_string(clients),
                                    "--webport", std::to_string(port), "--disable-qobcheck"};
  });
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string admin = BasicAuthHeader("admin", "Pass-Web-1");
  ASSERT_EQ(HttpPost(web, "/api/1/CUVc", "set_field.Code=ONE&set_field.Phone=1", admin).code(), "200");
  TarnoProcess client(desk.path(),
                      {"--workdir", desk.path(), "--autoserver", "127.0.0.1", "--autoport", std::to_string(clients),
                       "--autouser", "ADMIN", "--autocompany", "1", "--autoqsl", "HoldCustomer", "--qslparameters", "1",
                       "ONE"},
                      {"TARNO_AUTOPASSWORD=Pass-Web-1"});
  ASSERT_TRUE(client.WaitForText(desk.file("held.log"), "held", 60000))
      << ReadWholeFile(desk.file("held.log")) << ReadWholeFile(desk.file("tarno.log"));
  HttpReply refused = Patch(web, "/api/1/CUVc/ONE", "set_field.Phone=2", admin);
  EXPECT_EQ(refused.code(), "409") << refused.head << refused.body;
  EXPECT_NE(refused.body.find("<error  code=\"1520\" description=\"The record is in use by ADMIN\""),
            std::string::npos)
      << refused.body;
  EXPECT_NE(HttpGet(web, "/api/1/CUVc/ONE", admin).body.find("<Phone>1</Phone>"), std::string::npos);
  WriteFile(desk.file("release"), "");
  EXPECT_NE(client.Wait(60000), -2);
  HttpReply changed = Patch(web, "/api/1/CUVc/ONE", "set_field.Phone=2", admin);
  EXPECT_EQ(changed.code(), "200") << changed.head << changed.body;
  EXPECT_NE(changed.body.find("<Phone>2</Phone>"), std::string::npos) << changed.body;
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// A page's export, downloaded as a file: the export file the page wrote
// holds its customers, and the reply is that file with the page's type
// and name. The page's routine ran with the thread's report cancelled,
// so every export field was dropped and the download was empty.
TEST(StarterWebPages, APagesExportDownloadsAsAFileWithItsRecords) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  WriteFile(dir.file("qsl/zexport.qsl"), R"(GLOBAL UPDATING PROCEDURE AddCustomer()
BEGIN
  RECORD CUVc cu;
  RECORDNEW(cu); cu.Code = "E1"; cu.Name = "Ärger & Co"; RECORDINSERT(cu, false);
END;
GLOBAL WEBPUBLIC PROCEDURE WebCustomers()
BEGIN
  RECORD CUVc cu;
  CREATEFILE("customers.txt");
  WHILE LOOPMAIN(cu, 1, true) BEGIN
    EXPORTSTRING(cu.Code); EXPORTSTRING(cu.Name); NEWLINE;
  END;
  CLOSEFILE;
  WebSetContentType("text/tab-separated-values; charset=UTF-8");
  WebSetContentDisposition("attachment; filename=customers.txt");
  WEBOUTFILE("customers.txt");
END;
)");
  ASSERT_FALSE(RunRoutine(dir.path(), "AddCustomer", {}).timedOut);
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  for (int round = 0; round < 2; round++) {
    HttpReply got = HttpGet(web, "/WebCustomers.qsl");
    EXPECT_EQ(got.code(), "200") << got.head;
    EXPECT_EQ(got.header("Content-Type"), "text/tab-separated-values; charset=UTF-8") << got.head;
    EXPECT_EQ(got.header("Content-disposition"), "attachment; filename=customers.txt") << got.head;
    EXPECT_EQ(got.body, "E1\tÄrger & Co\t\r") << got.head << ReadWholeFile(dir.file("tarno.log"));
  }
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// A HEAD request is answered with the header alone: the page's, the
// API's (compressed or not) and the missing file's body went out after the
// header, where a client reads the start of its next reply.
TEST(StarterWebPages, AHeadRequestGetsNoBody) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string admin = BasicAuthHeader("admin", "Pass-Web-1");
  const std::string heads[] = {
      "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n",
      "HEAD /api/1/UserVc/ADMIN HTTP/1.1\r\nHost: x\r\n" + admin + "\r\n",
      "HEAD /WebMainMenu.qsl HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n",
      "HEAD /nosuch.htm HTTP/1.1\r\nHost: x\r\n\r\n",
  };
  for (const std::string& head : heads) {
    const int fd = nettest::connect_to(web);
    ASSERT_GE(fd, 0);
    nettest::send_all(fd, head + "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string all;
    char chunk[65536];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) all.append(chunk, size_t(n));
    close(fd);
    const size_t end = all.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << head << all;
    EXPECT_EQ(all.substr(end + 4, 12), "HTTP/1.0 200") << head << all;
  }
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

// A write the full disk gives up stored nothing, and the reply says so
// (507) instead of answering the record as saved; the server goes on and
// what was stored before is there. The disk is the file-size limit the
// server starts under, SIGXFSZ ignored, so that writes past it fail as on
// a full disk.
TEST(StarterWebPages, AWriteTheFullDiskGivesUpIsAnsweredAsNotStored) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(TurnApiOn(dir));
  struct stat db{};
  ASSERT_EQ(stat(dir.file("TARNO.QDB").c_str(), &db), 0);
  int web = 0;
  ListeningProcess server = [&] {
    const FileSizeLimit limit(db.st_size + (256 << 10));
    EXPECT_TRUE(limit.ok());
    return StartWebServer(dir, &web);
  }();
  ASSERT_TRUE(server.listening) << server.failures;
  const std::string admin = BasicAuthHeader("admin", "Pass-Web-1");
  const std::string name(60, 'n');
  HttpReply refused;
  int stored = 0;
  for (; stored < 5000; stored++) {
    refused = HttpPost(web, "/api/1/CUVc", "set_field.Code=K" + std::to_string(stored) + "&set_field.Name=" + name,
                       admin);
    if (refused.code() != "200") break;
  }
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, 5000) << "the disk never filled";
  EXPECT_EQ(refused.code(), "507") << refused.head << refused.body;
  EXPECT_NE(refused.body.find("The disk is full: nothing of this request was stored"), std::string::npos) << refused.body;
  EXPECT_EQ(HttpGet(web, "/api/1/CUVc/K" + std::to_string(stored), admin).code(), "404");
  EXPECT_EQ(HttpGet(web, "/api/1/CUVc/K" + std::to_string(stored - 1), admin).code(), "200");
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find("The disk is full: "), std::string::npos) << log;
  EXPECT_EQ(log.find("CRASING"), std::string::npos) << log;
}

// A page that writes: each visit notes its "via" argument in visits.log.
void AddVisitPage(const TempFolder& dir) {
  WriteFile(dir.file("qsl/zvisit.qsl"), R"(GLOBAL WEBPUBLIC UPDATING PROCEDURE WebNoteVisit()
BEGIN
  LogTextToFile("visits.log", WEBGETARG("via"));
  WebOutString("noted");
END;
)");
}

// The value of a header line as HttpGet takes it ("Name: value\r\n"),
// for curl's -H.
std::string HeaderLine(const std::string& line) { return line.substr(0, line.find('\r')); }

// A request that changes data is refused (403, and a line in the log)
// when the browser's headers say another site's page made it: its fetch
// metadata, or without that its origin or referring page. So is a login
// form of another site, which would log the browser in as whoever that
// site chose. The server's own pages and login, a page of any site that
// only reads, and a program that sends none of these headers (the REST
// API's callers) are served.
TEST(StarterWebPages, AnotherSitesRequestsThatWriteAreRefused) {
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(TurnApiOn(dir));
  ASSERT_NO_FATAL_FAILURE(AddVisitPage(dir));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web);
  ASSERT_TRUE(server.listening) << server.failures;
  HttpReply login = HttpPost(web, "/dologin", "login=admin&passwd=Pass-Web-1");
  ASSERT_EQ(login.code(), "302") << login.head;
  const std::string cookie = HeaderLine(CookieOf(login));
  const std::string admin = HeaderLine(BasicAuthHeader("admin", "Pass-Web-1"));
  const std::string own = "http://127.0.0.1:" + std::to_string(web);
  const struct {
    const char* target;
    const char* form;  // null: GET
    std::vector<std::string> headers;
    const char* status;
  } cases[] = {
      {"/WebNoteVisit.qsl?via=program", nullptr, {}, "200"},
      {"/WebNoteVisit.qsl?via=fetchsite", nullptr, {"Sec-Fetch-Site: cross-site"}, "403"},
      {"/WebNoteVisit.qsl?via=sameorigin", nullptr, {"Sec-Fetch-Site: same-origin", "Referer: http://evil.example/"},
       "200"},
      {"/WebNoteVisit.qsl?via=referer", nullptr, {"Referer: http://evil.example/page"}, "403"},
      {"/WebNoteVisit.qsl?via=ownreferer", nullptr, {"Referer: " + own + "/WebMain.qsl"}, "200"},
      {"/WebMain.qsl", "a=1", {"Origin: null"}, "403"},
      {"/WebMain.qsl", "a=1", {"Origin: " + own}, "200"},
      {"/WebMain.qsl", nullptr, {"Sec-Fetch-Site: cross-site"}, "200"},
      {"/dologin", "login=admin&passwd=Pass-Web-1", {"Sec-Fetch-Site: cross-site"}, "403"},
      {"/dologin?login=admin&passwd=Pass-Web-1", nullptr, {"Referer: http://evil.example/"}, "403"},
      {"/dologin", "login=admin&passwd=Pass-Web-1", {"Origin: " + own}, "302"},
      {"/dologin", "login=admin&passwd=Pass-Web-1", {}, "302"},
      {"/api/1/CUVc", "set_field.Code=PROGRAM", {admin}, "200"},
      {"/api/1/CUVc", "set_field.Code=ELSEWHERE", {admin, "Sec-Fetch-Site: cross-site"}, "403"},
      {"/selcust?custcode=ONE", nullptr, {cookie, "Sec-Fetch-Site: cross-site"}, "403"},
      {"/selcust?custcode=ONE", nullptr, {cookie, "Sec-Fetch-Site: same-origin"}, "302"},
      {"/mailsend", "to_field=x%40example.com&subject_field=Hi", {cookie, "Sec-Fetch-Site: cross-site"}, "403"},
  };
  int refused = 0;
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"curl", "-s", "--noproxy", "*", "-o", dir.file("curl.body"), "-w", "%{http_code}"};
    for (const std::string& h : c.headers) argv.insert(argv.end(), {"-H", h});
    if (c.form) argv.insert(argv.end(), {"--data", c.form});
    argv.push_back(own + c.target);
    tlstest::Child curl(argv, dir.file("curl.code"), true);
    ASSERT_EQ(curl.Wait(60000), 0) << c.target;
    EXPECT_EQ(ReadWholeFile(dir.file("curl.code")), c.status) << c.target << " " << (c.headers.empty() ? "" : c.headers.back());
    if (std::string(c.status) == "403") refused++;
  }
  EXPECT_EQ(HttpGet(web, "/api/1/CUVc/PROGRAM", admin + "\r\n").code(), "200");
  EXPECT_EQ(HttpGet(web, "/api/1/CUVc/ELSEWHERE", admin + "\r\n").code(), "404");
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
  const std::string visits = ReadWholeFile(dir.file("visits.log"));
  for (const char* via : {"program", "sameorigin", "ownreferer"}) EXPECT_NE(visits.find(via), std::string::npos) << via;
  for (const char* via : {"fetchsite", "referer\n"}) EXPECT_EQ(visits.find(via), std::string::npos) << visits;
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  int lines = 0;
  for (size_t at = log.find("Cross-site request refused: "); at != std::string::npos;
       at = log.find("Cross-site request refused: ", at + 1))
    lines++;
  EXPECT_EQ(lines, refused) << log;
  EXPECT_NE(log.find("Cross-site request refused: GET /selcust (Sec-Fetch-Site: cross-site)"), std::string::npos);
}

// A web server of another site for a browser test: its pages by path,
// any other path answered with 404. Each
// connection is served on its own thread: a browser opens connections
// ahead that it may never use.
class OtherSite {
 public:
  explicit OtherSite(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    fd_ = nettest::hold_port(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OtherSite() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : connections_) t.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c >= 0) connections_.emplace_back([this, c] { Answer(c); });
    }
  }
  void Answer(int c) {
    std::string request;
    char buffer[4096];
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      const int ready = poll(&q, 1, 100);
      if (ready == 0) continue;
      const ssize_t n = ready > 0 ? recv(c, buffer, sizeof buffer, 0) : -1;
      if (n <= 0) break;
      request.append(buffer, size_t(n));
    }
    if (request.find("\r\n\r\n") != std::string::npos) {
      const size_t from = request.find(' ') + 1, end = request.find(' ', from);
      const auto found = pages_.find(request.substr(from, end - from));
      const bool page = request.rfind("GET ", 0) == 0 && found != pages_.end();
      const std::string body = page ? found->second : "not here";
      nettest::send_all(c, std::string(page ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    close(c);
  }
  std::map<std::string, std::string> pages_;
  int port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;  // only the accepting thread adds
};

// A real browser logged in to the server and then sent to another site's
// page, which loads pictures from the server's writing routes and posts
// forms to them, or follows a link to one: each is refused and nothing is
// written, while the server's own page, in the same browser, writes.
TEST(StarterWebPages, ABrowserOnAnotherSitesPageWritesNothing) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  TempFolder dir;
  ASSERT_NO_FATAL_FAILURE(MakeStarterFolder(dir));
  ASSERT_NO_FATAL_FAILURE(AddVisitPage(dir));
  ASSERT_EQ(mkdir(dir.file("web").c_str(), 0755), 0);
  int web = nettest::free_port();
  const std::string server = "http://127.0.0.1:" + std::to_string(web);
  // The link is a page of its own: followed, it ends the page, and with it
  // what the page still loads.
  OtherSite other({{"/evil.htm", R"(<!DOCTYPE html><html><body>
<iframe name="one"></iframe><iframe name="two"></iframe>
<form id="visit" method="post" target="one" action=")" + server + R"(/WebNoteVisit.qsl?via=form"><input name="a" value="1"></form>
<form id="mail" method="post" target="two" action=")" + server + R"(/mailsend"><input name="to_field" value="x@example.com"></form>
<img src=")" + server + R"(/WebNoteVisit.qsl?via=img"><img src=")" + server + R"(/selcust?custcode=ONE">
<script>
document.getElementById('visit').submit();
document.getElementById('mail').submit();
</script></body></html>)"},
                   {"/link.htm", R"(<!DOCTYPE html><html><body>
<a id="link" href=")" + server + R"(/WebNoteVisit.qsl?via=link">go</a>
<script>document.getElementById('link').click();</script></body></html>)"}});
  ASSERT_GT(other.port(), 0);
  WriteFile(dir.file("web/own.htm"),
            "<!DOCTYPE html><html><head><script src=\"own.js\"></script></head><body><p>own</p></body></html>");
  // Another host name than the server's, so that the browser takes the
  // other site for another site.
  WriteFile(dir.file("web/own.js"), R"((async () => {
  const form = {method: 'POST', headers: {'Content-Type': 'application/x-www-form-urlencoded'}};
  await fetch('/dologin', {...form, body: 'login=admin&passwd=Pass-Web-1'});
  await fetch('/WebNoteVisit.qsl?via=own', {...form, body: 'a=1'});
  location.href = 'http://localhost:)" + std::to_string(other.port()) + R"(/' + location.search.slice(1);
})();
)");
  ListeningProcess tarno = StartWebServer(dir, &web);
  ASSERT_TRUE(tarno.listening) << tarno.failures;
  ASSERT_EQ(server, "http://127.0.0.1:" + std::to_string(web)) << "the web port moved";
  const std::string logFile = dir.file("tarno.log");
  auto count = [&](const std::string& line) {
    const std::string log = ReadWholeFile(logFile);
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
    return n;
  };
  const std::string get = "Cross-site request refused: GET /WebNoteVisit.qsl",
                    post = "Cross-site request refused: POST /WebNoteVisit.qsl",
                    selcust = "Cross-site request refused: GET /selcust",
                    mail = "Cross-site request refused: POST /mailsend";
  // The browser stays until the server has refused what the page asked
  // for (its requests are the server's to tell of); then it is ended.
  auto browse = [&](const char* page, const std::vector<std::pair<std::string, int>>& refused) {
    tlstest::Child browser({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                            "--user-data-dir=" + dir.file(std::string("profile-") + page), server + "/own.htm?" + page},
                           dir.file(std::string(page) + ".out"), true);
    auto all = [&] {
      for (const auto& [line, n] : refused)
        if (count(line) < n) return false;
      return true;
    };
    for (const int64_t end = nettest::now_ms() + 60000; !all() && nettest::now_ms() < end;) usleep(20000);
    EXPECT_TRUE(all()) << page << "\n" << ReadWholeFile(logFile);
  };
  browse("evil.htm", {{get, 1}, {post, 1}, {selcust, 1}, {mail, 1}});
  browse("link.htm", {{get, 2}});
  EXPECT_NE(tarno->Stop(SIGTERM, 10000), -2);
  const std::string visits = ReadWholeFile(dir.file("visits.log"));
  EXPECT_NE(visits.find("own"), std::string::npos) << visits;
  for (const char* via : {"form", "img", "link"}) EXPECT_EQ(visits.find(via), std::string::npos) << visits;
  for (const auto& [line, n] : std::vector<std::pair<std::string, int>>{{get, 2}, {post, 1}, {selcust, 1}, {mail, 1}})
    EXPECT_EQ(count(line), n) << line;
}

}  // namespace
