// The digest, link, JSON, XML, text, area, file and archive built-ins of
// family 0x88, each called from QSL compiled and run; the faults they mend;
// and a check that every body has a row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "builtins/b4bodies.h"
#include "builtins/b4dispatch.h"
#include "files/f4archive.h"
#include "files/f4areafile.h"
#include "rowcheck.h"
#include "textfixture.h"
#include "values/m4date.h"
#include "vm/m4execarea.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "web/h4httpdate.h"
#include "web/h4weblink.h"

namespace {

#define PASS88 " LogText(0, \"row passed\");"
#define XMLDOC "\"<a><b x=\\\"1\\\">t</b><c/></a>\""
#define PLIST "\"<dict><key>k</key><string>v</string><key>n</key><dict><key>i</key><string>j</string></dict></dict>\""
#define JSONDOC "\"{\\\"a\\\": {\\\"b\\\": \\\"t\\\", \\\"c\\\": [1, 2]}}\""
#define HELLO "ADDTEXTTOAREA(\"hello\", ar); WriteAreaToFile(ar, \"{D}/h.txt\", 0); SETAREAZEROSIZE(ar);"

const TextRow kText88[] = {
    {0x88, 13, "ADDTEXTTOAREA(\"<p><br><i>t</i></p>\", ar); x = ParseXmlAreaWithType(ar, 1);"
               " IF XMLGET(x, \"p/i\") = \"t\" AND XMLCOUNTCHILDREN(x, \"p\") = 2" OK},
    {0x88, 27, "IF ReplaceStringWithString(\"aXbX\", \"X\", \"yy\") = \"ayybyy\" AND ReplaceStringWithString(\"ab\", \"\", \"z\") = \"ab\"" OK},
    {0x88, 34, HELLO " IF FileSize2(\"{D}/h.txt\") = 5 AND FileSize2(\"{D}/none\") = -1" OK},
    {0x88, 43, "IF HEXStringToDecimalString(\"FF\") = \"255\""
               " AND HEXStringToDecimalString(\"10000000000000000\") = \"18446744073709551616\"" OK},
    {0x88, 44, "s = HTTPTimeStamp(MkDate(2024, 2, 29), MkTime(12, 0, 0)); IF len(s) = 29 AND right(s, 4) = \" GMT\"" OK},
    {0x88, 55, "IF CompareRecordIdStrings(\"a\", \"b\") < 0 AND CompareRecordIdStrings(\"b\", \"a\") > 0"
               " AND CompareRecordIdStrings(\"ab\", \"ab\") = 0" OK},
    {0x88, 60, HELLO " AppendFilePartToArea(\"{D}/h.txt\", 1, 3, ar); AppendFilePartToArea(\"{D}/h.txt\", 3, 100, ar);"
               " AppendFilePartToArea(\"{D}/h.txt\", 9, 100, ar); AppendFilePartToArea(\"{D}/h.txt\", 4000000000, 2, ar);"
               " IF AreaToString(ar) = \"elllo\"" OK},
    {0x88, 61, HELLO " IF FileChangedDate(\"{D}/h.txt\", dt, tm) AND GETYEAR(dt) >= 2024 AND GETHOUR(tm) >= 0"
               " AND FileChangedDate(\"{D}/none\", dt2, tm) = false AND GETYEAR(dt2) = 0" OK},
    {0x88, 63, "ARRAY LONGINT la; la[0] = 3; la[1] = 1; la[2] = 2; SortArray(la, 5);"
               " IF la[0] = 1 AND la[1] = 2 AND la[2] = 3" OK},
    {0x88, 64, "IF StringToVal2(\"1.234,5\", \",\", \".\") = 1234.5 AND StringToVal2(\"1,234.5\", \".\", \",\") = 1234.5" OK},
    {0x88, 66, HELLO " IF CoreSizeOfFile(\"{D}/h.txt\") >= 0 AND CoreSizeOfFile(\"{D}/none\") = 0" OK},
    {0x88, 74, "ARRAY RECORD ORVc ra; r.SerNr = 3; ra[0] = r; r.SerNr = 1; ra[1] = r; r.SerNr = 2; ra[2] = r;"
               " SortRecordArray(ra, \"SerNr\"); r = ra[0]; n = r.SerNr; r = ra[2]; IF n = 1 AND r.SerNr = 3" OK},
    {0x88, 80, "ADDTEXTTOAREA(\"abc\", ar); IF AreaToString(ar) = \"abc\" AND AreaToString(ar2) = \"\"" OK},
    {0x88, 86, "ADDBYTETOAREA(65, ar); ADDBYTETOAREA(0, ar); ADDBYTETOAREA(233, ar); ADDBYTETOAREA(0, ar);"
               " AreaUCS2Decode(ar); IF AreaToString(ar) = \"A\xC3\xA9\"" OK},
    {0x88, 100, HELLO " n = 7; IF GetPidIfExeUsesFile(\"/bin/none\", \"{D}/h.txt\", n) = false AND n = 7" OK},
    {0x88, 114, HELLO " LoadFileToArea2(\"{D}/h.txt\", 1, 2, ar); s = AreaToString(ar);"
                " LoadFileToArea2(\"{D}/h.txt\", 3, -1, ar); s2 = AreaToString(ar);"
                " LoadFileToArea2(\"{D}/h.txt\", 8, 2, ar); IF s = \"el\" AND s2 = \"lo\" AND GETAREALENGTH(ar) = 0" OK},
    {0x88, 117, "IF left(HTMLResourceURL, 7) = \"file://\"" OK},
    {0x88, 118, "IF VerifyDigiDocServiceSignature(\"\", \"\", \"\") = false" OK},
    {0x88, 138, "IF XMLENCODE(\"<a&>\", false) = \"&lt;a&amp;&gt;\"" OK},
    {0x88, 141, HELLO " IF GetFolderSize(\"{D}\") >= 5 AND GetFolderSize(\"{D}/none\") = -1" OK},
    {0x88, 146, "IF ExtractArchive(\"{D}/none.zip\", \"{D}/sub\") = false" OK},
    {0x88, 154, "IF SetIntersect(\"A,B\", \"A,B,C\") AND SetIntersect(\"A,D\", \"A,B,C\") = false" OK},
    {0x88, 155, "ADDTEXTTOAREA(\"abc\", ar); IF UPPERCASE(SHA512AreaHash(ar)) = \"DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F\"" OK},
    {0x88, 156, "ADDTEXTTOAREA(\"123456789\", ar); IF \"\" & CRC32Area(0, ar) = \"3421780262\"" OK},
    {0x88, 165, "s = UUIDToBase64(ud); IF len(s) = 28 AND s = \"AAAAAAAAAAAAAAAAAAAAAAAAAAA=\"" OK},
    {0x88, 166, "ADDTEXTTOAREA(\"abc\", ar); IF SHA1AreaHex(ar) = \"A9993E364706816ABA3E25717850C26C9CD0D89D\"" OK},
    {0x88, 169, "IF GetEncryptedLink(\"page?id=1\") = \"\"" OK},
    {0x88, 170, "IF AddParamToEncryptedLink(\"/xx001GB\", \"&b=1\") = \"\"" OK},
    {0x88, 171, "n = CurrentUnixUTCTimeMicroseconds; IF n >= 0 AND n < 1000000" OK},
    {0x88, 175, "js = ParseJSONString(" JSONDOC "); s = JSONGetAsJSONString(js, \"a/c\");"
                " IF s <> \"\" AND JSONGetAsJSONString(js, \"a/z\") = \"\"" OK},
    {0x88, 176, "js = ParseJSONString(" JSONDOC "); JSONGetAsJSONArea(js, \"a/c\", ar);"
                " IF AreaToString(ar) = JSONGetAsJSONString(js, \"a/c\") AND GETAREALENGTH(ar) > 0" OK},
    {0x88, 177, "js = ParseJSONString(" JSONDOC "); JSONAddJSONString(js, \"a\", \"{\\\"d\\\": \\\"e\\\"}\");"
                " IF JSONGet(js, \"a/d\") = \"e\" AND JSONGet(js, \"a/b\") = \"t\"" OK},
    {0x88, 178, "js = ParseJSONString(" JSONDOC "); ADDTEXTTOAREA(\"{\\\"d\\\": \\\"e\\\"}\", ar); JSONAddJSONArea(js, \"a\", ar);"
                " IF JSONGet(js, \"a/d\") = \"e\"" OK},
    {0x88, 179, "js = ParseJSONString(" JSONDOC "); JSONDeleteObject(js, \"a/b\"); JSONDeleteObject(js, \"a/z\");"
                " IF JSONNodeExists(js, \"a/b\") = false AND JSONNodeExists(js, \"a/c\")" OK},
    {0x88, 181, "SetPlainArchiveType;" PASS88},
    {0x88, 182, "ADDTEXTTOAREA(\"abc\", ar); IF RSASignArea(ar, \"{D}/none.pem\", \"\", 0, 0) = \"\"" OK},
    {0x88, 195, "IF JSONENCODE(\"a\\\"b\", false) = \"a\\\\\\\"b\"" OK},
    {0x88, 208, "s = \"old\"; IF SetIntersectsSet(\"A,B,C\", \"B,C,D\", s) AND s = \"B,C\""
                " AND SetIntersectsSet(\"A\", \"B\", s) = false AND s = \"\"" OK},
    {0x88, 212, "s = CALCPASSWORD2(\"pw\", \"salt\", 1, 1); IF len(s) = 56 AND s <> CALCPASSWORD2(\"pw\", \"salt\", 2, 1)"
                " AND CALCPASSWORD2(\"pw\", \"salt\", 1, 0) = \"\" AND CALCPASSWORD2(\"pw\", \"salt\", 0, 1) = \"\"" OK},
    // Delivery itself is the mail tests' (a real database and its scripts).
    {0x88, 215, "ADDTEXTTOAREA(\"Subject: hi\", ar); ReceiveEmailInArea(ar); IF true" OK},
    {0x88, 216, "XML x2; x = PARSEXMLSTRING(" XMLDOC "); IF FindXmlNode(x, \"a\", x2) AND XMLCOUNTCHILDREN(x2, \"\") = 2"
                " AND FindXmlNode(x, \"a/z\", x2) = false AND XMLCOUNTCHILDREN(x2, \"\") = 2" OK},
    {0x88, 217, "XML x2; x = PARSEXMLSTRING(" PLIST "); s2 = \"old\"; b = FindXmlNode(x, \"dict\", x2);"
                " IF GetXmlDictValueForKey(x2, \"k\", s) AND s = \"v\" AND GetXmlDictValueForKey(x2, \"q\", s2) = false AND s2 = \"\"" OK},
    {0x88, 218, "XML x2, x3; x = PARSEXMLSTRING(" PLIST "); b = FindXmlNode(x, \"dict\", x2); IF GetXmlDictNodeForKey(x2, \"n\", x3)"
                " AND GetXmlDictValueForKey(x3, \"i\", s) AND s = \"j\" AND GetXmlDictNodeForKey(x2, \"q\", x3) = false" OK},
    {0x88, 255, "ADDTEXTTOAREA(\"abc\", ar); s = CalcETag(ar, \"name\", 3); IF right(s, 2) = \"-3\" AND len(s) = 34"
                " AND s <> CalcETag(ar, \"other\", 3)" OK},
};

const TextRow kArrays86[] = {
    {0x85, 180, "ARRAY STRING 20 sa; sa[0] = \"b\"; sa[1] = \"a\"; sa[2] = \"ab\"; SortStringArray(sa);"
                " IF sa[0] = \"a\" AND sa[1] = \"ab\" AND sa[2] = \"b\"" OK},
    {0x86, 1, "VAL v1, v2, v3, v4; LONGINT l1, l2, l3, l4, l5, l6, l7; l7 = 9;"
              " GetSystemStatistics(v1, v2, v3, v4, l1, l2, l3, l4, l5, l6, l7); MILLISLEEP(20);"
              " GetSystemStatistics(v1, v2, v3, v4, l1, l2, l3, l4, l5, l6, l7); IF l7 = 0 AND v2 >= 0 AND v2 <= 1" OK},
    {0x86, 3, "b = RestoreArchive(\"{D}/none.qa\", \"{D}/sub\"); IF FileSize2(\"{D}/sub/none\") = -1" OK},
    {0x86, 27, "VECTOR LONGINT vv; ARRAY STRING 20 ks; vv[\"a\"] = 1; ClearVector(vv); GetVectorTags(vv, ks); IF ks[0] = \"\"" OK},
    {0x86, 31, "b = RestoreArchiveFromArea(\"{D}/sub\", ar);" PASS88},
    {0x86, 72, "ARRAY STRING 20 sa; sa[0] = \"x\"; sa[1] = \"y\"; ClearStringArray(sa); IF sa[0] = \"\" AND sa[1] = \"\"" OK},
    {0x86, 73, "ARRAY RECORD ORVc ra; r.SerNr = 5; ra[0] = r; ClearRecordArray(ra); r = ra[0]; IF r.SerNr <> 5" OK},
    {0x86, 92, "ARRAY LONGINT la; la[0] = 4; ClearArray(la); IF la[0] <> 4" OK},
    {0x86, 93, "VECTOR LONGINT vv; ARRAY STRING 20 ks; vv[\"k1\"] = 1; vv[\"k2\"] = 2; GetVectorTags(vv, ks);"
               " IF (ks[0] = \"K1\" AND ks[1] = \"K2\") OR (ks[0] = \"K2\" AND ks[1] = \"K1\")" OK},
    {0x86, 158, "s = \"\" & MkDate(2024, 2, 1) & \":\" & MkDate(2024, 2, 29); IN3PERIOD(s, dt, dt2);"
                " IF GETDAY(dt) = 1 AND GETDAY(dt2) = 29 AND GETMONTH(dt2) = 2" OK},
    {0x86, 214, "n = 7; IF ReadVersionFromQDB(\"{D}/none\", n) = false AND n = 7" OK},
};

class Text88Builtins : public TextRowTest {};

TEST_P(Text88Builtins, RunsFromQsl) { RunRow(); }

INSTANTIATE_TEST_SUITE_P(Text88, Text88Builtins, ::testing::ValuesIn(kText88), BuiltinRowName<TextRow>);
INSTANTIATE_TEST_SUITE_P(Arrays86, Text88Builtins, ::testing::ValuesIn(kArrays86), BuiltinRowName<TextRow>);

hstring Hs(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}

// A link is signed only by the session that made it: a link protected
// under another key, altered, or never signed is refused, so adding a
// parameter never signs a text the caller chose.
TEST(WebLinks, OnlyLinksOfTheSessionVerify) {
  const hstring key = Hs("1234567890123");
  hstring link;
  ASSERT_TRUE(ProtectWebLink(key, Hs("page?id=3"), link));
  std::string line = " /" + std::string(link.data(), size_t(link.length()));
  std::vector<std::string> texts;
  WebLinkDecodeLine(line.data(), int(line.size()), &texts);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("page?id=3&ZURLKEY=", 0), 0u) << texts[0];
  EXPECT_TRUE(WebLinkSignatureValid(key, texts[0]));
  EXPECT_FALSE(WebLinkSignatureValid(Hs("999"), texts[0]));
  std::string altered = texts[0];
  altered[5] = 'x';
  EXPECT_FALSE(WebLinkSignatureValid(key, altered));
  EXPECT_FALSE(WebLinkSignatureValid(key, "page?id=3&ZURLKEY="));
  EXPECT_FALSE(WebLinkSignatureValid(key, "page?id=3"));
  EXPECT_FALSE(HasWebSessionKey(Hs("00000000")));
  EXPECT_TRUE(HasWebSessionKey(key));
}

