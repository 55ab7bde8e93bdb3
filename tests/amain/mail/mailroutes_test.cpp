// The mail routes of the web server in the real program: the read-tracking
// image answers 200 with a transparent GIF no cache keeps and records the
// flag of an existing mail; the routes that write mails or switch
// customers refuse anyone not logged in, and for a logged-in user store
// the mail and send the browser back to a page on this server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testenv.h"
#include "amain/net/netfixture.h"

namespace {

std::string get(int port, const std::string& target, const std::string& headers = "") {
  int fd = nettest::connect_to(port);
  if (fd < 0) return "";
  std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers + "\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, size_t(n));
  }
  close(fd);
  return reply;
}

TEST(MailRoutes, TheReadFlagImageIsATransparentGifNoCacheKeeps) {
  TempFolder dir;
  for (const char* f : {"web", "qsl", "qslcust"}) ASSERT_EQ(mkdir(dir.file(f).c_str(), 0755), 0);
  int port = nettest::free_port(), web = nettest::free_port();
  TarnoProcess server(dir.path(), {"--workdir", dir.path(), "--server", "--port", std::to_string(port), "--webport",
                                   std::to_string(web), "--noemail"});
  ASSERT_TRUE(server.WaitForText(dir.file("tarno.log"), "Listening on port: " + std::to_string(web), 30000))
      << ReadWholeFile(dir.file("tarno.log"));
  for (const char* target : {"/SetExternalMailReadFlag/12/anna@example.test/img.png",
                             "/SetExternalMailReadFlag/nonsense/img.png"}) {
    SCOPED_TRACE(target);
    std::string reply = get(web, target);
    ASSERT_EQ(reply.substr(9, 3), "200") << reply;
    size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    std::string head = reply.substr(0, body);
    EXPECT_NE(head.find("Content-Type: image/gif"), std::string::npos) << head;
    EXPECT_NE(head.find("Cache-Control: no-store"), std::string::npos) << head;
    EXPECT_EQ(reply.substr(body + 4).size(), 43u);
    EXPECT_EQ(reply.substr(body + 4, 6), "GIF89a");
  }
  for (const char* target : {"/mailsend?subject=x&to=a@b", "/selcust?code=OTHER"})
    EXPECT_EQ(get(web, target).substr(9, 3), "403") << target;
  server.Stop(SIGTERM, 10000);
}

constexpr char kRouteDefs[] = R"(RecordBegin("UserVc", "-", "uservc");
RecordField("Code", 1, 20, "");
RecordField("Name", 1, 40, "");
RecordField("NewPassWord", 5, 0, "");
RecordField("PassWordHash", 1, 100, "");
RecordField("PassWordSalt", 1, 60, "");
RecordField("PassWordAlgorithm", 10, 0, "");
RecordField("PassWordCost", 5, 0, "");
RecordField("AccessGroup", 1, 60, "");
RecordField("StartLevel", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
BlockBegin("ModuleBlock", "-", "module");
RecordField("AllowBasicHttpAuth", 10, 0, "");
EndBlock;
RecordBegin("MailVc", "-", "mailvc");
RecordField("SerNr", 5, 0, "");
RecordField("Header", 1, 200, "");
RecordField("SendFlag", 10, 0, "");
RecordField("Body", 40, 0, "");
RecordField("Math", 31, 0, "");
ArrayBegin("MailVc", "Rows", 1);
ArrayField("RowTyp", 10, 0, "");
ArrayField("AddrCode", 1, 60, "");
EndArray;
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("MailReadVc", "-", "mailreadvc");
RecordField("mailSerNr", 5, 0, "");
RecordField("mailBoxNr", 5, 0, "");
RecordField("Flag", 10, 0, "");
RecordField("TransDate", 6, 0, "");
RecordField("TransTime", 43, 0, "");
RecordField("Comment", 1, 60, "");
MainKeyBegin("mailSerNr", 0);
KeySegment("mailSerNr");
KeySegment("mailBoxNr");
KeySegment("Flag");
KeySegment("TransDate");
KeySegment("TransTime");
EndRecord;
SOURCEFILE("qsl", 0);
)";

// User U1 and mail 7 (from boss, to two people, a Cc); the check lists the
// mails with their rows and the read flags.
constexpr char kRouteScript[] = R"(GLOBAL UPDATING PROCEDURE SeedMail(STRING pw) BEGIN
  RECORD UserVc usr;
  RECORD ModuleBlock mb;
  RECORD MailVc m;
  ROW MailVc mr;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("seed.log", "no company"); END;
  RECORDNEW(usr);
  usr.Code = "U1";
  usr.NewPassWord = CALCPASSWORD("U1", pw, 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("seed.log", "no user"); END;
  BLOCKLOAD(mb);
  mb.AllowBasicHttpAuth = 1;
  BLOCKSTORE(mb);
  RECORDNEW(m);
  m.SerNr = 7;
  m.Header = "Old subject";
  mr.RowTyp = 1; mr.AddrCode = "boss@example.test"; MATROWPUT(m, 0, mr);
  mr.RowTyp = 0; mr.AddrCode = "a@example.test"; MATROWPUT(m, 1, mr);
  mr.RowTyp = 0; mr.AddrCode = "b@example.test"; MATROWPUT(m, 2, mr);
  mr.RowTyp = 3; mr.AddrCode = "cc@example.test"; MATROWPUT(m, 3, mr);
  IF RECORDINSERT(m, false) = false BEGIN LogTextToFile("seed.log", "no mail"); END;
  LogTextToFile("seed.log", "seeded");
END;
GLOBAL PROCEDURE CheckMail(STRING logname) BEGIN
  RECORD MailVc m;
  ROW MailVc mr;
  RECORD MailReadVc f;
  INTEGER i;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(logname, "no company"); END;
  WHILE LOOPMAIN(m, 1, true) BEGIN
    LogTextToFile(logname, "mail " & m.SerNr & " flag " & m.SendFlag & " " & m.Header);
    FOR (i = 0; i < MATROWCNT(m); i = i + 1) BEGIN
      MATROWGET(m, i, mr);
      LogTextToFile(logname, "row " & mr.RowTyp & " " & mr.AddrCode);
    END;
  END;
  WHILE LOOPMAIN(f, 1, true) BEGIN
    LogTextToFile(logname, "read " & f.mailSerNr & " kind " & f.Flag & " " & f.Comment);
  END;
END;
)";

