// Report forms, calendar pages, the single-sign-on logins and the OAuth
// routes through the tarno binary over loopback (plain HTTP and TLS).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "amain/net/netfixture.h"
#include "amain/net/tlsfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace nettest;
using namespace procfix;

namespace {

using Reply = HttpReply;

// One request on a connection of its own, read to the reply's end (by
// its length); the connection closes when the reply has been read.
Reply Ask(int port, const std::string& request) { return HttpConnection(port).Ask(request); }
Reply Get(int port, const std::string& target, const std::string& extra = "") {
  return HttpConnection(port).Get(target, extra);
}
Reply Post(int port, const std::string& target, const std::string& form, const std::string& extra = "") {
  return HttpConnection(port).Post(target, form, extra);
}
std::string StatusCode(const Reply& r) { return r.code(); }

std::string CookieOf(const Reply& r) {
  const std::string v = r.header("Set-Cookie");
  return v.empty() ? std::string() : "Cookie: " + v.substr(0, v.find(';')) + "\r\n";
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

const std::string kPagesDataDef = std::string(kWebUsersDataDef) + R"(RecordBegin("CUVc", "-", "cuvc");
RecordField("Code", 1, 20, "");
RecordField("Name", 1, 40, "");
RecordField("eMail", 1, 60, "");
RecordField("Password", 5, 0, "");
RecordField("AllowLogin", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
KeyBegin("eMail"); KeySegment("eMail");
EndRecord;
RecordBegin("KVIDUserVc", "-", "kviduservc");
RecordField("eMail", 1, 60, "");
RecordField("ActiveFlag", 10, 0, "");
RecordField("Password", 5, 0, "");
MainKeyBegin("eMail", 0);
KeySegment("eMail");
EndRecord;
RecordBegin("RcVc", "-", "rcvc");
RecordField("repname", 1, 60, "");
RecordField("Media", 10, 0, "");
RecordField("f1", 1, 20, "");
RecordField("Closed", 10, 0, "");
RecordField("Kind", 10, 0, "");
EndRecord;
RecordBegin("ActDisp2Vc", "-", "actdisp2vc");
RecordField("RecNr", 5, 0, "");
RecordField("Kind", 5, 0, "");
RecordField("Spare", 5, 0, "");
RecordField("StartDate", 6, 0, "");
RecordField("StartTime", 43, 0, "");
RecordField("EndDate", 6, 0, "");
RecordField("EndTime", 43, 0, "");
RecordField("Colour", 10, 0, "");
RecordField("Text", 1, 60, "");
RecordField("Person", 1, 20, "");
RecordField("Profile", 10, 0, "");
EndRecord;
RecordBegin("CalCritVc", "-", "calcritvc");
RecordField("flags[10]", 10, 0, "");
RecordField("sStartDate", 6, 0, "");
RecordField("sEndDate", 6, 0, "");
EndRecord;
)" + kWebFunctionsDataDef + R"(BlockBegin("KVIDSessionsBlock", "-", "kvidsess");
RecordField("AllowKVIDLoginf", 10, 0, "");
RecordField("LoginSession", 10, 0, "");
RecordField("LoginVtlIDAndContact", 10, 0, "");
RecordField("UpdateCustomerInfo", 10, 0, "");
RecordField("RestrictUser", 10, 0, "");
RecordField("LoginWithCustCode", 10, 0, "");
EndBlock;
SOURCEFILE("qsl", 0);
)";

constexpr char kMakePages[] = R"(GLOBAL UPDATING PROCEDURE MakePagesData() BEGIN
  RECORD UserVc usr;
  RECORD CUVc cu;
  RECORD KVIDUserVc kv;
  RECORD KVIDSessionsBlock kb;
  RECORD FunctionsOnWebBlock fb;
  ROW FunctionsOnWebBlock fr;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("make.log", "no company 1"); END;
  RECORDNEW(usr); usr.Code = "U1"; usr.NewPassWord = CALCPASSWORD("U1", "Pass-U1", 0);
  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile("make.log", "U1 not stored"); END;
  RECORDNEW(cu); cu.Code = "C1"; cu.eMail = "c1@shop.test"; cu.AllowLogin = 1;
  IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile("make.log", "C1 not stored"); END;
  IF WEBSTORECUST(cu, "Cust-Pass") = false BEGIN LogTextToFile("make.log", "C1 password"); END;
  RECORDNEW(cu); cu.Code = "C2"; cu.eMail = "c2@shop.test"; cu.AllowLogin = 0;
  RECORDINSERT(cu, false);
  WEBSTORECUST(cu, "Cust-Pass");
  RECORDNEW(kv); kv.eMail = "app@id.test"; kv.ActiveFlag = 1; kv.Password = CALCPASSWORD("app@id.test", "Id-Pass", 0);
  IF RECORDINSERT(kv, false) = false BEGIN LogTextToFile("make.log", "identity not stored"); END;
  RECORDNEW(kv); kv.eMail = "empty@id.test"; kv.ActiveFlag = 1; kv.Password = 0;
  RECORDINSERT(kv, false);
  BLOCKLOAD(fb);
  fr.Function = "SoapOrder"; fr.UserType = 0; MATROWPUT(fb, 0, fr);
  BLOCKSTORE(fb);
  BLOCKLOAD(kb);
  kb.AllowKVIDLoginf = 1; kb.LoginSession = 1; kb.LoginVtlIDAndContact = 1;
  BLOCKSTORE(kb);
  LogTextToFile("make.log", "made");
END;
)";

constexpr char kPagesUnits[] = R"(WINDOW RepSpecRClass BEGIN
  WINDOWBEGIN("Spec", RepSpecRClass, 6, "");
  USEVIEW(RcVc);
  EditField(100, 20, 100, "From", 0, f1, false, 0);
  CheckBox(300, 80, 0, "Closed", Closed);
  EndWindow;
END;
WINDOW ChoiceRClass BEGIN
  WINDOWBEGIN("Choice", ChoiceRClass, 6, "");
  USEVIEW(RcVc);
  RADIOBUTTON(30, 60, 0, 0, "First", Kind);
  RADIOBUTTON(30, 80, 1, 0, "Second", Kind);
  EndWindow;
END;
GLOBAL WEBPUBLIC PROCEDURE WebRepForm() BEGIN
  WEBREPORTWINDOWDEF(WEBGETARG("rep"), WEBGETARG("rcw"));
END;
GLOBAL WEBPUBLIC PROCEDURE WebReport() BEGIN
  RECORD RcVc rc;
  RECORDNEW(rc);
  WEBREPORTARGS(rc);
  WebOutString(rc.f1 & "|" & rc.Closed & "|" & rc.Kind);
END;
GLOBAL WEBPUBLIC PROCEDURE WebCal() BEGIN
  RECORD ActDisp2Vc a;
  RECORD CalCritVc c;
  RECORDNEW(c);
  c.sStartDate = StringToDate("03/30/2026");
  c.sEndDate = StringToDate("04/05/2026");
  SETFIELDVALUEBYNAME(c, "flags[10]", WEBGETARG("view"), -1);
  RECORDNEW(a);
  a.RecNr = 41; a.Kind = 0; a.StartDate = StringToDate("04/01/2026"); a.EndDate = a.StartDate;
  a.StartTime = StringToTime("09:00:00"); a.EndTime = StringToTime("10:30:00"); a.Colour = 1;
  a.Text = "<script>alert(1)</script> & co";
  DisplayCalendarItem(-1, a);
  RECORDNEW(a);
  a.RecNr = 77; a.Kind = 8; a.StartDate = StringToDate("04/02/2026");
  DisplayCalendarItem(-1, a);
  IF (WEBGETARG("planner") = "1") BEGIN
    WebOutDayPlanner(c);
  END ELSE BEGIN
    WebOutCalendar(c);
    WebOutString("|after:");
    WebOutDayPlanner(c);
  END;
END;
GLOBAL PROCEDURE SoapOrder(XML x) BEGIN
  WebOutString("item " & XMLGET(x, "Envelope/Body/Order/Item") & " count " & XMLCOUNTCHILDREN(x, "Envelope/Body"));
END;
GLOBAL WEBPUBLIC PROCEDURE WebHello() BEGIN
  WebOutString("hello " & WEBLOGINSTATUS);
END;
GLOBAL FUNCTION INTEGER LoginKorvelheimIDWithSession2(UUID token, VAR STRING identity, VAR STRING access,
    VAR STRING sess, VAR LONGINT comp, VAR STRING authcust, VAR STRING further, VAR STRING partner) BEGIN
  LoginKorvelheimIDWithSession2 = 0;
  IF (WEBGETARG("who") = "u1") BEGIN
    identity = "U1";
    sess = "0102030405060708090a0b0c0d0e0f1011121314";
    comp = 1;
    partner = "P7";
    LoginKorvelheimIDWithSession2 = 9;
  END;
END;
GLOBAL PROCEDURE PutKorvelheimIDLoginSession(STRING key, STRING value) BEGIN
  LogTextToFile("sso.log", key & "=" & value);
END;
GLOBAL PROCEDURE DisplayRestAPILoginWindow() BEGIN
  WebOutString("<form>login</form>");
END;
GLOBAL PROCEDURE OAuthCheckUserAccess() BEGIN
  WebOutString("access granted");
END;
GLOBAL PROCEDURE OAuthRequestToken() BEGIN
  WebOutString("{" & Chr(34) & "access_token" & Chr(34) & ":1}");
END;
GLOBAL PROCEDURE OAuthUseRefreshToken() BEGIN
  WebOutString("{}");
END;
)";

class WebPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new tlstest::Certificates();
    dir_ = new TempFolder();
    const std::string d = dir_->path();
    for (const char* f : {"web", "qsl", "qslcust"}) ASSERT_EQ(mkdir((d + "/" + f).c_str(), 0755), 0);
    WriteFile(d + "/qslcust/datadef.qsl", kPagesDataDef);
    WriteFile(d + "/qsl/make.qsl", kMakePages);
    WriteFile(d + "/qsl/pages.qsl", kPagesUnits);
    RunResult made = RunTarno(d, {"--workdir", d, "--autoqsl", "MakePagesData"});
    ASSERT_FALSE(made.timedOut);
    ASSERT_NE(ReadWholeFile(d + "/make.log").find("made"), std::string::npos)
        << ReadWholeFile(d + "/make.log") << ReadWholeFile(d + "/tarno.log");
    // The HTTPS listener opens last: a port another program took before
    // the server bound it (any of the three) is given up for fresh ones.
    https_ = free_port();
    ListeningProcess server = StartListening(*dir_, &https_, [&](int tls) {
      web_ = free_port();
      return std::vector<std::string>{"--workdir", d, "--server", "--port", std::to_string(free_port()),
                                      "--webport", std::to_string(web_), "--httpsport=" + std::to_string(tls),
                                      "--webclientSSLCertFile=" + certs_->good.cert,
                                      "--webclientSSLPrivKeyFile=" + certs_->good.key, "--http-threads=2",
                                      "--fold-qsl-in-web-login"};
    });
    server_ = server.process.release();
    ASSERT_TRUE(server.listening) << server.failures;
    ASSERT_TRUE(server_->WaitForText(d + "/tarno.log", "Listening on port: " + std::to_string(web_), 30000))
        << ReadWholeFile(d + "/tarno.log");
  }
  static void TearDownTestSuite() {
    if (server_) server_->Stop(SIGTERM, 10000);
    delete server_;
    delete dir_;
    delete certs_;
    server_ = nullptr;
    dir_ = nullptr;
    certs_ = nullptr;
  }
  static std::string Log() { return ReadWholeFile(dir_->file("tarno.log")); }
  static std::string SsoLog() { return ReadWholeFile(dir_->file("sso.log")); }
  // curl over TLS: the status line's code, then the body.
  static std::string Https(const std::string& target, const std::string& form) {
    const std::string out = dir_->file("curl.out");
    std::vector<std::string> args = {"curl", "-s", "--http1.1", "--cacert", certs_->ca_pem, "-o", "-", "-w",
                                     "|%{http_code}|%{redirect_url}"};
    if (!form.empty()) args.insert(args.end(), {"--data", form});
    args.push_back("https://localhost:" + std::to_string(https_) + target);
    tlstest::Child curl(args, out, true);
    EXPECT_EQ(curl.Wait(15000), 0);
    return ReadWholeFile(out);
  }
  static tlstest::Certificates* certs_;
  static TempFolder* dir_;
  static TarnoProcess* server_;
  static int web_, https_;
};