// A parameter is added only to a link this session signed, and only when
// the link is the protected text alone.
TEST(WebLinks, ParametersJoinOnlySignedLinks) {
  const hstring key = Hs("1234567890123"), other = Hs("42");
  hstring link, out;
  ASSERT_TRUE(ProtectWebLink(key, Hs("page?id=3"), link));
  const std::string bare(link.data(), size_t(link.length()));
  for (const std::string& given : {bare, "/" + bare}) {
    ASSERT_EQ(AddParamToProtectedLink(key, Hs(given), Hs("&b=1"), out), kLinkParamAdded) << given;
    std::string line = " /" + std::string(out.data(), size_t(out.length()));
    std::vector<std::string> texts;
    WebLinkDecodeLine(line.data(), int(line.size()), &texts);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("page?id=3&ZURLKEY=", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("&b=1&ZURLKEY="), std::string::npos) << texts[0];
    EXPECT_TRUE(WebLinkSignatureValid(key, texts[0]));
  }
  hstring forged;
  ASSERT_TRUE(ProtectWebLink(other, Hs("admin?x=1"), forged));
  EXPECT_EQ(AddParamToProtectedLink(key, forged, Hs("&b=1"), out), kLinkNotSigned);
  EXPECT_EQ(out.length(), 0);
  EXPECT_EQ(AddParamToProtectedLink(key, Hs("/xx001GB"), Hs("&b=1"), out), kLinkNotSigned);
  EXPECT_EQ(AddParamToProtectedLink(key, Hs("evil/" + bare), Hs("&b=1"), out), kLinkNotSigned);
  EXPECT_EQ(AddParamToProtectedLink(key, Hs(bare + "?more=1"), Hs("&b=1"), out), kLinkNotSigned);
  EXPECT_EQ(AddParamToProtectedLink(key, Hs("plain/link"), Hs("&b=1"), out), kLinkNotSigned);
  EXPECT_EQ(AddParamToProtectedLink(key, link, Hs(std::string(990, 'p')), out), kLinkTooLong);
}

