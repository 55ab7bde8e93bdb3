// The mail routes of the web server in the real program: the read-tracking
// image answers 200 with a transparent GIF no cache keeps and records the
// flag of an existing mail; the routes that write mails or switch
// customers refuse anyone not logged in, and for a logged-in user store
// the mail and send the browser back to a page on this server.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "procfixture.h"
#include "testenv.h"

namespace {

using namespace procfix;

TEST(MailRoutes, TheReadFlagImageIsATransparentGifNoCacheKeeps) {
  TempFolder dir;
  ASSERT_TRUE(MakeScriptFolder(dir, ""));
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--noemail"});
  ASSERT_TRUE(server.listening) << server.failures;
  for (const char* target : {"/SetExternalMailReadFlag/12/anna@example.test/img.png",
                             "/SetExternalMailReadFlag/nonsense/img.png"}) {
    SCOPED_TRACE(target);
    HttpReply reply = HttpGet(web, target);
    ASSERT_EQ(reply.code(), "200") << reply.head;
    EXPECT_EQ(reply.header("Content-Type").rfind("image/gif", 0), 0u) << reply.head;
    EXPECT_NE(reply.header("Cache-Control").find("no-store"), std::string::npos) << reply.head;
    EXPECT_EQ(reply.body.size(), 43u);
    EXPECT_EQ(reply.body.substr(0, 6), "GIF89a");
  }
  for (const char* target : {"/mailsend?subject=x&to=a@b", "/selcust?code=OTHER"})
    EXPECT_EQ(HttpGet(web, target).code(), "403") << target;
  server->Stop(SIGTERM, 10000);
}

const std::string kRouteDefs = std::string(kWebUsersDataDef) + kWebModuleDataDef + kMailsDataDef + kMailReadDataDef +
                               kScriptsDataDef;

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

TEST(MailRoutes, ALoggedInUserStoresMailsAndPicksACustomerOthersAreRefused) {
  TempFolder dir;
  ASSERT_TRUE(MakeScriptFolder(dir, kRouteDefs, {{"qsl/mail.qsl", kRouteScript}}));
  const std::string password = "Mail-Pass-1";
  RunResult seeded = RunRoutine(dir.path(), "SeedMail", {password}, {"--noemail"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(dir.file("seed.log")).find("seeded"), std::string::npos)
      << ReadWholeFile(dir.file("seed.log")) << ReadWholeFile(dir.file("tarno.log"));
  {
    int web = 0;
    ListeningProcess server = StartWebServer(dir, &web, {"--noemail"});
    ASSERT_TRUE(server.listening) << server.failures;
    const std::string login = BasicAuthHeader("U1", password);
    // A wrong password is no login: refused Basic credentials get 401.
    EXPECT_EQ(HttpGet(web, "/mailsend?mailnumber=7&subject_field=x", BasicAuthHeader("U1", "wrong")).code(), "401");

    // Mail 7 edited: new subject and To list, the Cc list's "..." keeps
    // its rows, the absent From list leaves none; back to a page that has
    // arguments already.
    HttpReply edited = HttpGet(web,
                             "/mailsend?mailnumber=7&sernr=12&subject_field=New%20subject&to_field=x@example.test"
                             "&cc_field=cc...&mail_body=Hello&confcode=C9&backpage=page.htm%3Fa%3D1",
                             login);
    EXPECT_EQ(edited.code(), "302") << edited.head;
    const std::string back = edited.header("Location");
    EXPECT_EQ(back.rfind("/", 0), 0u) << back;
    EXPECT_EQ(back.find("page.htm?a=1&sessionid="), std::string::npos) << "the link is protected: " << back;
    // A new mail and a back page that would lead to another site.
    HttpReply fresh = HttpGet(web, "/mailsend?subject_field=Fresh&to_field=y@example.test&backpage=//evil.example/x",
                            login);
    EXPECT_EQ(fresh.code(), "302") << fresh.head;
    EXPECT_EQ(fresh.header("Location").find("evil"), std::string::npos) << fresh.header("Location");
    // A number that names no mail.
    EXPECT_EQ(HttpGet(web, "/mailsend?mailnumber=99&subject_field=x", login).code(), "404");

    HttpReply picked = HttpGet(web, "/selcust?custcode=ABCDEFGHIJKLMNOPQRSTUVWXY&backnr=3&itcode=I1", login);
    EXPECT_EQ(picked.code(), "302") << picked.head;
    EXPECT_EQ(picked.header("Location").rfind("./WebDispGroupBrowse.qsl?sessionid=", 0), 0u) << picked.header("Location");
    EXPECT_NE(picked.header("Location").find("&sernr=3&itcode=I1"), std::string::npos) << picked.header("Location");

    // Read flags: only for a mail that exists.
    EXPECT_EQ(HttpGet(web, "/SetExternalMailReadFlag/7/anna/img.png").code(), "200");
    EXPECT_EQ(HttpGet(web, "/SetExternalMailReadFlag/99/img.png").code(), "200");
    server->Stop(SIGTERM, 10000);
  }
  RunResult check = RunRoutine(dir.path(), "CheckMail", {"check.log"}, {"--noemail"});
  ASSERT_FALSE(check.timedOut);
  const std::string expected =
      "mail 7 flag 1 New subject\nrow 3 cc@example.test\nrow 0 x@example.test\n"
      "mail 8 flag 1 Fresh\nrow 0 y@example.test\nread 7 kind 8 anna\n";
  const std::string lines = LoggedTexts(dir.file("check.log"));
  EXPECT_EQ(lines, expected) << ReadWholeFile(dir.file("tarno.log"));
}

}  // namespace