tlstest::Certificates* WebPages::certs_ = nullptr;
TempFolder* WebPages::dir_ = nullptr;
TarnoProcess* WebPages::server_ = nullptr;
int WebPages::web_ = 0;
int WebPages::https_ = 0;

// The criteria window as a form: its action names the report and window,
// controls sit at their places, values and labels are escaped, unknown
// classes write nothing.
TEST_F(WebPages, ReportFormsAreWrittenFromTheCriteriaWindow) {
  Reply r = Get(web_, "/WebRepForm.qsl?rep=Sales&rcw=RepSpecRClass");
  ASSERT_EQ(StatusCode(r), "200");
  const std::string& b = r.body;
  EXPECT_EQ(b.find("\r\n<div id=main><form name=MainForm id=main method=post action=\"WebReport.qsl?sessionid="), 0u)
      << b;
  EXPECT_NE(b.find("&report=Sales&rcw=RepSpecRClass\">"), std::string::npos) << b;
  EXPECT_NE(b.find("<input type=\"checkbox\" name=\"Closed\" value=\"1\" >Closed</div>"), std::string::npos) << b;
  EXPECT_NE(b.find("<input type=\"text\" size=\"14\" maxlength=\"20\" name=\"f1\" id=\"f1\" value=\"\">"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("<div id=Hdr><div id=\"Hdrf1\" style=\"left: 1;text-align: right; width: 94; top: 20;\">From"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("<input id=submit type=\"submit\" value=\"OK\" name=\"b1\"></div></form></div>"), std::string::npos);

  // Radio buttons only: " checked " for the value 0; the submit button at
  // left 490, 40 below the lowest control.
  r = Get(web_, "/WebRepForm.qsl?rep=R&rcw=ChoiceRClass");
  EXPECT_NE(r.body.find("<input type=\"radio\" name=\"Kind\" value=\"0\"  checked >First"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<input type=\"radio\" name=\"Kind\" value=\"1\" >Second"), std::string::npos) << r.body;
  const size_t submit = r.body.find("<div id=frmsubmit style=\"left: 490; top: ");
  ASSERT_NE(submit, std::string::npos) << r.body;

  r = Get(web_, "/WebRepForm.qsl?rep=R&rcw=NoSuchRClass");
  EXPECT_EQ(StatusCode(r), "200");
  EXPECT_EQ(r.body, "");
}

TEST_F(WebPages, PostedReportFormsFillTheCriteriaRecord) {
  Reply r = Post(web_, "/WebReport.qsl?report=R&rcw=RepSpecRClass", "f1=a+b%21%3c&Closed=1&Kind=2&nosuch=3&=x");
  EXPECT_EQ(StatusCode(r), "200");
  EXPECT_EQ(r.body, "a b!<|1|2");
}

// Items placed in their days, texts escaped, the list emptied by the
// writer that used it.
TEST_F(WebPages, CalendarPagesPlaceEscapedItemsInTheirDays) {
  Reply r = Get(web_, "/WebCal.qsl?view=1");
  ASSERT_EQ(StatusCode(r), "200");
  const std::string& b = r.body;
  EXPECT_EQ(b.find("<div class=\"k4Calendar\"><div></div><table cellpadding=\"0\" cellspacing=\"0\" "
                   "class=\"k4CalMonthDaynames\"><tbody><tr>"),
            0u)
      << b;
  EXPECT_EQ(Count(b, "<td class=\"k4CalMonthDay\" date="), 7) << b;
  // The week's heading names its days (no language texts are loaded
  // here: the English names).
  EXPECT_NE(b.find("<th class=\"k4CalMonthDayname\">M, Mar 30</th><th class=\"k4CalMonthDayname\">T, Mar 31</th>"
                   "<th class=\"k4CalMonthDayname\">W, Apr 1</th>"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("<td class=\"k4CalMonthDay\" date=\"2026-04-01\"><div class=\"k4CalTimeBox\" style=\"top: 21%; "
                   "height: 11%;border: 1px solid #BBB; border-left: 5px solid rgb("),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("adnr=\"0\" vc=\"0\" recnr=\"41\">&lt;script&gt;alert(1)&lt;/script&gt; &amp; co</div>"),
            std::string::npos)
      << b;
  EXPECT_EQ(b.find("<script>"), std::string::npos);
  EXPECT_NE(b.find("<div class=\"k4OR\" adnr=\"1\" vc=\"8\" recnr=\"77\">O</div>"), std::string::npos) << b;
  EXPECT_NE(b.find("<div class=\"k4DayPlanner\">day planner</div>|after:"), std::string::npos) << b;
  // The calendar emptied the list: the planner after it finds nothing.
  EXPECT_EQ(b.substr(b.find("|after:")), "|after:");

  r = Get(web_, "/WebCal.qsl?view=0&planner=1");
  EXPECT_EQ(r.body,
            "<div class=\"k4CalMonthTimeBox\" adnr=\"0\" vc=\"0\" recnr=\"41\"></div>"
            "<div class=\"k4OR\" adnr=\"1\" vc=\"8\" recnr=\"77\">Order 77</div>");
  // A tablet gets the tablet class; the month view numbers its days.
  r = Get(web_, "/WebCal.qsl?view=0", "User-Agent: Mozilla/5.0 (Linux; Android 14)\r\n");
  EXPECT_EQ(r.body.find("<div class=\"k4Calendar Tablet\">"), 0u) << r.body;
  EXPECT_NE(r.body.find("<th class=\"k4CalMonthDayname\">Monday</th>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<th class=\"k4CalMonthDayname\">Sunday</th></tr>"), std::string::npos) << r.body;
  // A day number after a change of month carries the month's name first
  // and a blank.
  EXPECT_NE(r.body.find("date=\"2026-03-30\"><div class=\"k4DayNumber\">Mar 30</div>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("date=\"2026-04-01\"><div class=\"k4DayNumber\">Apr 1</div>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("date=\"2026-04-02\"><div class=\"k4DayNumber\">2</div>"), std::string::npos) << r.body;
  r = Get(web_, "/WebCal.qsl?view=2");
  EXPECT_NE(r.body.find("<th class=\"k4CalMonthDayname\">Monday, Mar 30</th>"), std::string::npos) << r.body;
  // The style sheet of the calendar's classes is served beside the pages,
  // with a rule for every class the calendar writes.
  Reply css = Get(web_, "/css/k4calendar.css");
  EXPECT_EQ(StatusCode(css), "200");
  EXPECT_EQ(css.header("Content-Type"), "text/css");
  for (const char* cls : {"k4Calendar", "Tablet", "k4CalMonthDaynames", "k4CalMonthDayname", "k4CalContents",
                          "k4CalMonthRow", "k4CalMonthDays", "k4CalWeekRow", "k4CalWeekDays", "k4CalDayRow",
                          "k4CalDayDays", "k4CalMonthDay", "k4DayNumber", "k4CalTimeBox", "k4CalMonthTimeBox",
                          "CalProfile", "k4IV", "k4OR", "k4SH", "k4DayPlanner"})
    EXPECT_NE(css.body.find(std::string(".") + cls), std::string::npos) << cls;
}

// The token route: the script's answer 9 completes the login on the main
// thread, which answers 303; the browser's session is logged in after it.
TEST_F(WebPages, SingleSignOnSessionsCompleteOnTheMainThread) {
  Reply first = Get(web_, "/WebHello.qsl");
  ASSERT_EQ(first.body, "hello 0");
  const std::string cookie = CookieOf(first);
  ASSERT_FALSE(cookie.empty());
  Reply r = Get(web_,
                "/dologinkorvelheimidsession?who=u1&kvid_token=0102030405060708090a0b0c0d0e0f1011121314"
                "&redirect_link=/WebHello.qsl",
                cookie);
  EXPECT_EQ(r.status, "HTTP/1.1 303") << r.head << Log();
  EXPECT_EQ(r.header("Location"), "/WebHello.qsl");
  // The login gave the session a new identifier: the old one is ended.
  const std::string renewed = CookieOf(r);
  ASSERT_FALSE(renewed.empty()) << r.head;
  EXPECT_NE(renewed, cookie);
  EXPECT_EQ(Get(web_, "/WebHello.qsl", renewed).body, "hello 3");
  EXPECT_EQ(Get(web_, "/WebHello.qsl", cookie).body, "hello 0");
  const std::string sso = SsoLog();
  EXPECT_NE(sso.find("kvid_session_partnercode=P7"), std::string::npos) << sso;
  EXPECT_NE(sso.find("kvid_session_vantorelid=U1"), std::string::npos) << sso;

  // Refused by the script: a 302 to the link; an outside link becomes "/".
  r = Get(web_, "/dologinkorvelheimidsession?who=x&redirect_link=//evil.test/");
  EXPECT_EQ(r.status, "HTTP/1.1 302");
  EXPECT_EQ(r.header("Location"), "/");
}

// The identity form login: the identity service is not reachable here,
// so a customer contact with its own password completes; others are
// refused with "loginfailed" and a 303 to the failed page.
TEST_F(WebPages, IdentityFormLoginsFallBackToTheContactCheck) {
  struct Case {
    const char* form;
    const char* location;
  } cases[] = {
      {"login=C1&passwd=Cust-Pass&custpage=/WebHello.qsl&failed=nope.html", "/WebHello.qsl"},
      {"login=c1@shop.test&passwd=Cust-Pass&custpage=/WebHello.qsl&failed=nope.html", "/WebHello.qsl"},
      {"login=C1&passwd=wrong&custpage=/WebHello.qsl&failed=nope.html", "/nope.html"},
      {"login=C1&passwd=&custpage=/WebHello.qsl&failed=nope.html", "/nope.html"},
      // Login not allowed for this customer.
      {"login=C2&passwd=Cust-Pass&custpage=/WebHello.qsl&failed=nope.html", "/nope.html"},
      {"login=C1&passwd=wrong&failed=https://evil.test/", "/"},
  };
  for (const Case& k : cases) {
    Reply r = Post(web_, "/dologinkorvelheimid", k.form);
    EXPECT_EQ(r.status, "HTTP/1.1 303") << k.form;
    EXPECT_EQ(r.header("Location"), k.location) << k.form;
  }
  EXPECT_GE(Count(SsoLog(), "loginfailed=true"), 4);
  // The partner route needs "AllowKVIDLoginf" 1 or 2; the ordinary one 1.
  Reply r = Post(web_, "/dologinpartnerkorvelheimid", "login=C1&passwd=Cust-Pass&custpage=/WebHello.qsl");
  EXPECT_EQ(r.status, "HTTP/1.1 303");
}

// OAuth steps run their routines over TLS only; an identity needs its
// password (never an empty one).
TEST_F(WebPages, OAuthRoutesRunOverTlsOnly) {
  EXPECT_EQ(Https("/oauth-authorize", ""), "<form>login</form>|200|");
  EXPECT_EQ(Https("/oauth-login", "login=app@id.test&passwd=Id-Pass"), "access granted|200|");
  for (const char* form : {"login=app@id.test&passwd=wrong", "login=empty@id.test&passwd=", "login=nobody&passwd=x"}) {
    const std::string out = Https("/oauth-login", form);
    EXPECT_NE(out.find("|302|"), std::string::npos) << form << " " << out;
    EXPECT_NE(out.find("/oauth-authorize"), std::string::npos) << out;
  }
  EXPECT_EQ(Https("/oauth-token", "grant_type=urn:x:authorization_code"), "{\"access_token\":1}|200|");
  EXPECT_EQ(Https("/oauth-token", "grant_type=client_credentials"), "|200|");

  Reply r = Post(web_, "/oauth-login", "login=app@id.test&passwd=Id-Pass");
  EXPECT_EQ(StatusCode(r), "200");
  EXPECT_EQ(r.body, "");
  r = Get(web_, "/oauth-authorize");
  EXPECT_EQ(r.body, "");
  r = Post(web_, "/oauth-token", "grant_type=urn:x:authorization_code");
  EXPECT_EQ(r.body, "");
  EXPECT_NE(r.header("Content-Type").find("json"), std::string::npos) << r.head;
}

// "SOAP" routines get the request's body as an XML tree; a body that is no
// XML gives an empty tree.
TEST_F(WebPages, SoapPagesGetTheBodyAsAnXmlTree) {
  Reply r = Ask(web_, "POST /SoapOrder.qsl HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: "
                      "text/xml\r\nContent-Length: 66\r\n\r\n<Envelope><Body><Order><Item>A7</Item></Order>"
                      "</Body></Envelope>  ");
  EXPECT_EQ(StatusCode(r), "200");
  EXPECT_EQ(r.body, "item A7 count 1");
  r = Post(web_, "/SoapOrder.qsl", "not xml at all");
  EXPECT_EQ(StatusCode(r), "200");
  EXPECT_EQ(r.body, "item  count 0");
}

// "dologinasp" finds the company that knows the user code (upper-cased);
// an unknown code gets no answer. With --fold-qsl-in-web-login the menu page
// runs in place of the redirect, for the new login.
TEST_F(WebPages, AspLoginsFindTheUsersCompanyAndRunTheMenuInPlace) {
  Reply r = Post(web_, "/dologinasp", "login=u1&passwd=Pass-U1&userpage=/WebHello.qsl%3Fx%3D1");
  EXPECT_EQ(StatusCode(r), "200") << r.head;
  EXPECT_EQ(r.body, "hello 3");
  r = Post(web_, "/dologin", "login=U1&passwd=Pass-U1&userpage=/WebHello.qsl");
  EXPECT_EQ(StatusCode(r), "200") << r.head;
  EXPECT_EQ(r.body, "hello 3");
  r = Post(web_, "/dologinasp", "login=nobody&passwd=x&userpage=/WebHello.qsl");
  EXPECT_EQ(StatusCode(r), "200");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Location"), "");
  // A failed login is still redirected.
  r = Post(web_, "/dologin", "login=U1&passwd=wrong&userpage=/WebHello.qsl&failed=nope.html");
  EXPECT_EQ(StatusCode(r), "302");
  EXPECT_EQ(r.header("Location"), "/nope.html");
}

// Made after MakePagesData for the browser: the menus and the report and
// calendar pages are for users only (customers: their own menu); the menu
// must come by a protected link.
constexpr char kBrowserPages[] = R"(GLOBAL UPDATING PROCEDURE MakeBrowserRows() BEGIN
  RECORD FunctionsOnWebBlock fb;
  ROW FunctionsOnWebBlock fr;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("make.log", "no company 1"); END;
  BLOCKLOAD(fb);
  fr.Function = "WebMainMenu"; fr.UserType = 2; fr.HMACRequired = 1; MATROWPUT(fb, 1, fr);
  fr.HMACRequired = 0;
  fr.Function = "WebRepForm"; MATROWPUT(fb, 2, fr);
  fr.Function = "WebReport"; MATROWPUT(fb, 3, fr);
  fr.Function = "WebCal"; MATROWPUT(fb, 4, fr);
  fr.Function = "WebCuMainMenu"; fr.UserType = 1; MATROWPUT(fb, 5, fr);
  BLOCKSTORE(fb);
  LogTextToFile("make.log", "rows");
END;
GLOBAL PROCEDURE WebMainMenu() BEGIN
  WebOutString("<p id=\"who\">menu " & WEBLOGINSTATUS & "</p>");
  WebOutString("<a id=\"reports\" href=\"WebRepForm.qsl?rep=Sales&amp;rcw=RepSpecRClass\">Reports</a>");
END;
GLOBAL PROCEDURE WebCuMainMenu() BEGIN
  WebOutString("<p id=\"who\">customer menu " & WEBGETCUST & "</p>");
END;
)";

// The browser's side: log in with the form on this page into a frame,
// then follow the menu as a user would; each step leaves a paragraph.
constexpr char kBrowserPage[] = R"(<!DOCTYPE html><html><head><script src="steps.js"></script></head><body>
<form id="login" method="post" action="/dologin" target="frame">
<input name="login" id="name"><input type="password" name="passwd" id="pw"><input type="submit" id="go" value="Log in">
</form></body></html>
)";

constexpr char kBrowserSteps[] = R"(function note(id, text) {
  var p = document.createElement('p');
  p.id = id;
  p.textContent = text;
  document.body.appendChild(p);
}
function refusals() {
  var asks = [fetch('/WebRepForm.qsl?rep=Sales&rcw=RepSpecRClass'), fetch('/WebCal.qsl?view=1'),
              fetch('/WebReport.qsl?report=Sales&rcw=RepSpecRClass', {method: 'POST',
                  headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: 'f1=x'}),
              fetch('/WebMainMenu.qsl')];
  Promise.all(asks).then(function (replies) {
    note('refused', replies.map(function (r) { return r.status; }).join(' '));
  });
}
window.addEventListener('load', function () {
  var customer = location.search.indexOf('customer') >= 0;
  document.getElementById('name').value = customer ? 'c1' : 'u1';
  document.getElementById('pw').value = customer ? 'Cust-Pass' : 'Pass-U1';
  var frame = document.createElement('iframe');
  frame.name = 'frame';
  document.body.appendChild(frame);
  var step = 0;
  frame.addEventListener('load', function () {
    var d = frame.contentDocument;
    var path = frame.contentWindow.location.pathname;
    step++;
    if (step == 1) {
      var who = d.getElementById('who');
      note('menu', (path == '/dologin' ? 'not redirected ' : 'redirected ') + (who ? who.textContent : d.body.textContent));
      if (customer) { refusals(); return; }
      d.getElementById('reports').click();
    } else if (step == 2) {
      var f1 = d.getElementsByName('f1')[0];
      note('form', f1 ? 'form for ' + d.forms[0].getAttribute('action').split('?')[0] : 'no form: ' + d.body.textContent);
      f1.value = 'from browser';
      d.getElementsByName('Closed')[0].checked = true;
      d.getElementById('submit').click();
    } else if (step == 3) {
      note('report', path + ' ' + d.body.textContent);
      frame.src = '/WebCal.qsl?view=1';
    } else if (step == 4) {
      var item = d.querySelector('[recnr="41"]');
      note('calendar', d.querySelectorAll('td.k4CalMonthDay').length + ' days, scripts ' +
           d.querySelectorAll('script').length + ', item ' + (item ? item.textContent : 'missing'));
    }
  });
  document.getElementById('go').click();
});
)";