std::string RouteLogin(const std::string& user, const std::string& password) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string bytes = user + ":" + password;
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    const size_t left = bytes.size() - i < 3 ? bytes.size() - i : 3;
    for (size_t k = 0; k < 4; k++) out += k <= left ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return "Authorization: Basic " + out + "\r\n";
}

std::string Location(const std::string& reply) {
  const size_t at = reply.find("\r\nLocation: ");
  if (at == std::string::npos) return "";
  return reply.substr(at + 12, reply.find("\r\n", at + 2) - at - 12);
}

TEST(MailRoutes, ALoggedInUserStoresMailsAndPicksACustomerOthersAreRefused) {
  TempFolder dir;
  for (const char* f : {"web", "qsl", "qslcust"}) ASSERT_EQ(mkdir(dir.file(f).c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << kRouteDefs;
  std::ofstream(dir.file("qsl/mail.qsl"), std::ios::binary) << kRouteScript;
  const std::string password = "Mail-Pass-1";
  RunResult seeded = RunTarno(dir.path(), {"--workdir", dir.path(), "--noemail", "--autoqsl", "SeedMail",
                                           "--qslparameters", "1", password});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos)
      << ReadWholeFile(dir.file("seed.log")) << ReadWholeFile(dir.file("tarno.log"));
  int port = nettest::free_port(), web = nettest::free_port();
  {
    TarnoProcess server(dir.path(), {"--workdir", dir.path(), "--server", "--port", std::to_string(port),
                                     "--webport", std::to_string(web), "--noemail"});
    ASSERT_TRUE(server.WaitForText(dir.file("tarno.log"), "Listening on port: " + std::to_string(web), 30000))
        << ReadWholeFile(dir.file("tarno.log"));
    const std::string login = RouteLogin("U1", password);
    // A wrong password is no login: refused Basic credentials get 401.
    EXPECT_EQ(get(web, "/mailsend?mailnumber=7&subject_field=x", RouteLogin("U1", "wrong")).substr(9, 3), "401");

    // Mail 7 edited: new subject and To list, the Cc list's "..." keeps
    // its rows, the absent From list leaves none; back to a page that has
    // arguments already.
    std::string edited = get(web,
                             "/mailsend?mailnumber=7&sernr=12&subject_field=New%20subject&to_field=x@example.test"
                             "&cc_field=cc...&mail_body=Hello&confcode=C9&backpage=page.htm%3Fa%3D1",
                             login);
    EXPECT_EQ(edited.substr(9, 3), "302") << edited;
    const std::string back = Location(edited);
    EXPECT_EQ(back.rfind("/", 0), 0u) << back;
    EXPECT_EQ(back.find("page.htm?a=1&sessionid="), std::string::npos) << "the link is protected: " << back;
    // A new mail and a back page that would lead to another site.
    std::string fresh = get(web, "/mailsend?subject_field=Fresh&to_field=y@example.test&backpage=//evil.example/x",
                            login);
    EXPECT_EQ(fresh.substr(9, 3), "302") << fresh;
    EXPECT_EQ(Location(fresh).find("evil"), std::string::npos) << Location(fresh);
    // A number that names no mail.
    EXPECT_EQ(get(web, "/mailsend?mailnumber=99&subject_field=x", login).substr(9, 3), "404");

    std::string picked = get(web, "/selcust?custcode=ABCDEFGHIJKLMNOPQRSTUVWXY&backnr=3&itcode=I1", login);
    EXPECT_EQ(picked.substr(9, 3), "302") << picked;
    EXPECT_EQ(Location(picked).rfind("./WebDispGroupBrowse.qsl?sessionid=", 0), 0u) << Location(picked);
    EXPECT_NE(Location(picked).find("&sernr=3&itcode=I1"), std::string::npos) << Location(picked);

    // Read flags: only for a mail that exists.
    EXPECT_EQ(get(web, "/SetExternalMailReadFlag/7/anna/img.png").substr(9, 3), "200");
    EXPECT_EQ(get(web, "/SetExternalMailReadFlag/99/img.png").substr(9, 3), "200");
    server.Stop(SIGTERM, 10000);
  }
  RunResult check = RunTarno(dir.path(), {"--workdir", dir.path(), "--noemail", "--autoqsl", "CheckMail",
                                          "--qslparameters", "1", "check.log"});
  ASSERT_FALSE(check.timedOut);
  const std::string out = ReadWholeFile(dir.file("check.log"));
  const std::string expected =
      "mail 7 flag 1 New subject\nrow 3 cc@example.test\nrow 0 x@example.test\n"
      "mail 8 flag 1 Fresh\nrow 0 y@example.test\nread 7 kind 8 anna\n";
  std::string lines;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const size_t mark = line.find("SYSTEM ");  // after the log line's time and user
    if (mark != std::string::npos) line.erase(0, mark + 7);
    if (!line.empty()) lines += line + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(lines, expected) << ReadWholeFile(dir.file("tarno.log"));
}

}  // namespace