// A text too long for the three-digit count is refused, not sent plain.
TEST(WebLinks, LongLinksAreRefusedNotLeftPlain) {
  const hstring key = Hs("1234567890123");
  hstring out;
  EXPECT_TRUE(ProtectWebLink(key, Hs(std::string(300, 'a')), out));
  const std::string encoded(out.data(), size_t(out.length()));
  ASSERT_GT(encoded.size(), 605u);
  EXPECT_EQ(encoded.substr(0, 2), "xx");
  EXPECT_EQ(std::stoi(encoded.substr(2, 3)), int(encoded.size() - 5) / 2);
  EXPECT_FALSE(ProtectWebLink(key, Hs(std::string(990, 'a')), out));
  EXPECT_EQ(out.length(), 0);
}

// The decoder of request lines: a marker's letters become bytes, a count of
// 000 removes the marker, the line keeps its length.
TEST(WebLinks, MarkersDecodeInPlace) {
  std::string line = "GET /xx003GBGCGD HTTP/1.1";
  WebLinkDecodeLine(line.data(), int(line.size()), nullptr);
  EXPECT_EQ(line, "GET /abc HTTP/1.1        ");
  std::string empty = "a/xx000b";
  WebLinkDecodeLine(empty.data(), int(empty.size()), nullptr);
  EXPECT_EQ(empty, "a/b     ");
  std::string plain = "GET /abc";
  WebLinkDecodeLine(plain.data(), int(plain.size()), nullptr);
  EXPECT_EQ(plain, "GET /abc");
}