// A real browser logs in through the form: the login's redirect is a
// protected link to the menu, later pages know the login by the session
// cookie alone, a report form is filled in and posted, a calendar shows.
// A customer logged in the same way gets the not-found answer from every
// user-only page.
TEST(WebBrowserLogins, HeadlessChromiumLogsInThroughTheFormAndUsesTheMenu) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  TempFolder dir;
  const std::string d = dir.path();
  for (const char* f : {"web", "qsl", "qslcust", "user", "customer"})
    ASSERT_EQ(mkdir((d + "/" + f).c_str(), 0755), 0);
  WriteFile(d + "/qslcust/datadef.qsl", kPagesDataDef);
  WriteFile(d + "/qsl/make.qsl", kMakePages);
  WriteFile(d + "/qsl/pages.qsl", kPagesUnits);
  WriteFile(d + "/qsl/browser.qsl", kBrowserPages);
  WriteFile(d + "/web/login.htm", kBrowserPage);
  WriteFile(d + "/web/steps.js", kBrowserSteps);
  for (const char* routine : {"MakePagesData", "MakeBrowserRows"}) {
    RunResult made = RunTarno(d, {"--workdir", d, "--autoqsl", routine});
    ASSERT_FALSE(made.timedOut);
  }
  const std::string made = ReadWholeFile(d + "/make.log");
  ASSERT_NE(made.find("made"), std::string::npos) << made;
  ASSERT_NE(made.find("rows"), std::string::npos) << made;
  int web = 0;
  ListeningProcess server = StartWebServer(dir, &web, {"--http-threads=2"});
  ASSERT_TRUE(server.listening) << server.failures;
  auto browse = [&](const std::string& who) {
    tlstest::Child browser({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                            "--user-data-dir=" + d + "/" + who, "--virtual-time-budget=10000", "--dump-dom",
                            "http://127.0.0.1:" + std::to_string(web) + "/login.htm?" + who},
                           d + "/" + who + ".dom", true);
    EXPECT_EQ(browser.Wait(300000), 0) << who;
    return ReadWholeFile(d + "/" + who + ".dom");
  };
  const std::string user = browse("user");
  EXPECT_NE(user.find("<p id=\"menu\">redirected menu 3</p>"), std::string::npos) << user << ReadWholeFile(d + "/tarno.log");
  EXPECT_NE(user.find("<p id=\"form\">form for WebReport.qsl</p>"), std::string::npos) << user;
  EXPECT_NE(user.find("<p id=\"report\">/WebReport.qsl from browser|1|0</p>"), std::string::npos) << user;
  EXPECT_NE(user.find("<p id=\"calendar\">7 days, scripts 0, item &lt;script&gt;alert(1)&lt;/script&gt; &amp; co</p>"),
            std::string::npos)
      << user;
  const std::string customer = browse("customer");
  EXPECT_NE(customer.find("<p id=\"menu\">redirected customer menu C1</p>"), std::string::npos) << customer;
  EXPECT_NE(customer.find("<p id=\"refused\">404 404 404 404</p>"), std::string::npos) << customer;
  EXPECT_NE(server->Stop(SIGTERM, 10000), -2);
}

}  // namespace
