// The served-request, script-socket, serial-port and device built-ins,
// each called from QSL: the web request is filled as the web server fills
// it, on a slot of the socket table whose reply area the output members
// write; script sockets talk to an echo server on 127.0.0.1. One table per
// family, the faults they mend, and a check that every body has a row.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/s4events.h"
#include "net/s4mainqueue.h"
#include "wire/c4events.h"
#include "amain/net/netfixture.h"
#include "amain/net/servedslot.h"
#include "base/m4area.h"
#include "builtins/b4bodies.h"
#include "net/s4qslsock.h"
#include "net/s4socket.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "values/m4pack.h"
#include "base/m4thread.h"
#include "vm/m4builtins.h"
#include "vm/m4execarea.h"
#include "vm/m4valapi.h"
#include "rowcheck.h"
#include "textfixture.h"
#include "web/h4served.h"
#include "web/h4session.h"

namespace {

using nettest::ServedSlot;

#define PASS " LogText(0, \"row passed\");"

ServedRequest SampleRequest(socket_ref ref, m4session* session) {
  ServedRequest r;
  r.socket = ref;
  r.method = "POST";
  r.host = "shop.example";
  r.agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)";
  r.referer = "https://ref.example/start";
  r.args = "a=1&name=J%C3%B6rg+X&empty=";
  r.secure = true;
  r.headers = {{"X-Token", "  abc  "}, {"Cookie", "sid=42; theme=dark"}};
  r.post_data = "k=v";
  r.raw_post_data = "k=v&raw=1";
  r.languages[0] = "sv";
  r.languages[1] = "en";
  r.session = session;
  return r;
}

class NetTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    session_ = NewWebSession();
  }
  void TearDown() override {
    EndServedRequest();
    FreeWebSession(session_);
    for (const std::string& p : loaded_) UnmapQob(p.c_str());
    TextTest::TearDown();
  }

  // Compiles the prelude (routines of the unit) and body as routine U and
  // runs it; "" when it compiled and ran.
  std::string RunUnit(const std::string& prelude, const std::string& body) {
    static int counter = 0;
    const std::string name = "U" + std::to_string(++counter);
    const std::string text = prelude + "GLOBAL UPDATING PROCEDURE " + name +
                             "() BEGIN\n"
                             "  LONGINT n, i; INTEGER k; STRING 255 s, s2; BOOLEAN b; AREA ar, ar2; UUID ud;\n"
                             "  RECORD ORVc r;\n" +
                             body + "\nEND;\n";
    std::vector<unsigned char> code;
    std::string error = CompileUnitText(exec, comp, text, &code);
    if (!error.empty()) return error;
    const std::string path = File("u" + std::to_string(counter) + ".qob");
    WriteBytes(path, QobFileBytes({{"qsl/net.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    if (!MakeQob(path.c_str(), 0, exec)) return "not loaded";
    loaded_.push_back(path);
    if (!CallQsl(name.c_str())) return "not run";
    return "";
  }

  m4session* session_ = nullptr;
  std::vector<std::string> loaded_;
};

// A member, the routine body that logs "row passed" when it did its work,
// and what the reply must then hold ("" for nothing to check).
struct NetRow {
  int family;
  int index;
  const char* body;
  const char* reply;
};

const NetRow kServed[] = {
    {0x83, 132, "WEBOUTSTRING(\"<b>\");" PASS, "<b>"},
    {0x83, 133, "IF WEBGETARG(\"name\") = \"J\xC3\xB6rg X\" AND WEBGETARG(\"empty\") = \"\" AND WEBGETARG(\"none\") = \"\"" OK, ""},
    {0x83, 145, "WEBOUTTEXT(r, true, \"t\");" PASS, ""},
    {0x83, 146, "WEBNEWLINE;" PASS, "\r\n"},
    {0x83, 147, "IF WEBSTORECUST(r, \"x\") = false" OK, ""},
    {0x83, 149, "IF WEBGETCUST = \"\"" OK, ""},
    {0x83, 159, "IF WEBLOGINSTATUS = 0" OK, ""},
    {0x83, 160, "WEBOUTLINK(\"page.htm?x=1\");" PASS, "xx"},
    {0x83, 185, "WEBOUTNL;" PASS, "\r\n"},
    {0x83, 192, "WEBLOGOUT;" PASS, ""},
    {0x83, 217, "IF WEBLANGUAGE(2) = \"en\" AND WEBLANGUAGE(9) = \"sv\" AND WEBLANGUAGE(3) = \"\"" OK, ""},
    {0x83, 186, "WEBREPORTARGS(r);" PASS, ""},
    {0x84, 8, "WEBREPORTWINDOWDEF(\"a\", \"b\");" PASS, ""},
    {0x84, 10, "IF WEBBROWSERVERSION = \"\"" OK, ""},
    {0x84, 11, "IF WEBBROWSERNAME = \"\"" OK, ""},
    {0x84, 18, "IF WEBHOST = \"shop.example\"" OK, ""},
    {0x84, 177, "IF WEBOUTPAYEX(\"a\", \"b\", \"c\") = 0" OK, ""},
    {0x84, 183, "ADDTEXTTOAREA(\"xyz\", ar); ZMSAREAREPLY(ar, false);" PASS, "ZMSANSWERxyz"},
    {0x84, 206, "WebSetContentType(\"text/plain\");" PASS, ""},
    {0x84, 207, "WEBOUTATTACHMENT(5);" PASS, ""},
    {0x84, 218, "IF GETCOOKIE(\"theme\") = \"dark\" AND GETCOOKIE(\"sid\") = \"42\" AND GETCOOKIE(\"no\") = \"\"" OK, ""},
    {0x84, 219, "SETCOOKIE(\"c1\", \"v\", 60);" PASS, ""},
    {0x84, 237, "ADDTEXTTOAREA(\"xyz\", ar); WEBOUTAREA(ar);" PASS, "AREAPLACEMENTSIZE=3\r\nxyz"},
    {0x84, 252, "WebSetContentDisposition(\"inline\");" PASS, ""},
    {0x85, 30, "PUTSESSIONSTRING(\"a.b\", \"x\"); IF GETSESSIONSTRING(\"A\") = \"x\" AND GETSESSIONSTRING(\"\") = \"\"" OK, ""},
    {0x85, 31, "PUTSESSIONSTRING(\"n\", \"12\"); PUTSESSIONSTRING(\"n\", \"13\"); IF GETSESSIONSTRING(\"N.z\") = \"13\"" OK, ""},
    {0x85, 39, "IF WEBAGENT = \"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)\"" OK, ""},
    {0x85, 40, "SETHTTPREDIRECT(\"/next\");" PASS, ""},
    {0x85, 41, "SETDETAILEDCOOKIE(\"n\", \"v\", \"c\", \"d.example\", \"/\", 0);" PASS, ""},
    {0x85, 42, "WEBGETTEXT(\"x\", r);" PASS, ""},
    {0x85, 55, "ud = GETWEBSESSIONUUID;" PASS, ""},
    {0x85, 59, "IF WEBSECUREMODE" OK, ""},
    {0x85, 61, "WebGetPostData(ar); IF GETSTRINGFROMAREA(ar, 0, 3) = \"k=v\" AND GETAREALENGTH(ar) = 3" OK, ""},
    {0x85, 95, "WEBOUTPAGEWITHTEMPLATE(r, true, \"p\", r, 1);" PASS, ""},
    {0x85, 101, "IF WEBREMOTEIPADDRESS = \"\" OR len(WEBREMOTEIPADDRESS) > 0" OK, ""},
    {0x85, 102, "WebStartChunkedTransfer;" PASS, ""},
    {0x85, 103, "ADDTEXTTOAREA(\"/from-area\", ar); SETHTTPREDIRECTFROMAREA(ar);" PASS, ""},
    {0x85, 112, "WebClientWindow(\"a\", \"b\", \"c\", 1);" PASS, ""},
    {0x85, 113, "WEBOUTTAGOPEN(\"list\"); WEBOUTTAGOPEN(\"item\"); WEBOUTSTRINGFORMAT(\"a<b\"); WEBOUTTAGCLOSE(\"item\");"
                " WEBOUTTAGCLOSE(\"list\");" PASS, "\r\n<list>\r\n  <item>a&lt;b</item>\r\n</list>"},
    {0x85, 114, "WebDisableOutputFormatting; WEBOUTTAGOPEN(\"a\"); WEBOUTTAGCLOSE(\"a\");" PASS, "<a></a>"},
    {0x85, 115, "WEBOUTSTRINGFORMAT(\"x & y\");" PASS, "x &amp; y"},
    {0x85, 116, "WEBOUTSTRINGFORMATNL(\"line\");" PASS, "line\r\n"},
    {0x85, 157, "IF WEBREFERER = \"https://ref.example/start\"" OK, ""},
    {0x85, 169, "WebDisableOutputFormatting; WEBOUTTAGOPEN(\"t\");" PASS, "<t>"},
    {0x85, 184, "IF WEBOUTFILE(\"/nonexistent\") = false" OK, ""},
    {0x85, 198, "IF ISWEBCLIENT = false" OK, ""},
    {0x86, 169, "DisplayCalendarItem(-1, r);" PASS, ""},
    {0x86, 190, "WebOutCalendar(r);" PASS, ""},
    {0x86, 194, "WebOutDayPlanner(r);" PASS, ""},
    {0x86, 215, "IF UserAgentIsMac" OK, ""},
    {0x86, 216, "IF WebUserAgent = WEBAGENT" OK, ""},
    {0x88, 2, "ADDTEXTTOAREA(\"raw\", ar); IF WebOutArea2(ar)" OK, "raw"},
    {0x88, 68, "WebGetRawPostData(ar); IF GETSTRINGFROMAREA(ar, 0, 9) = \"k=v&raw=1\"" OK, ""},
    {0x88, 119, "IF WebConnectionStatus" OK, ""},
    {0x88, 148, "SetHttpRedirect2(\"/moved\", 301);" PASS, ""},
    {0x88, 209, "SetHTTPResponseStatus(404);" PASS, ""},
    {0x88, 210, "IF WebGetHeader(\"x-token\") = \"abc\" AND WebGetHeader(\"missing\") = \"\"" OK, ""},
    {0x88, 211, "IF WebGetMethod = \"POST\"" OK, ""},
};

const NetRow kDevices[] = {
    // Form documents: without a form register nothing opens; the other
    // members do nothing while no form is open.
    {0x84, 0, "IF OPENFORM(\"INV\") = false" OK, ""},
    {0x84, 1, "CLOSEFORM;" PASS, ""},
    {0x84, 2, "OUTFORMFIELD(\"a\", \"b\");" PASS, ""},
    {0x84, 3, "ENDFORMROW;" PASS, ""},
    {0x84, 4, "IF FIELDINFORM(\"a\") = false" OK, ""},
    {0x84, 14, "ENDFORMLABEL;" PASS, ""},
    {0x84, 50, "FORMWATERMARK(0, -1);" PASS, ""},
    {0x84, 51, "FORMLABELGRID(1, 100, 1, 50);" PASS, ""},
    {0x84, 222, "OUTFORMTEXTFIELD(1, \"a\", \"b\");" PASS, ""},
    {0x85, 75, "OUTFORMIMAGE(r);" PASS, ""},
    {0x85, 215, "OUTFORMIMAGE2(r, \"a\");" PASS, ""},
    {0x88, 72, "OutFormImageName(r, \"a\", \"b.png\");" PASS, ""},
    {0x83, 142, "IF CLOSECOMPORT(1) = 0" OK, ""},
    {0x83, 204, "IF COUNTINCOMPORT(1) = 0" OK, ""},
    {0x83, 141, "CLOSECOMPORT(1); IF READCOMPORT(1, 10) = \"\"" OK, ""},
    {0x83, 140, "CLOSECOMPORT(1); IF OUTCOMPORT(1, \"x\") = 1" OK, ""},
    {0x83, 139, "IF OPENCOMPORT(1, \"{D}/no-such-device\", 9600, -1, 8, 1, 1) = 0" OK, ""},
    {0x84, 140, "IF SETCOMPORTCODEPAGE(\"no-such-set\") = false" OK, ""},
    {0x85, 92, "IF FILETOCOMPORT(7, \"x\") = 1" OK, ""},
    {0x84, 106, "IF QARAPIDADDRLINE(1, \"a\") = \"\"" OK, ""},
    {0x84, 107, "IF QARAPIDADDRLINESCNT(\"a\") = 0" OK, ""},
    {0x84, 172, "IF AURIGACARDSERVERCONTROL(\"a\", 1, 2) = -1" OK, ""},
    {0x84, 173, "IF AURIGACARDREPORTREQUEST(\"a\", 1, \"b\", \"c\") = -1" OK, ""},
    {0x84, 174, "IF AURIGACARDREQUEST(1, \"a\", 2, \"b\", 1.5, 2.5, 3.5, \"c\", r) = -1" OK, ""},
    {0x84, 175, "IF AURIGACARDTESTREQUEST(1, \"a\", 2, \"b\", r) = -1" OK, ""},
    {0x84, 176, "IF AURIGAGETCARDINFO(1, \"a\", 2, r) = -1" OK, ""},
    {0x84, 226, "IF WINCREATEDIGIDOCFILE(\"a\", \"b\", ar, \"c\", \"d\") = -1" OK, ""},
    {0x84, 238, "MAILKEYDELETE(r, \"k\");" PASS, ""},
    {0x85, 12, "IF VERSIONBUILD = 85321027" OK, ""},
    {0x85, 68, "IF GuiType = 1" OK, ""},
    {0x85, 79, "IF STERIAPAYOPEN(\"a\", 1, true, false, true, 2) = -1" OK, ""},
    {0x85, 80, "IF STERIAPAYSTARTTRANSACTION(1, 2, 3, 4) = -1" OK, ""},
    {0x85, 81, "IF STERIAPAYCANCELREQUEST = -1" OK, ""},
    {0x85, 82, "IF STERIAPAYCLOSE = -1" OK, ""},
    {0x85, 83, "IF STERIAPAYSTARTADMIN(1) = -1" OK, ""},
    {0x85, 84, "IF ISSTERIAPAYOPEN" OK, ""},
    {0x85, 107, "IF WINADDDIGIDOCSIGNATURE(\"a\", ar, \"b\", \"c\") = -1" OK, ""},
    {0x85, 110, "IF TEXTFIELDMAXSIZE = 30720" OK, ""},
    {0x85, 117, "IF BPAD_OPENSCANNER = 0" OK, ""},
    {0x85, 118, "IF BPAD_SCANNERSTATUS = 0" OK, ""},
    {0x85, 119, "IF BPAD_READSCANNER(3) = \"\"" OK, ""},
    {0x85, 120, "IF BPAD_CLOSESCANNER = 0" OK, ""},
    {0x85, 134, "IF NEWPOSLAYOUT" OK, ""},
    {0x85, 139, "IF USEKVINDEXHTM = false" OK, ""},
    {0x85, 175, "IF ISLIVESYNCPOS" OK, ""},
    {0x85, 244, "IF ADDSIGNANDENCRYPTDIGIDOCAREA(\"a\", \"b\", ar, \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", true) = -1" OK, ""},
    {0x85, 245, "IF DECRYPTDIGIDOCAREA(\"a\", \"b\", ar, \"c\", \"d\") = -1" OK, ""},
    {0x86, 28, "SetResourceLimit(1, 2, 3);" PASS, ""},
    {0x86, 52, "ChartXAxisDate(CURRENTDATE, CURRENTDATE);" PASS, ""},
    {0x86, 133, "AddSkypeSynced(1);" PASS, ""},
    {0x86, 171, "StartActivityIndicator(1, \"busy\");" PASS, ""},
    {0x86, 172, "StopActivityIndicator;" PASS, ""},
    {0x86, 206, "RemoveMyWindowsService;" PASS, ""},
    {0x86, 207, "IF InstallWindowsService(\"a\", \"b\", \"c\", true) = false" OK, ""},
    {0x88, 29, "s = \"old\"; IF FiscalPrinterGetInfo(1, 2, s) = -1 AND s = \"\"" OK, ""},
    {0x88, 30, "IF FiscalPrinterOpenCashDrawer(1) = -1" OK, ""},
    {0x88, 31, "IF FiscalPrinterBeginFiscalReceipt(1) = -1" OK, ""},
    {0x88, 32, "IF FiscalPrinterPrintItemLine(1, \"a\", 1.0, 2.0, 3, \"b\") = -1" OK, ""},
    {0x88, 33, "IF FiscalPrinterEndFiscalReceipt(1, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0) = -1" OK, ""},
    {0x88, 45, "IF FiscalPrinterPrintItemReturnLine(1, \"a\", 1.0, 2.0, 3, \"b\", 4.0, 5.0) = -1" OK, ""},
    {0x88, 46, "IF FiscalPrinterItemDiscountAddition(1, 2, 3.0) = -1" OK, ""},
    {0x88, 47, "IF FiscalPrinterPrintCommentLine(1, \"a\", 2) = -1" OK, ""},
    {0x88, 48, "IF FiscalPrinterPrintDaylyReport(1) = -1" OK, ""},
    {0x88, 49, "IF FiscalPrinterCommitDaylyReport(1) = -1" OK, ""},
    {0x88, 50, "IF FiscalPrinterPrintPeriodicReport(1, \"a\", \"b\") = -1" OK, ""},
    {0x88, 51, "IF FiscalPrinterMoneyIn(1, 2, 3.0) = -1" OK, ""},
    {0x88, 52, "IF FiscalPrinterMoneyOut(1, 2, 3.0) = -1" OK, ""},
    {0x88, 53, "IF FiscalPrinterEndFiscalReturn(1, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0) = -1" OK, ""},
    {0x88, 56, "IF FiscalPrinterReset(1) = -1" OK, ""},
    {0x88, 57, "IF FiscalPrinterBeginNonFiscalReceipt(1) = -1" OK, ""},
    {0x88, 58, "IF FiscalPrinterPrintNonFiscalLine(1, \"a\", 2) = -1" OK, ""},
    {0x88, 59, "IF FiscalPrinterEndNonFiscalReceipt(1) = -1" OK, ""},
    {0x88, 67, "ConnectBluetoothDevice(\"pen\");" PASS, ""},
    {0x88, 97, "IF FiscalPrinterSetClerk(1, \"a\", 2, true) = -1" OK, ""},
    {0x88, 98, "IF FiscalPrinterRegisterClerk(1, \"a\") = -1" OK, ""},
    {0x88, 99, "IF FiscalPrinterUnregisterClerk(1, \"a\") = -1" OK, ""},
    {0x88, 102, "IF FiscalPrinterClientInfo(1, \"a\", \"b\", \"c\", \"d\") = -1" OK, ""},
    {0x88, 111, "IF FiscalPrintDepositReceive(1, \"a\", 1.0, 2.0) = -1" OK, ""},
    {0x88, 112, "IF FiscalPrintDepositRefund(1, \"a\", 1.0, 2.0) = -1" OK, ""},
    {0x88, 115, "GetMBFingerPrintData(\"a\", \"b\", 1, ar);" PASS, ""},
    // The SIP library (liblinphone10) is among the packages the build installs.
    {0x88, 123, "IF HasSoftphone = true" OK, ""},
    {0x88, 133, "IF FiscalPrinterPrintItemLine2(1, \"a\", 1.0, 2.0, 3, \"b\", 4) = -1" OK, ""},
    {0x88, 134, "IF FiscalPrintTareItem(1, \"a\", 1.0, 2.0) = -1" OK, ""},
    {0x88, 135, "IF FiscalPrintTareItemVoid(1, \"a\", 1.0, 2.0) = -1" OK, ""},
    {0x88, 145, "IF FiscalPrinterDiscountAdditionForReceipt(1, 2, 3.0) = -1" OK, ""},
    {0x88, 172, "k = 5; IF CreateSignedDigiDocFileWithCard(ar, \"a\", \"b\", \"c\", \"d\", k) = false AND k = 1000" OK, ""},
    {0x88, 187, "IF FiscalPrinterPrintItemReturnLine2(1, \"a\", 1.0, 2.0, 3, \"b\", 4.0, 5.0, 6) = -1" OK, ""},
};

std::string WithFolder(std::string body, const std::string& folder) {
  for (size_t at = body.find("{D}"); at != std::string::npos; at = body.find("{D}", at + folder.size()))
    body.replace(at, 3, folder);
  return body;
}

class NetBuiltins : public NetTest, public ::testing::WithParamInterface<NetRow> {};

TEST_P(NetBuiltins, RunsFromQsl) {
  const NetRow& row = GetParam();
  ServedSlot slot;
  BeginServedRequest(SampleRequest(slot.ref(), session_));
  const int depth = exec->stackSz;
  const std::string body = WithFolder(row.body, File("").substr(0, File("").size() - 1));
  LogCapture log;
  ASSERT_EQ(RunUnit("", body), "") << body;
  ExpectRowPassed(log, row.family, row.index, body);
  EXPECT_EQ(exec->stackSz, depth) << body;
  if (*row.reply) {
    EXPECT_NE(slot.reply().find(row.reply), std::string::npos) << slot.reply();
  }
}

INSTANTIATE_TEST_SUITE_P(Served, NetBuiltins, ::testing::ValuesIn(kServed), BuiltinRowName<NetRow>);
INSTANTIATE_TEST_SUITE_P(Devices, NetBuiltins, ::testing::ValuesIn(kDevices), BuiltinRowName<NetRow>);

// Without a served request the reads are empty, the session members do
// nothing and the output members cancel the report and write nothing.
TEST_F(NetTest, NoRequestOnTheThread) {
  LogCapture log;
  ASSERT_EQ(RunUnit("", "PUTSESSIONSTRING(\"a\", \"x\");"
                        " IF WEBAGENT = \"\" AND WEBHOST = \"\" AND WEBSECUREMODE = false AND GETSESSIONSTRING(\"a\") = \"\""
                        " AND WebGetHeader(\"Cookie\") = \"\" AND WebConnectionStatus = false BEGIN LogText(0, \"row passed\"); END;"
                        " WEBOUTSTRINGFORMAT(\"x\");"),
            "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  EXPECT_TRUE(GetThreadRepCancel());
  SetThreadRepCancel(0);
}

// Reply header values holding CR, LF or NUL never reach the reply: each is
// refused, logged, and the earlier value stays.
TEST_F(NetTest, HeaderInjectionIsRefused) {
  ServedSlot slot;
  BeginServedRequest(SampleRequest(slot.ref(), session_));
  LogCapture log;
  ASSERT_EQ(RunUnit("", "WebSetContentType(\"text/plain\"); WebSetContentType(\"text/html\" & chr(13) & chr(10) & \"X-Evil: 1\");"
                        " WebSetContentDisposition(\"inline\"); WebSetContentDisposition(\"a\" & chr(10) & \"b\");"
                        " SETHTTPREDIRECT(\"/ok\"); SETHTTPREDIRECT(\"/x\" & chr(13) & \"Set-Cookie: a=b\");"
                        " SetHttpRedirect2(\"/y\" & chr(10), 302);"
                        " SETCOOKIE(\"good\", \"1\", 0); SETCOOKIE(\"bad\", \"1\" & chr(13) & chr(10) & \"X: y\", 0);"
                        " SETDETAILEDCOOKIE(\"bad2\", \"v\", \"c\", \"d\" & chr(10), \"/\", 0);"
                        " SETHTTPRESPONSESTATUS(99); SETHTTPRESPONSESTATUS(600); SETHTTPRESPONSESTATUS(201);"),
            "");
  hstring type, disposition;
  GetThreadHTTPCtType(type);
  GetThreadHTTPCtDisp(disposition);
  EXPECT_EQ(std::string(type.data(), size_t(type.length())), "text/plain");
  EXPECT_EQ(std::string(disposition.data(), size_t(disposition.length())), "inline");
  const hstring& redirect = GetThreadHTTPRedirectRef();
  EXPECT_EQ(std::string(redirect.data(), size_t(redirect.length())), "/ok");
  EXPECT_EQ(int(GetThreadHTTPResponseStatus()), 201);
  hstring cookies;
  WebCookieHeaders(cookies);
  EXPECT_EQ(std::string(cookies.data(), size_t(cookies.length())), "Set-Cookie: good=1\r\n");
  EXPECT_EQ(log.count("CR, LF or NUL is refused"), 6) << log.text();
  EXPECT_EQ(log.count("outside 100..599"), 2) << log.text();
}

// A cookie set twice by name is sent once, with the later value.
TEST_F(NetTest, CookieOfTheSameNameReplaced) {
  ServedSlot slot;
  BeginServedRequest(SampleRequest(slot.ref(), session_));
  ASSERT_EQ(RunUnit("", "SETDETAILEDCOOKIE(\"n\", \"1\", \"\", \"\", \"/\", 0); SETCOOKIE(\"m\", \"2\", 30);"
                        " SETDETAILEDCOOKIE(\"n\", \"3\", \"\", \"d.example\", \"/\", 60);"),
            "");
  hstring cookies;
  WebCookieHeaders(cookies);
  EXPECT_EQ(std::string(cookies.data(), size_t(cookies.length())),
            "Set-Cookie: m=2; Max-Age=30\r\nSet-Cookie: n=3; Domain=d.example; Path=/; Max-Age=60\r\n");
  EndServedRequest();
  EXPECT_EQ(WebCookieCount(), 0);
}

// A packed central-service answer unpacks to the area after the marker;
// the calling side (ZMSAREASEND) reads it the same way.
TEST_F(NetTest, PackedCentralServiceAnswerUnpacks) {
  ServedSlot slot;
  BeginServedRequest(SampleRequest(slot.ref(), session_));
  ASSERT_EQ(RunUnit("", "ADDTEXTTOAREA(\"answer bytes\", ar); ZMSAREAREPLY(ar, true);"), "");
  const std::string reply = slot.reply();
  ASSERT_EQ(reply.compare(0, 9, "ZMSANSWER"), 0) << reply;
  handle_dummy_struct* packed = M4HandleFromMem(reply.data() + 9, int(reply.size() - 9));
  handle_dummy_struct* unpacked = M4UnpackHandle(packed, 0);
  ASSERT_NE(unpacked, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(unpacked), size_t(m4blocksize(unpacked))), "answer bytes");
  m4free(packed);
  m4free(unpacked);
}

// A session variable written by one request is read by the next request
// of the same session, as text, and reading renews the session.
TEST_F(NetTest, SessionVariablesOutliveTheRequest) {
  ServedSlot slot;
  BeginServedRequest(SampleRequest(slot.ref(), session_));
  ASSERT_EQ(RunUnit("", "PUTSESSIONSTRING(\"cart\", \"3 items\");"), "");
  EndServedRequest();
  session_->last_use_ms = 0;
  BeginServedRequest(SampleRequest(slot.ref(), session_));
  LogCapture log;
  ASSERT_EQ(RunUnit("", "IF GETSESSIONSTRING(\"CART\") = \"3 items\"" OK), "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  EXPECT_GT(session_->last_use_ms, 0);
}

// Two requests of one session write and read its variable at once, each
// on its own thread: every write lands whole, and the variable ends as
// one of the two texts.
TEST_F(NetTest, OneSessionsVariableWrittenFromTwoThreads) {
  const std::string texts[2] = {"the first request's cart of items", std::string(200, 'x')};
  const auto request = [&](int t) {
    InitThreadIfNeeded();
    glExecType* own = GetThreadExec();
    if (!own) own = NewExecp();
    SetThreadCurrentWebSession(session_);
    for (int i = 0; i < 3000; i++) {
      Push_cstr("cart", own);
      Push_cstr(texts[t].c_str(), own);
      DispatchBuiltin(kFamilyM4Function3, 31, own, nullptr);
      Push_cstr("cart", own);
      DispatchBuiltin(kFamilyM4Function3, 30, own, nullptr);
      hstring read;
      Pop_m4str(read, own);
    }
    SetThreadCurrentWebSession(nullptr);
  };
  std::thread first(request, 0), second(request, 1);
  first.join();
  second.join();
  ServedSlot slot;
  BeginServedRequest(SampleRequest(slot.ref(), session_));
  LogCapture log;
  ASSERT_EQ(RunUnit("", "s = GETSESSIONSTRING(\"cart\");"
                        " IF s = \"" + texts[0] + "\" OR s = \"" + texts[1] + "\"" OK),
            "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
}

// ---- Script sockets ----

// Echoes every byte it receives on each connection until the peer closes.
class EchoServer {
 public:
  EchoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Script ports are 16-bit signed integers: the server takes one below
    // 32768, which the kernel never hands out on its own.
    for (port_ = 20000 + int(getpid() % 6000); port_ < 32767; port_ += 7) {
      in.sin_port = htons(uint16_t(port_));
      if (bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) break;
    }
    listen(fd_, 4);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) close(c);
          return;
        }
        client_ = c;
        char buffer[4096];
        for (ssize_t n; (n = recv(c, buffer, sizeof buffer, 0)) > 0;) {
          if (flood_.empty()) {
            nettest::send_all(c, std::string(buffer, size_t(n)));
            continue;
          }
          for (int i = 0; i < 100 && !stop_; i++) {
            nettest::send_all(c, flood_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }
        close(c);
      }
    });
  }
  ~EchoServer() {
    stop_ = true;
    if (client_ >= 0) shutdown(client_, SHUT_RDWR);  // a flood blocked on a full peer ends
    close(nettest::connect_to(port_));
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Each read is answered by 100 sends of this text, 2 ms apart, instead
  // of its echo.
  void flood(const std::string& text) { flood_ = text; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> client_{-1};
  std::string flood_;
  std::thread thread_;
};

// Waits until no script socket is left open, so that the listener thread
// is done with their framing routines before the test unloads them.
void WaitScriptSocketsGone() {
  for (int i = 0; i < 200; i++) {
    bool any = false;
    {
      ServerLock lock;
      for (socket_ref ref = 0; ref < g_net.count; ref++) any = any || g_net.socketTable[ref].use == s_qsl;
    }
    if (!any) break;
    TreatTxQueue(0);  // a slot is torn down once its queued messages are treated
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TreatTxQueue(0);
}

const char kFramePrelude[] =
    "GLOBAL FUNCTION LONGINT UpToBar(AREA a) BEGIN LONGINT i;\n"
    "  UpToBar = 0; i = 0;\n"
    "  WHILE i < GETAREALENGTH(a) BEGIN\n"
    "    IF GETSTRINGFROMAREA(a, i, 1) = \"|\" BEGIN UpToBar = i + 1; i = GETAREALENGTH(a); END;\n"
    "    i = i + 1;\n"
    "  END;\n"
    "END;\n";

std::string Ports(std::string body, int port) {
  for (size_t at = body.find("{P}"); at != std::string::npos; at = body.find("{P}", at))
    body.replace(at, 3, std::to_string(port));
  return body;
}

const NetRow kSockets[] = {
    {0x88, 157, "n = OpenSocket(\"127.0.0.1\", {P}); IF n >= 0 AND OpenSocket(\"127.0.0.1\", 0) = -1" OK, ""},
    {0x88, 158, "n = OpenSocket(\"127.0.0.1\", {P}); CloseSocket(n); CloseSocket(50000);"
                " IF SendStringOnSocket(n, \"x\") = false" OK, ""},
    {0x88, 159, "n = OpenSocket(\"127.0.0.1\", {P}); ADDTEXTTOAREA(\"abc\", ar);"
                " IF SendAreaOnSocket(n, ar) AND GetAreaFromSocket(n, ar2, 5) AND GETSTRINGFROMAREA(ar2, 0, 3) = \"abc\""
                " AND GETAREALENGTH(ar) = 3" OK, ""},
    {0x88, 160, "n = OpenSocket(\"127.0.0.1\", {P}); IF SendStringOnSocket(n, \"hi\") AND SendStringOnSocket(-1, \"x\") = false"
                " AND GetStringFromSocket(n, s, 5) AND s = \"hi\"" OK, ""},
    {0x88, 161, "n = OpenSocket(\"127.0.0.1\", {P}); SendStringOnSocket(n, \"q\");"
                " IF GetAreaFromSocket(n, ar, 5) AND GETAREALENGTH(ar) = 1 AND GetAreaFromSocket(n, ar, 0) = false"
                " AND GetAreaFromSocket(60, ar, 1) = false" OK, ""},
    {0x88, 162, "n = OpenSocket(\"127.0.0.1\", {P}); s = \"keep\";"
                " IF GetStringFromSocket(n, s, 0) = false AND s = \"keep\"" OK, ""},
    {0x88, 163, "n = OpenSocket(\"127.0.0.1\", {P}); SetSocketMessageSizeCallback(n, \"UpToBar\");"
                " SendStringOnSocket(n, \"ab|cd|\");"
                " IF GetStringFromSocket(n, s, 5) AND (s = \"ab|\" OR s = \"ab|cd|\")" OK, ""},
    {0x88, 132, "IF SocketRemoteIP = \"\"" OK, ""},
    // Without the payment link's settings nothing is sent.
    {0x86, 208, "ADDTEXTTOAREA(\"x\", ar); SendBambora(ar);" PASS, ""},
    {0x85, 250, "IF TCPPortAvailable(0, \"127.0.0.1\") = false AND TCPPortAvailable(70000, \"127.0.0.1\") = false"
                " AND TCPPortAvailable({P}, \"127.0.0.1\") = false" OK, ""},
};

class SocketBuiltins : public NetTest, public ::testing::WithParamInterface<NetRow> {};

TEST_P(SocketBuiltins, RunsFromQsl) {
  const NetRow& row = GetParam();
  nettest::start_layer();
  EchoServer echo;
  const std::string body = Ports(row.body, echo.port());
  LogCapture log;
  ASSERT_EQ(RunUnit(kFramePrelude, body + " IF n >= 0 BEGIN SetSocketMessageSizeCallback(n, \"\"); CloseSocket(n); END;"),
            "")
      << body;
  WaitScriptSocketsGone();
  ExpectRowPassed(log, row.family, row.index, body);
}

INSTANTIATE_TEST_SUITE_P(Sockets, SocketBuiltins, ::testing::ValuesIn(kSockets), BuiltinRowName<NetRow>);

// Framed echo: the framing routine cuts the stream into messages, and each
// read takes what has arrived, whole messages only.
TEST_F(NetTest, FramedEchoTakesWholeMessages) {
  nettest::start_layer();
  EchoServer echo;
  LogCapture log;
  ASSERT_EQ(RunUnit(kFramePrelude,
                    Ports("n = OpenSocket(\"127.0.0.1\", {P}); SetSocketMessageSizeCallback(n, \"UpToBar\");"
                          " SendStringOnSocket(n, \"one|tw\"); b = GetStringFromSocket(n, s, 5);"
                          " SendStringOnSocket(n, \"o|\"); IF b AND s = \"one|\" AND GetStringFromSocket(n, s2, 5)"
                          " AND s2 = \"two|\"" OK " SetSocketMessageSizeCallback(n, \"\"); CloseSocket(n);",
                          echo.port())),
            "");
  WaitScriptSocketsGone();
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
}

// A peer that sends more than the script reads stops at the cap: the slot
// is closed, logged, and the held input stays bounded.
TEST_F(NetTest, FloodingPeerClosedAtTheCap) {
  nettest::start_layer();
  const int64_t saved = g_net.settings.max_message;
  g_net.settings.max_message = 32 * 1024;
  EchoServer echo;
  echo.flood(std::string(1024, 'z'));
  LogCapture log;
  ASSERT_EQ(RunUnit("", Ports("n = OpenSocket(\"127.0.0.1\", {P}); SendStringOnSocket(n, \"x\");", echo.port())), "");
  // The main thread treats what arrives; the script does not read.
  for (int i = 0; i < 500 && log.count("unread input over") == 0; i++) {
    TreatTxQueue(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_net.settings.max_message = saved;
  WaitScriptSocketsGone();
  EXPECT_EQ(log.count("unread input over"), 1) << log.text();
  ServerLock lock;
  for (socket_ref i = 0; i < g_net.count; i++) {
    const m4socket& slot = g_net.socketTable[i];
    if (slot.use == s_qsl) {
      EXPECT_LE(slot.input_area ? M4AreaGetSize(slot.input_area) : 0u, 32u * 1024);
    }
  }
}

// A framing routine that declares a message larger than a slot may hold
// closes the slot at once instead of waiting for bytes that never fit.
TEST_F(NetTest, DeclaredSizePastTheCapClosesTheSlot) {
  nettest::start_layer();
  EchoServer echo;
  LogCapture log;
  ASSERT_EQ(RunUnit("GLOBAL FUNCTION LONGINT Huge(AREA a) BEGIN Huge = 2000000000; END;\n",
                    Ports("n = OpenSocket(\"127.0.0.1\", {P}); SetSocketMessageSizeCallback(n, \"Huge\");"
                          " SendStringOnSocket(n, \"abc\");"
                          " IF GetStringFromSocket(n, s, 3) = false" OK,
                          echo.port())),
            "");
  WaitScriptSocketsGone();
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  EXPECT_EQ(log.count("Message over its size limit"), 1) << log.text();
}

// Every body of these topic files has a row above.
TEST(NetCoverage, EveryBodyHasARow) {
  std::set<std::pair<int, int>> rows;
  for (const NetRow& r : kServed) rows.insert({r.family, r.index});
  for (const NetRow& r : kDevices) rows.insert({r.family, r.index});
  for (const NetRow& r : kSockets) rows.insert({r.family, r.index});
  for (BuiltinCases list : {NetServedCases(), NetSocketCases(), DeviceCases()})
    for (int i = 0; i < list.count; i++)
      EXPECT_TRUE(rows.count({list.cases[i].family, list.cases[i].index}))
          << "no row for 0x" << std::hex << int(list.cases[i].family) << std::dec << " " << int(list.cases[i].index);
}

}  // namespace