// HTTP dates are written in GMT from the local time of that date.
TEST(HttpDates, LocalTimeIsWrittenInGmt) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  char out[40];
  DateM4TimeRec winter{2024, 2, 29, 12, 0, 5, 0}, summer{2024, 7, 1, 0, 30, 0, 0};
  HTTPTimeStamp(&winter, out, false);
  const std::string w(out + 1, size_t(uint8_t(out[0])));
  HTTPTimeStamp(&summer, out, true);
  const std::string s(out + 1, size_t(uint8_t(out[0])));
  DateM4TimeRec bad{2024, 13, 1, 0, 0, 0, 0};
  HTTPTimeStamp(&bad, out, false);
  const int badLength = out[0];
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(w, "Thu, 29 Feb 2024 11:00:05 GMT");
  EXPECT_EQ(s, "Sun, 30-Jun-2024 22:30:00 GMT");
  EXPECT_EQ(badLength, 0);
}

// A process of the program that holds the file open is found with its id.
TEST_F(TextTest, ProcessHoldingAFileIsFound) {
  const std::string path = File("held.txt");
  std::ofstream(path) << "x";
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  LogCapture log;
  const std::string body = "n = 0; IF GetPidIfExeUsesFile(\"" + std::string(exe) + "\", \"" + path +
                           "\", n) AND n = " + std::to_string(getpid()) + OK;
  EXPECT_EQ(Run(body), "");
  ::close(fd);
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
}

// File parts are read only as far as the file reaches: a length far past
// the end allocates nothing for the missing bytes.
TEST_F(TextTest, FilePartsStopAtTheFileEnd) {
  std::ofstream(File("p.txt")) << "0123456789";
  LogCapture log;
  ASSERT_EQ(Run("AppendFilePartToArea(\"" + File("p.txt") + "\", 8, 2147483647, ar);"
                " LoadFileToArea2(\"" + File("p.txt") + "\", 5, 2147483647, ar2);"
                " IF AreaToString(ar) = \"89\" AND AreaToString(ar2) = \"56789\"" OK),
            "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
}

// A password cost beyond what a call may spend is refused, logged.
TEST_F(TextTest, PasswordCostsAreBounded) {
  LogCapture log;
  ASSERT_EQ(Run("IF CALCPASSWORD2(\"pw\", \"salt\", -5, 1) = \"\"" OK), "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  EXPECT_EQ(log.count("CALCPASSWORD2: the cost"), 1) << log.text();
}

// A file of 2 GiB or more is digested whole (a 32-bit size read it as
// negative and gave the digest of nothing).
TEST_F(TextTest, LargeFilesAreDigestedWhole) {
  const std::string big = File("big.bin");
  std::ofstream(big).close();
  ASSERT_EQ(truncate(big.c_str(), int64_t(1) << 31), 0);
  std::ofstream(big, std::ios::in | std::ios::out | std::ios::ate) << "abc";
  LogCapture log;
  ASSERT_EQ(Run("IF GETFILEMD5(\"" + big + "\") = \"4CFD705D7BC64B0BC15741B4DD8011CA\"" OK), "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
}

// An ending context's AES key is forgotten: a context made later at the
// same address cannot encrypt with it.
TEST_F(TextTest, AesKeysEndWithTheirContext) {
  glExecType* saved = GetThreadExec();
  glExecType* other = NewExecp();
  auto call = [&](int family, int index) { ASSERT_NE(DispatchBuiltin(kBuiltinFamily(family), index, other, nullptr), 0); };
  Push_cstr("0123456789abcdef", other);
  call(kFamilyM4Function2, 154);
  EXPECT_EQ(Pop_long(other), 1);
  Push_int(1, other);
  Push_cstr("", other);
  call(kFamilyM4Function2, 155);
  EXPECT_EQ(Pop_long(other), 1);
  auto encrypt = [&] {
    Push_cstr("sixteen byte txt", other);
    call(kFamilyM4Function2, 156);
    hstring out;
    Pop_m4str(out, other);
    return out.length();
  };
  EXPECT_EQ(encrypt(), 16);
  Stack_dispose(other);
  Stack_init(other);  // a new context at the same address
  EXPECT_EQ(encrypt(), 0);
  Stack_dispose(other);
  m4free(other);
  SetThreadExec(saved);
}

// The system's archives restore inside the given folder: an entry whose
// name leads out of it is not written, from a file or from an area.
TEST_F(TextTest, ArchivesRestoreInsideTheirFolder) {
  std::ofstream(File("src.txt")) << "12345";
  const std::string archive = File("a.qa");
  ArchiveOutput out = M4BeginArchiveToFile(archive.c_str());
  M4AddArchiveFile(out, "../../esc.txt", File("src.txt").c_str());
  M4AddArchiveFile(out, "in.txt", File("src.txt").c_str());
  M4EndArchive(out);
  ASSERT_EQ(mkdir(File("one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(File("one/two").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(File("three").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(File("three/four").c_str(), 0755), 0);
  LogCapture log;
  ASSERT_EQ(Run("b = RestoreArchive(\"" + archive + "\", \"" + File("one/two") + "\");"
                " LoadFileToArea2(\"" + archive + "\", 0, -1, ar);"
                " b = RestoreArchiveFromArea(\"" + File("three/four") + "\", ar);"
                " IF FileSize2(\"" + File("one/two/in.txt") + "\") = 5 AND FileSize2(\"" + File("three/four/in.txt") + "\") = 5" OK),
            "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  struct stat st;
  EXPECT_NE(stat(File("esc.txt").c_str(), &st), 0);
  EXPECT_NE(stat(File("one/esc.txt").c_str(), &st), 0);
  EXPECT_NE(stat(File("three/esc.txt").c_str(), &st), 0);
}

// Every body of the family file has a row above.
TEST(Text88Coverage, EveryBodyHasARow) {
  std::set<std::pair<int, int>> covered;
  for (const TextRow& row : kText88) covered.insert({row.family, row.index});
  for (const TextRow& row : kArrays86) covered.insert({row.family, row.index});
  for (BuiltinCases list : {Text88Cases(), Arrays86Cases()})
    for (int i = 0; i < list.count; i++)
      EXPECT_TRUE(covered.count({list.cases[i].family, list.cases[i].index}))
          << "no row for 0x" << std::hex << int(list.cases[i].family) << std::dec << " " << int(list.cases[i].index);
}

}  // namespace
