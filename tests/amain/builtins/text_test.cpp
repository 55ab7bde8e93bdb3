// The text, number, date, area, XML, codec and file built-ins of families
// 0x83 and 0x84, each called from QSL compiled and run: one table per
// family, the faults they mend, and a check that every body has a row.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testnumbered.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4dispatch.h"
#include "files/f4areafile.h"
#include "startup/m4features.h"
#include "rowcheck.h"
#include "textfixture.h"
#include "vm/m4valapi.h"

namespace {

#define TEXT_PASS " LogText(0, \"row passed\");"

const TextRow kText83[] = {
    {0x83, 20, "UserTrace(\"ut\", 1); UserTrace(\"\", 0);" TEXT_PASS},
    {0x83, 21, "dt = CURRENTDATE; IF GETYEAR(dt) >= 2024 AND GETMONTH(dt) >= 1" OK},
    {0x83, 24, "IF DATEINRANGE(MkDate(2024, 3, 1), MkDate(2024, 1, 1), MkDate(2024, 12, 31))"
               " AND DATEINRANGE(MkDate(2025, 3, 1), MkDate(2024, 1, 1), MkDate(2024, 12, 31)) = false" OK},
    {0x83, 25, "s = PACKSTRDATE(MkDate(2024, 2, 29)); IF len(s) > 3" OK},
    {0x83, 32, "IF SetInSet(\"\", \"A,B\") AND SetInSet(\"A,C\", \"A,B,C\") AND SetInSet(\"A,D\", \"A,B,C\") = false" OK},
    {0x83, 43, "dt = ADDDAY(MkDate(2024, 2, 28), 2); IF GETDAY(dt) = 1 AND GETMONTH(dt) = 3"
               " AND GETYEAR(ADDDAY(MkDate(32767, 12, 31), 1)) = 0 AND GETYEAR(ADDDAY(MkDate(2024, 1, 1), -2147483647)) = 0" OK},
    {0x83, 45, "dt = ADDMONTH(MkDate(2024, 1, 31), 1); IF GETDAY(dt) = 29 AND GETMONTH(dt) = 2"
               " AND GETYEAR(ADDMONTH(MkDate(2024, 1, 1), 2147483647)) = 0 AND GETYEAR(ADDMONTH(MkDate(2024, 1, 1), -24300)) = 0" OK},
    {0x83, 46, "dt = ADDYEAR(MkDate(2024, 2, 29), 1); dt2 = ADDYEAR(MkDate(2024, 2, 29), 4);"
               " IF GETDAY(dt) = 28 AND GETYEAR(dt) = 2025 AND GETDAY(dt2) = 29 AND GETYEAR(dt2) = 2028"
               " AND GETYEAR(ADDYEAR(MkDate(2024, 1, 1), 100000)) = 0 AND GETYEAR(ADDYEAR(dt, 2147483647)) = 0" OK},
    {0x83, 50, "IF STRTRCODE(12) = \"\"" OK},
    {0x83, 56, "IF CHARACTERMATCH(\"abc\", \"b\", 2) AND CHARACTERMATCH(\"abc\", \"b\", 1) = false"
               " AND CHARACTERMATCH(\"abc\", \"c\", 4) = false AND CHARACTERMATCH(\"abc\", \"\", 1) = false"
               " AND CHARACTERMATCH(\"abc\", \"a\", 0) = false" OK},
    {0x83, 60, "dt = MkDate(2024, 2, 29); IF GETYEAR(dt) = 2024 AND GETMONTH(dt) = 2 AND GETDAY(dt) = 29" OK},
    {0x83, 63, "s = \"\" & MkDate(2024, 7, 15); dt = StringToDate(s);"
               " IF GETDAY(dt) = 15 AND GETMONTH(dt) = 7 AND GETYEAR(dt) = 2024 AND GETYEAR(StringToDate(\"\")) = 0" OK},
    {0x83, 65, "dt = MkDate(2024, 2, 29); IF GETDAY(dt) = 29" OK},
    {0x83, 66, "dt = MkDate(2024, 2, 29); IF GETMONTH(dt) = 2" OK},
    {0x83, 67, "IF FIRSTTRANSINRANGE(\"3.10:4.20\") = 10 AND FIRSTTRANSINRANGE(\"7\") = 7" OK},
    {0x83, 68, "IF LASTTRANSINRANGE(\"3.10:4.20\") = 20 AND LASTTRANSINRANGE(\"7\") = 7" OK},
    {0x83, 69, "IF FIRSTTRANSTYPEINRANGE(\"3.10:4.20\") = 0" OK},
    {0x83, 70, "IF LASTTRANSTYPEINRANGE(\"3.10:4.20\") = 0" OK},
    {0x83, 73, "v = StringToVal(\"12.50\", 2); IF v = 12.5 AND VALTOSTRING(StringToVal(\"7\", 1), 2, \"\", \".\", 0) = \"\"" OK},
    {0x83, 79, "tm = CURRENTTIME; IF GETHOUR(tm) >= 0 AND GETHOUR(tm) < 24" OK},
    {0x83, 81, "IF STRINGTOINT(\"123\") = 123 AND STRINGTOINT(\"x\") = 0" OK},
    {0x83, 87, "IF DATETOSTRING(MkDate(2024, 2, 9), \"DD.MM.YYYY\") = \"09.02.2024\""
               " AND DATETOSTRING(MkDate(2024, 2, 9), \"\") = \"\" AND DATETOSTRING(dt, \"DD.MM.YYYY\") = \"\"" OK},
    {0x83, 88, "v = StringToVal(\"1234567.5\", 2); IF VALTOSTRING(v, 2, \",\", \".\", 0) = \"1,234,567.50\""
               " AND VALTOSTRING(v, 2, \" \", \",\", 1) = \"1 234 567\" AND VALTOSTRING(v, 1, \"\", \".\", 0) = \"1234567.50\"" OK},
    {0x83, 89, "IF STRIPNONDIGITS(\"a1-2 b3\") = \"123\"" OK},
    {0x83, 95, "IF UPPERCASE(\"abc1\") = \"ABC1\"" OK},
    {0x83, 96, "IF CONVERTSPECSTR(\"abc\", \"x\") = \"abc\"" OK},
    {0x83, 106, "TRACE(\"tr\", \"x\");" TEXT_PASS},
    {0x83, 109, "MAINTTRACE(\"mt\");" TEXT_PASS},
    {0x83, 117, "IF GETDATEID(MkDate(2024, 2, 29)) = 4 AND GETDATEID(dt) = 0" OK},
    {0x83, 119, "v = TIMETOVAL(MkTime(1, 30, 0)); IF v = 1.5" OK},
    {0x83, 121, "v = BLANKVAL; IF VALTOSTRING(v, 2, \"\", \".\", 0) = \"\" AND v = StringToVal(\"\", 2)" OK},
    {0x83, 138, "IF NEXTSTRNUMBER(\"A099\", false) = \"A100\" AND NEXTSTRNUMBER(\"A099\", true) = \"A100\"" OK},
    {0x83, 157, "StopAlert(\"sa\");" TEXT_PASS},
    {0x83, 173, "k = SetFromString(0, \"3\"); s = StringFromSet(0, k);" TEXT_PASS},
    {0x83, 174, "s = StringFromSet(0, 2);" TEXT_PASS},
    {0x83, 175, "s = StringSetFromString(0, \"abc\");" TEXT_PASS},
    {0x83, 211, "RUNPROGRAM(\"/bin/true\", \"\");" TEXT_PASS},
    {0x83, 214, "tm = MkTime(13, 45, 59); IF GETHOUR(tm) = 13 AND GETMINUTE(tm) = 45 AND GETSECOND(tm) = 59" OK},
    {0x83, 215, "tm = MkTime(13, 45, 59); IF GETMINUTE(tm) = 45" OK},
    {0x83, 216, "tm = MkTime(13, 45, 59); IF GETSECOND(tm) = 59" OK},
    {0x83, 252, "IF GetFileNameInDir(\"{D}\", 0) <> \"\" AND GetFileNameInDir(\"{D}\", 1000) = \"\"" OK},
    {0x83, 254, "ADDTEXTTOAREA(\"abc\", ar); WriteAreaToFile(ar, \"{D}/abc.txt\", 0);"
                " IF GETFILEMD5(\"{D}/abc.txt\") = \"900150983CD24FB0D6963F7D28E17F72\" AND GETFILEMD5(\"{D}/none\") = \"\"" OK},
};

const TextRow kText84[] = {
    {0x84, 17, "tm = ADDMINUTES(MkTime(23, 50, 0), 20); IF GETHOUR(tm) = 0 AND GETMINUTE(tm) = 10" OK},
    {0x84, 23, "tm = STRINGTOTIME(\"13:45:10\"); IF GETHOUR(tm) = 13 AND GETMINUTE(tm) = 45" OK},
    {0x84, 27, "ADDTEXTTOAREA(\"m\", ar); WriteAreaToFile(ar, \"{D}/m.txt\", 0);"
               " IF MOVEFILE(\"m.txt\", \"{D}\", \"{D}/sub\") = 0 AND MOVEFILE(\"m.txt\", \"{D}\", \"{D}/sub\") = 1"
               " AND MOVEFILE(\"\", \"{D}\", \"{D}/sub\") = 255 AND FILESIZE(\"{D}/sub/m.txt\") = 1" OK},
    {0x84, 28, "ADDTEXTTOAREA(\"r\", ar); WriteAreaToFile(ar, \"{D}/r1.txt\", 0);"
               " IF RENAMEFILE(\"{D}/r1.txt\", \"{D}/r2.txt\") = 0 AND RENAMEFILE(\"{D}/r1.txt\", \"{D}/r3.txt\") = 1" OK},
    {0x84, 34, "n = GetCurTick; IF GetCurTick >= n" OK},
    {0x84, 40, "IF STRINGTOLONGINT(\"2000000000\") = 2000000000" OK},
    {0x84, 63, "tm = ADDHOURS(MkTime(23, 30, 0), 1); IF GETHOUR(tm) = 0 AND GETMINUTE(tm) = 30"
               " AND GETHOUR(ADDHOURS(MkTime(23, 30, 0), 2147483647)) = 6" OK},
    {0x84, 64, "tm = ADDSECONDS(MkTime(23, 59, 30), 45); IF GETHOUR(tm) = 0 AND GETSECOND(tm) = 15" OK},
    {0x84, 80, "RANDOMIZE;" TEXT_PASS},
    {0x84, 81, "n = RANDOM(5, 7); IF n >= 5 AND n <= 7 AND RANDOM(5, -1) = 0" OK},
    {0x84, 92, "SLEEP(0); SLEEP(-5);" TEXT_PASS},
    {0x84, 122, "IF EVALTOVAL(\"1+2\") = 3 AND EVALTOVAL(\"   \") = BLANKVAL" OK},
    {0x84, 123, "SETTRANSVAL(\"tv\", 12.5); SETTRANSVAL(\".\", 1); IF GETTRANSVAL(\"tv\") = 12.5" OK},
    {0x84, 124, "IF VALTOSTRING(GETTRANSVAL(\"none\"), 2, \"\", \".\", 0) = \"\"" OK},
    {0x84, 141, "MILLISLEEP(1); MILLISLEEP(-1);" TEXT_PASS},
    {0x84, 144, "IF BYTESINSTRING(\"a\xC3\xA9\") = 3 AND BYTESINSTRING(\"\") = 0" OK},
    {0x84, 146, "IF GETCURDESKTOPFOLDER = \"\"" OK},
    {0x84, 147, "s = GETHOMEDIR;" TEXT_PASS},
    {0x84, 158, "ADDTEXTTOAREA(\"hello\", ar); WriteAreaToFile(ar, \"{D}/f.txt\", 0);"
                " IF FILESIZE(\"{D}/f.txt\") = 5 AND FILESIZE(\"{D}/none\") = 0" OK},
    {0x84, 196, "IF FILENAMEFROMFOLDER(\"{D}\", \"\") <> \"\" AND FILENAMEFROMFOLDER(\"{D}/none\", \"\") = \"\"" OK},
    {0x84, 223, "s = DECIMALSEPARATOR; IF len(s) <= 1" OK},
    {0x84, 224, "s = THOUSANDSEPARATOR; IF len(s) <= 1" OK},
};

#define TEXT_XMLDOC "\"<a><b x=\\\"1\\\">t</b><c/></a>\""
#define LINES "ADDTEXTTOAREA(\"l0\", ar); ADDBYTETOAREA(10, ar); ADDTEXTTOAREA(\"a\", ar); ADDBYTETOAREA(9, ar);" \
              " ADDTEXTTOAREA(\"b\", ar);"

const TextRow kArea84[] = {
    {0x84, 67, "ADDSTRINGTOAREA(\"abc\", ar); ADDTEXTTOAREA(\"abc\", ar); IF GETAREALENGTH(ar) = 7" OK},
    {0x84, 68, "ADDINTTOAREA(-2, ar); IF GETAREALENGTH(ar) = 2 AND GETINTFROMAREA(ar, 0) = -2"
               " AND GETLONGFROMAREA(ar, 0) = -131072" OK},
    {0x84, 69, "ADDSTRINGTOAREA(\"abc\", ar); IF GETAREALENGTH(ar) = 4 AND GETSTRINGFROMAREA(ar, 1, 3) = \"abc\""
               " AND GETINTFROMAREA(ar, 0) = 865" OK},
    {0x84, 70, "ADDLONGTOAREA(16909060, ar); IF GETLONGFROMAREA(ar, 0) = 16909060 AND GETINTFROMAREA(ar, 2) = 772" OK},
    {0x84, 71, "v = 2.5; ADDVALTOAREA(v, ar); ZMSADDVAL(ar2, v); IF GETAREALENGTH(ar) = 16"
               " AND GETSTRINGFROMAREA(ar, 15, 1) = GETSTRINGFROMAREA(ar2, 0, 1)"
               " AND GETSTRINGFROMAREA(ar, 0, 1) = GETSTRINGFROMAREA(ar2, 15, 1)" OK},
    {0x84, 72, "ADDDATETOAREA(MkDate(2024, 2, 29), ar); IF GETAREALENGTH(ar) = 8 AND GETINTFROMAREA(ar, 0) = 29"
               " AND GETINTFROMAREA(ar, 2) = 2 AND GETINTFROMAREA(ar, 4) = 2024 AND GETINTFROMAREA(ar, 6) = 0" OK},
    {0x84, 73, "ADDTIMETOAREA(MkTime(13, 45, 10), ar); IF GETAREALENGTH(ar) = 4 AND GETINTFROMAREA(ar, 0) = 3373" OK},
    {0x84, 74, "ADDLONGTOAREA(0, ar); ADDLONGTOAREA(0, ar); PUTLONGINAREA(7, ar, 4); PUTLONGINAREA(9, ar, 6);"
               " PUTLONGINAREA(9, ar, -1); IF GETLONGFROMAREA(ar, 4) = 7 AND GETAREALENGTH(ar) = 8 AND GETLONGFROMAREA(ar, 0) = 0" OK},
    {0x84, 75, "ADDLONGTOAREA(5, ar); IF GETLONGFROMAREA(ar, 0) = 5 AND GETLONGFROMAREA(ar, -3) = 0"
               " AND GETLONGFROMAREA(ar, 100) = 0 AND GETLONGFROMAREA(ar, 3) = 83886080" OK},
    {0x84, 76, "ADDINTTOAREA(-7, ar); IF GETINTFROMAREA(ar, 0) = -7 AND GETINTFROMAREA(ar, -1) = 0" OK},
    {0x84, 79, "ADDBYTETOAREA(321, ar); IF GETAREALENGTH(ar) = 1 AND GETINTFROMAREA(ar, 0) = 16640" OK},
    {0x84, 130, "b = SETIMPORTCODEPAGE(\"ISO-8859-1\"); IF SETIMPORTCODEPAGE(\"NO-SUCH\") = false" OK},
    {0x84, 131, "b = SETEXPORTCODEPAGE(\"ISO-8859-1\"); b = SETEXPORTCODEPAGE(\"UTF-8\");" TEXT_PASS},
    {0x84, 154, "n = AESMAKEKEY(\"0123456789abcdef\"); i = AESINITCIPHER(1, \"\"); s = AESBLOCKENCRYPT(\"sixteen byte txt\");"
                " IF n = 1 AND i = 1 AND BYTESINSTRING(s) = 16 AND s <> \"sixteen byte txt\" AND AESBLOCKDECRYPT(s) = \"sixteen byte txt\""
                " AND AESBLOCKENCRYPT(\"short\") = \"\" AND AESMAKEKEY(\"short\") = 0" OK},
    {0x84, 155, "IF AESINITCIPHER(9, \"\") < 0 AND AESINITCIPHER(2, \"zz\") < 0 AND AESINITCIPHER(2, \"\") = 1" OK},
    {0x84, 156, "n = AESMAKEKEY(\"0123456789abcdef0123456789abcdef\"); i = AESINITCIPHER(2, \"\");"
                " s = AESBLOCKENCRYPT(\"0123456789abcdef0123456789abcdef\"); IF BYTESINSTRING(s) = 32 AND AESBLOCKDECRYPT(s) = \"0123456789abcdef0123456789abcdef\"" OK},
    {0x84, 157, "n = AESMAKEKEY(\"0123456789abcdef\"); i = AESINITCIPHER(1, \"\"); IF AESBLOCKDECRYPT(\"abc\") = \"\"" OK},
    {0x84, 159, "s = CONVERTSTRINGTOCODEPAGE(\"NO-SUCH\", \"\xC3\xA9\"); IF s = \"\xC3\xA9\"" OK},
    {0x84, 168, "ADDTEXTTOAREA(\"<r><v>9</v></r>\", ar); WriteAreaToFile(ar, \"{D}/x.xml\", 0); x = PARSEXMLFILE(\"{D}/x.xml\");"
                " IF XMLGET(x, \"r/v\") = \"9\" AND XMLCOUNTCHILDREN(PARSEXMLFILE(\"{D}/none.xml\"), \"\") = 0" OK},
    {0x84, 169, "x = PARSEXMLSTRING(" TEXT_XMLDOC "); IF XMLNODEEXISTS(x, \"a/c\") AND XMLNODEEXISTS(x, \"a/d\") = false" OK},
    {0x84, 170, "x = PARSEXMLSTRING(" TEXT_XMLDOC "); IF XMLGET(x, \"a/b\") = \"t\" AND XMLGET(x, \"a/z\") = \"\"" OK},
    {0x84, 180, "ADDTEXTTOAREA(\"0123456789\", ar); IF GETSTRINGFROMAREA(ar, 8, 5) = \"89\" AND GETSTRINGFROMAREA(ar, 12, 1) = \"\""
                " AND GETSTRINGFROMAREA(ar, -2, 4) = \"\" AND GETSTRINGFROMAREA(ar, 2, -1) = \"\" AND GETSTRINGFROMAREA(ar, 0, 3) = \"012\"" OK},
    {0x84, 184, "ZMSADDSTRING(ar, \"hello\"); ZMSADDLONG(ar2, 300); ADDTEXTTOAREA(\"abc\", ar2);"
                " IF ZMSGETSTRING(ar, 0) = \"hello\" AND ZMSGETSTRING(ar2, 0) = \"\" AND GETAREALENGTH(ar) = 13"
                " AND ZMSGETSTRING(ar, -1) = \"\" AND ZMSGETSTRING(ar, 11) = \"\"" OK},
    {0x84, 185, "ZMSADDSTRING(ar, \"\"); ZMSADDSTRING(ar2, \"ab\"); IF GETAREALENGTH(ar) = 8 AND GETLONGFROMAREA(ar, 0) = 0"
                " AND GETLONGFROMAREA(ar, 4) = 0 AND GETLONGFROMAREA(ar2, 0) = 2 AND GETLONGFROMAREA(ar2, 6) = -1214000342" OK},
    {0x84, 186, "ZMSADDLONG(ar, -5); ZMSADDINT(ar, -3); IF ZMSGETLONG(ar, 0) = -5 AND ZMSGETINT(ar, 4) = -3 AND GETAREALENGTH(ar) = 6" OK},
    {0x84, 187, "ZMSADDLONG(ar, 258); IF GETAREALENGTH(ar) = 4 AND GETINTFROMAREA(ar, 2) = 258" OK},
    {0x84, 188, "ZMSADDINT(ar, -3); IF ZMSGETINT(ar, 0) = -3 AND ZMSGETINT(ar, 1) = -768" OK},
    {0x84, 189, "ZMSADDINT(ar, 513); IF GETAREALENGTH(ar) = 2 AND GETINTFROMAREA(ar, 0) = 513" OK},
    {0x84, 190, "ZMSADDDATE(ar, MkDate(2024, 2, 29)); dt = ZMSGETDATE(ar, 0);"
                " IF GETDAY(dt) = 29 AND GETYEAR(dt) = 2024 AND GETYEAR(ZMSGETDATE(ar, 2)) = 0 AND GETYEAR(ZMSGETDATE(ar, -1)) = 0" OK},
    {0x84, 191, "ZMSADDDATE(ar, MkDate(2024, 2, 29)); IF GETAREALENGTH(ar) = 6 AND GETINTFROMAREA(ar, 4) = 2024" OK},
    {0x84, 192, "ZMSADDTIME(ar, MkTime(1, 2, 3)); tm = ZMSGETTIME(ar, 0); IF GETSECOND(tm) = 3 AND GETHOUR(ZMSGETTIME(ar, 1)) = -1" OK},
    {0x84, 193, "ZMSADDTIME(ar, MkTime(1, 2, 3)); IF GETAREALENGTH(ar) = 4 AND GETINTFROMAREA(ar, 0) = 258" OK},
    {0x84, 194, "v = -12.25; ZMSADDVAL(ar, v); IF ZMSGETVAL(ar, 0) = v AND ZMSGETVAL(ar, 1) = BLANKVAL" OK},
    {0x84, 195, "v = -12.25; ZMSADDVAL(ar, v); IF GETAREALENGTH(ar) = 16" OK},
    {0x84, 201, "ADDTEXTTOAREA(\"abc\", ar); IF GETAREALENGTH(ar) = 3 AND GETSTRINGFROMAREA(ar, 0, 3) = \"abc\"" OK},
    {0x84, 202, "ADDTEXTTOAREA(" TEXT_XMLDOC ", ar); x = PARSEXMLAREA(ar); IF XMLGET(x, \"a/b\") = \"t\" AND XMLCOUNTCHILDREN(x, \"a\") = 2" OK},
    {0x84, 203, LINES " IF GETLINEFROMAREA(ar, 0) = \"l0\" AND GETLINEFROMAREA(ar, 5) = \"\" AND GETLINEFROMAREA(ar, -1) = \"\"" OK},
    {0x84, 204, LINES " IF COUNTLINESINAREA(ar) = 2 AND COUNTLINESINAREA(ar2) = 0" OK},
    {0x84, 205, "ADDTEXTTOAREA(\"ab\", ar); WriteAreaToFile(ar, \"{D}/w.txt\", 0); WriteAreaToFile(ar, \"{D}/w.txt\", 1);"
                " IF FILESIZE(\"{D}/w.txt\") = 4" OK},
    {0x84, 209, "ADDTEXTTOAREA(\"cd\", ar2); ADDTEXTTOAREA(\"ab\", ar); INSERTAREABEFOREAREA(ar, ar2);"
                " IF GETSTRINGFROMAREA(ar2, 0, 10) = \"abcd\" AND GETAREALENGTH(ar) = 2" OK},
    {0x84, 210, "x = PARSEXMLSTRING(" TEXT_XMLDOC "); IF XMLGETATTRIBUTE(x, \"a/b\", \"x\") = \"1\" AND XMLGETATTRIBUTE(x, \"a/b\", \"y\") = \"\"" OK},
    {0x84, 211, "x = PARSEXMLSTRING(" TEXT_XMLDOC "); IF XMLGETCHILDNAME(x, \"a\", 1) = \"c\" AND XMLGETCHILDNAME(x, \"a\", 5) = \"\""
                " AND XMLGETCHILDNAME(x, \"a\", -1) = \"\"" OK},
    {0x84, 212, "x = PARSEXMLSTRING(" TEXT_XMLDOC "); IF XMLCOUNTCHILDREN(x, \"a\") = 2 AND XMLCOUNTCHILDREN(x, \"q\") = 0" OK},
    {0x84, 213, "ADDTEXTTOAREA(\"ab\", ar); SETAREAZEROSIZE(ar); IF GETAREALENGTH(ar) = 0" OK},
    {0x84, 214, "s = MD5STRING(\"abc\"); IF s = \"900150983cd24fb0d6963f7d28e17f72\" OR s = \"900150983CD24FB0D6963F7D28E17F72\"" OK},
    {0x84, 215, "x = PARSEXMLSTRING(\"<a>&lt;</a>\"); IF XMLGET(x, \"a\") = \"<\"" OK},
    {0x84, 225, "s = CONVERTSTRINGFROMCODEPAGE(\"NO-SUCH\", \"abc\"); IF s = \"abc\"" OK},
    {0x84, 235, "ADDTEXTTOAREA(\"0123456789\", ar); n = GETAREAFROMAREA(ar, 8, 100, ar2);"
                " IF n = 100 AND GETSTRINGFROMAREA(ar2, 0, 10) = \"89\" AND GETAREAFROMAREA(ar, 2, -1, ar2) = -1"
                " AND GETAREAFROMAREA(ar, -1, 3, ar2) = 3 AND GETAREAFROMAREA(ar, 20, 3, ar2) = 3 AND GETAREALENGTH(ar2) = 2" OK},
    {0x84, 236, LINES " IF GETTABTEXTFROMAREA(1, 1, ar) = \"b\" AND GETTABTEXTFROMAREA(-1, 0, ar) = \"\"" OK},
    {0x84, 239, "IF BASE64ENCODE(\"foobar\") = \"Zm9vYmFy\" AND BASE64ENCODE(\"fo\") = \"Zm8=\" AND BASE64ENCODE(\"\") = \"\"" OK},
    {0x84, 240, "IF BASE64DECODE(\" Zm8= \") = \"fo\" AND BASE64DECODE(\"Zm9vYmFy\") = \"foobar\" AND BASE64DECODE(\"*\") = \"\"" OK},
};

const TextRow kData85[] = {
    {0x85, 3, "ADDTEXTTOAREA(\"what do ya want for nothing?\", ar); IF HMACSHA1AREA(\"Jefe\", ar) = \"7/zfauXrL6LSdBbV8YTfnCWafHk=\"" OK},
    {0x85, 6, "IF URLENCODE(\" /a-._~\") = \"%20%2Fa-._~\"" OK},
    {0x85, 7, "IF URLDECODE(\"%20%2Fa\") = \" /a\"" OK},
    {0x85, 15, "ADDTEXTTOAREA(\"xyz\", ar); WriteAreaToFile(ar, \"{D}/in.txt\", 0); ADDFILETOAREA(\"{D}/in.txt\", ar, false);"
               " ADDFILETOAREA(\"{D}/none\", ar, false); IF GETSTRINGFROMAREA(ar, 0, 10) = \"xyzxyz\"" OK},
    {0x85, 17, "ADDTEXTTOAREA(\"hello area\", ar); AREABASE64ENCODE(ar2, ar); SETAREAZEROSIZE(ar); AREABASE64DECODE(ar2, ar);"
               " IF GETSTRINGFROMAREA(ar, 0, 20) = \"hello area\" AND GETSTRINGFROMAREA(ar2, 0, 20) = \"aGVsbG8gYXJlYQ==\"" OK},
    {0x85, 19, "GETTHREADSCRTXTH(ar); GETTHREADSCRTXTH(ar);" TEXT_PASS},
    {0x85, 20, "ADDTEXTTOAREA(\"l\", ar); WriteAreaToFile(ar, \"{D}/l.txt\", 0); IF FILEISLOCKED(\"{D}/l.txt\") = false" OK},
    {0x85, 21, "IF PIDISRUNNING(0) = false AND PIDISRUNNING(1)" OK},
    {0x85, 24, "IF BLANKUUID(ud) AND BLANKUUID(MAKEUUID) = false" OK},
    {0x85, 25, "ud = MAKEUUID; ZMSADDUUID(ar, ud); ud2 = ZMSGETUUID(ar, 0); IF GETAREALENGTH(ar) = 20 AND ud2 = ud" OK},
    {0x85, 26, "ud = MAKEUUID; ZMSADDUUID(ar, ud); IF BLANKUUID(ZMSGETUUID(ar, 20)) AND BLANKUUID(ZMSGETUUID(ar, -1))"
               " AND BLANKUUID(ZMSGETUUID(ar, 10)) = false" OK},
    {0x85, 34, "ADDTEXTTOAREA(\"fo\", ar); AREABASE64ENCODE(ar2, ar); IF GETSTRINGFROMAREA(ar2, 0, 9) = \"Zm8=\"" OK},
    {0x85, 35, "x = PARSEXMLSTRING(\"<a><b>t</b></a>\"); XMLGETAREA(x, \"a/b\", ar); XMLGETAREA(x, \"a/q\", ar);"
               " IF GETSTRINGFROMAREA(ar, 0, 9) = \"t\"" OK},
    {0x85, 52, "n = STARTEXTERNALPROCESS(\"/bin/sleep\", \"5\", \"\", \"\", 0); IF n > 0 AND PIDISRUNNING(n) BEGIN"
               " FORCESTOPEXTERNALPROCESS(n); LogText(0, \"row passed\"); END;"},
    {0x85, 53, "n = STARTEXTERNALPROCESS(\"/bin/sleep\", \"5\", \"\", \"\", 0); STOPEXTERNALPROCESS(n); STOPEXTERNALPROCESS(0);" TEXT_PASS},
    {0x85, 54, "FORCESTOPEXTERNALPROCESS(-1);" TEXT_PASS},
    {0x85, 57, "IF GETBYTEFROMSTRING(\"abc\", 0) = 97 AND GETBYTEFROMSTRING(\"abc\", 3) = -1 AND GETBYTEFROMSTRING(\"abc\", -1) = -1" OK},
    {0x85, 64, "IF TRIM(\"  a b \") = \"a b\"" OK},
    {0x85, 65, "IF CRYPTPKCS7SIGN(\"{D}/none\", \"{D}/out\", \"{D}/none\", \"{D}/none\", \"\", false) = false" OK},
    {0x85, 66, "IF CRYPTX509GETDETAIL(\"{D}/none\", \"\", 0, 0) = \"\"" OK},
    {0x85, 77, "ud = STRINGTOUUID(\"0102\"); IF BLANKUUID(ud) = false" OK},
    {0x85, 88, "ADDSTRINGTOAREA(\"ab\", ar); ADDSTRINGTOAREA(\"cde\", ar); n = 0; s = GETPSTRFROMAREA(ar, n);"
               " s2 = GETPSTRFROMAREA(ar, n); IF s = \"ab\" AND s2 = \"cde\" AND n = 7 AND GETPSTRFROMAREA(ar, n) = \"\" AND n = 7" OK},
    {0x85, 104, "ADDTEXTTOAREA(\"xxhello\", ar); IF FINDSTRINGINAREA(\"hello\", ar) = 2 AND FINDSTRINGINAREA(\"bye\", ar) = -1"
                " AND FINDSTRINGINAREA(\"\", ar) = 0" OK},
    {0x85, 111, "dur = SETDURATION(30, 5, 6, 7); IF \"\" & dur <> \"\"" OK},
    {0x85, 133, "IF LOWERCASE(\"ABC\") = \"abc\"" OK},
    {0x85, 141, "ADDTEXTTOAREA(\"abc\", ar); s = MD5AREA(ar); IF s = \"900150983cd24fb0d6963f7d28e17f72\" OR s = \"900150983CD24FB0D6963F7D28E17F72\"" OK},
    {0x85, 149, "ADDTEXTTOAREA(\"abc\", ar); IF CRYPTRSAPRIVATEENCRYPT(ar, \"{D}/none.pem\", \"\", 0) = \"\"" OK},
    {0x85, 153, "IF EXTRACTEMAILADDRESS(\"Ann <ann@example.com>\") = \"ann@example.com\""
                " AND EXTRACTEMAILADDRESS(\"to: bob@x.org, c@y\") = \"bob@x.org\" AND EXTRACTEMAILADDRESS(\"none @ here\") = \"\"" OK},
    {0x85, 161, "dt = CONVERTDATE(1, MkDate(2024, 3, 1), 1); IF GETDAY(dt) = 1 AND GETYEAR(dt) = 2024" OK},
    {0x85, 162, "IF COUNTDAYSINMONTH(1, MkDate(2024, 2, 3)) = 29" OK},
    {0x85, 164, "k = CALENDARSYSTEM; IF k >= 0" OK},
    {0x85, 165, "x = PARSEXMLSTRING(\"<a p=\\\"1\\\" q=\\\"2\\\"/>\"); IF XMLGETATTRIBUTENAME(x, \"a\", 1) = \"q\" AND XMLGETATTRIBUTENAME(x, \"a\", 9) = \"\"" OK},
    {0x85, 166, "x = PARSEXMLSTRING(\"<a p=\\\"1\\\" q=\\\"2\\\"/>\"); IF XMLCOUNTATTRIBUTES(x, \"a\") = 2 AND XMLCOUNTATTRIBUTES(x, \"b\") = 0" OK},
    {0x85, 178, "IF ISLEAPYEAR(\"2024\") AND ISLEAPYEAR(\"2100\") = false" OK},
    {0x85, 179, "IF DAYSINMONTH(\"2024\", \"2\") = 29 AND DAYSINMONTH(\"2024\", \"13\") = 0" OK},
    {0x85, 183, "n = 0; s = \"a,b\"; i = 0; WHILE GetNextSubstring(s, n, \",\", s2) BEGIN i = i + 1; END; IF i = 2" OK},
    {0x85, 186, "ADDRESTAURANTTABLETOAREA(ar, 1, 2, 3, 4, 5, \"a\", \"b\", \"c\", \"d\"); IF GETAREALENGTH(ar) = 1036"
                " AND GETINTFROMAREA(ar, 6) = 4 AND GETLONGFROMAREA(ar, 8) = 5 AND GETSTRINGFROMAREA(ar, 13, 1) = \"a\" AND GETSTRINGFROMAREA(ar, 269, 1) = \"b\"" OK},
    {0x85, 195, "ADDTEXTTOAREA(\"abc\", ar); s = CRYPTSAFTHASH(ar);" TEXT_PASS},
    {0x85, 196, "IF CRYPTSAFTHASHKEYVERSION = 1" OK},
    {0x85, 199, "s = \"\" & MkDate(2024, 7, 15); IF StringIsDate(s) AND StringIsDate(\"nonsense\") = false AND StringIsDate(\"\") = false" OK},
    {0x85, 208, "ADDTEXTTOAREA(\"ab\", ar); OutAreaToFile(ar, \"{D}/o.txt\", 0); IF FILESIZE(\"{D}/o.txt\") = 2" OK},
    {0x85, 210, "IF STRINGTOLONGINTWRAP(\"2147483648\") = -2147483648 AND STRINGTOLONGINTWRAP(\"12\") = 12" OK},
    {0x85, 211, "IF LONGINTTOHEX(255) = \"000000FF\" AND LONGINTTOHEX(-1) = \"FFFFFFFF\"" OK},
    {0x85, 247, "ud = MAKEUUID; ud2 = MAKEUUID; IF ud <> ud2" OK},
    {0x85, 251, "IF CREATEFOLDER(\"{D}/nf\") AND FILENAMEFROMFOLDER(\"{D}/nf\", \"\") = \"\"" OK},
    {0x85, 255, "b = CREATEFOLDER(\"{D}/df\"); ADDTEXTTOAREA(\"x\", ar); WriteAreaToFile(ar, \"{D}/df/in.txt\", 0);"
                " IF DELETEFOLDER(\"{D}/df\") AND FILESIZE(\"{D}/df/in.txt\") = 0 AND DELETEFOLDER(\"{D}/df\") = false" OK},
};

#define TEXT_JSONDOC "\"{\\\"a\\\": {\\\"b\\\": \\\"t\\\", \\\"c\\\": [1, 2]}}\""

const TextRow kFiles86[] = {
    {0x86, 0, "n = GetDiskSpace(\"{D}\", i); IF n > 0 AND i >= n AND GetDiskSpace(\"{D}/none/x\", i) = 0 AND i = 0" OK},
    {0x86, 4, "SetGlobalBoolean(\"gb\", true); b = GetGlobalBoolean(\"gb\"); SetGlobalBoolean(\"gb\", false);"
              " IF b AND GetGlobalBoolean(\"gb\") = false" OK},
    {0x86, 5, "IF GetGlobalBoolean(\"never-set\") = false" OK},
    {0x86, 14, "SetGlobalLongInt(\"gl\", 7); SetGlobalLongInt(\"gl\", 9); IF GetGlobalLongInt(\"gl\") = 9" OK},
    {0x86, 15, "IF GetGlobalLongInt(\"never-set\") = 0" OK},
    {0x86, 16, "r.SerNr = 77; SetGlobalLongIntFromField(\"SerNr\", r); SetGlobalLongIntFromField(\"Nope\", r);"
               " IF GetGlobalLongInt(\"SerNr\") = 77 AND GetGlobalLongInt(\"Nope\") = 0" OK},
    {0x86, 17, "r.Flag = 1; SetGlobalBooleanFromField(\"Flag\", r); SetGlobalBooleanFromField(\"Nope\", r);"
               " IF GetGlobalBoolean(\"Flag\") AND GetGlobalBoolean(\"Nope\") = false" OK},
    {0x86, 29, "IF BaseName(\"/a/b.txt\") = \"b.txt\"" OK},
    {0x86, 30, "IF DirName(\"/a/b.txt\") = \"/a\"" OK},
    {0x86, 33, "CREATEFOLDERHIERARCHY(\"{D}/h1/h2\"); IF CountFoldersInDir(\"{D}/h1\") = 1" OK},
    {0x86, 34, "s = CreateTempFile(\"pre\", \".txt\"); IF s <> \"\" AND FILESIZE(s) = 0 AND CreateTempFile(\"../pre\", \".txt\") = \"\""
               " AND CreateTempFile(\"pre\", \"/../x\") = \"\"" OK},
    {0x86, 35, "ADDTEXTTOAREA(\"0123456789\", ar); WriteAreaToFile(ar, \"{D}/ten.txt\", 0); LoadFileToArea(\"{D}/ten.txt\", 8, 2000000000, ar2);"
               " IF GETSTRINGFROMAREA(ar2, 0, 20) = \"89\" BEGIN LoadFileToArea(\"{D}/ten.txt\", 20, 5, ar2);"
               " IF GETAREALENGTH(ar2) = 0 BEGIN LoadFileToArea(\"{D}/ten.txt\", -1, -1, ar2); IF GETAREALENGTH(ar2) = 10" OK " END; END;"},
    {0x86, 36, "ADDTEXTTOAREA(\"ab\", ar); WriteAreaToFile(ar, \"{D}/ap.txt\", 0); AppendAreaToFile(\"{D}/ap.txt\", ar);"
               " IF FILESIZE(\"{D}/ap.txt\") = 4" OK},
    {0x86, 43, "WriteStringToFile(\"{D}/ws.txt\", \"abc\", 0); WriteStringToFile(\"{D}/ws.txt\", \"de\", 1);"
               " IF ReadFileToString(\"{D}/ws.txt\") = \"abcde\"" OK},
    {0x86, 60, "WriteStringToFile(\"{D}/c1.txt\", \"abc\", 0); CopyFile(\"{D}/c1.txt\", \"{D}/c2.txt\"); IF ReadFileToString(\"{D}/c2.txt\") = \"abc\"" OK},
    {0x86, 61, "WriteStringToFile(\"{D}/sub/f.txt\", \"x\", 0); CopyFolder(\"{D}/sub\", \"{D}/sub2\"); IF ReadFileToString(\"{D}/sub2/f.txt\") = \"x\"" OK},
    {0x86, 62, "IF AddPathComponent(\"b.txt\", \"/tmp\") = \"/tmp/b.txt\" AND AddPathComponent(\"b.txt\", \"\") = \"b.txt\"" OK},
    {0x86, 76, "ADDTEXTTOAREA(\"<a  x='1'><b/></a>\", ar); IF CanonicalizeXML(ar, ar2, 0, \"\") AND GETAREALENGTH(ar2) > 0" OK},
    {0x86, 77, "ADDTEXTTOAREA(\"abc\", ar); IF SHA1Area(ar) = \"qZk+NkcGgWq6PiVxeFDCbJzQ2J0=\"" OK},
    {0x86, 78, "ADDTEXTTOAREA(\"ab\", ar); ADDTEXTTOAREA(\"cd\", ar2); AddAreatoArea(ar, ar2);"
               " IF GETSTRINGFROMAREA(ar2, 0, 9) = \"cdab\" AND GETAREALENGTH(ar) = 2" OK},
    {0x86, 85, "IF CURRENTUNIXUTCTIME > 1700000000" OK},
    {0x86, 86, "IF HMACSHA1STRING(\"key\", \"The quick brown fox jumps over the lazy dog\") = \"3nybhbi3iqa8ino29wqQcBydtNk=\"" OK},
    {0x86, 87, "s = ResolveBackslashEscapes(\"a\\\\tb\\\\x41\\\\q\"); IF BYTESINSTRING(s) = 6 AND GETBYTEFROMSTRING(s, 1) = 9"
               " AND GETBYTEFROMSTRING(s, 3) = 65 AND GETBYTEFROMSTRING(s, 4) = 92" OK},
    {0x86, 90, "CREATEFOLDERHIERARCHY(\"{D}/g1/\"); IF GetFolderNameInDir(\"{D}\", 0) <> \"\" AND GetFolderNameInDir(\"{D}\", 99) = \"\"" OK},
    {0x86, 91, "IF CountFoldersInDir(\"{D}\") = 1 AND CountFoldersInDir(\"{D}/none\") = 0" OK},
    {0x86, 94, "WriteStringToFile(\"{D}/j.json\", " TEXT_JSONDOC ", 0); js = ParseJSONFile(\"{D}/j.json\"); IF JSONGet(js, \"a/b\") = \"t\"" OK},
    {0x86, 95, "ADDTEXTTOAREA(\"  42\", ar); js = ParseJSONArea(ar); IF JSONCountChildren(js, \"\") = 0 BEGIN"
               " SETAREAZEROSIZE(ar); ADDTEXTTOAREA(" TEXT_JSONDOC ", ar); js = ParseJSONArea(ar); IF JSONGet(js, \"a/b\") = \"t\"" OK " END;"},
    {0x86, 96, "js = ParseJSONString(" TEXT_JSONDOC "); IF JSONNodeExists(js, \"a/c\")" OK},
    {0x86, 97, "js = ParseJSONString(" TEXT_JSONDOC "); IF JSONNodeExists(js, \"a/c\") AND JSONNodeExists(js, \"a/z\") = false" OK},
    {0x86, 98, "js = ParseJSONString(" TEXT_JSONDOC "); IF JSONGet(js, \"a/b\") = \"t\" AND JSONGet(js, \"a/z\") = \"\"" OK},
    {0x86, 99, "js = ParseJSONString(" TEXT_JSONDOC "); JSONGetArea(js, \"a/b\", ar); IF GETSTRINGFROMAREA(ar, 0, 9) = \"t\"" OK},
    {0x86, 100, "js = ParseJSONString(" TEXT_JSONDOC "); IF JSONGetChildNAME(js, \"a\", 1) = \"c\" AND JSONGetChildNAME(js, \"a\", -1) = \"\"" OK},
    {0x86, 101, "js = ParseJSONString(" TEXT_JSONDOC "); IF JSONCountChildren(js, \"a\") = 2 AND JSONCountChildren(js, \"a/c\") = 2" OK},
    {0x86, 104, "IF InString(\"h\xC3\xA9llo\", \"LLO\") = 3 AND InString(\"abc\", \"x\") = 0 AND InString(\"\", \"a\") = 0"
                " AND InString(\"abc\", \"\") = 1" OK},
    {0x86, 107, "IF \"\" & STRINGTOULONGINT(\"9000000000\") = \"9000000000\"" OK},
    {0x86, 108, "ADDTEXTTOAREA(\"abc\", ar); IF CryptRSAPublicEncrypt(ar, \"{D}/none.pem\", \"\", 0) = \"\"" OK},
    {0x86, 109, "s = GenerateRSAKey(2048);" TEXT_PASS},
    {0x86, 118, "dt = StringToDateFmt(\"15.07.2024\", 1); IF GETDAY(dt) = 15 AND GETMONTH(dt) = 7 AND GETYEAR(dt) = 2024" OK},
    {0x86, 119, "IF SHA1String(\"abc\") = \"qZk+NkcGgWq6PiVxeFDCbJzQ2J0=\"" OK},
    {0x86, 120, "s = RandomChars(12); IF len(s) = 12 AND s <> RandomChars(12) AND RandomChars(0) = \"\"" OK},
    {0x86, 144, "ADDTEXTTOAREA(\"ab\", ar); IF GetByteFromArea(ar, 1) = 98 AND GetByteFromArea(ar, 2) = -1 AND GetByteFromArea(ar, -1) = -1" OK},
    {0x86, 156, "LogText2(0, \"logtext2-line\", 3);" TEXT_PASS},
    {0x86, 176, "SetFeatureState(\"fs\", 2); IF GetFeatureState(\"fs\") = 2" OK},
    {0x86, 177, "IF GetFeatureState(\"never-set\") = 0" OK},
    {0x86, 178, "SetDefaultFeatureState(\"Flag\", 1); r.Flag = 3; IF SetFeatureStateFromField(\"Flag\", r) = 2"
                " AND SetFeatureStateFromField(\"Nope\", r) = 0" OK},
    {0x86, 179, "SetDefaultFeatureState(\"dfs\", 3); IF GetDefaultFeatureState(\"dfs\") = 3" OK},
    {0x86, 180, "IF GetDefaultFeatureState(\"never-set\") = 0" OK},
    {0x86, 181, "ADDTEXTTOAREA(\"The quick brown fox jumps over the lazy dog\", ar);"
                " IF HMACSHA256AREA(\"key\", ar) = HMACSHA256STRING(\"key\", \"The quick brown fox jumps over the lazy dog\")" OK},
    {0x86, 182, "IF HMACSHA256STRING(\"key\", \"The quick brown fox jumps over the lazy dog\") = \"97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=\"" OK},
    {0x86, 192, "IF SHA256StringToHex(\"abc\") = \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\""
                " OR SHA256StringToHex(\"abc\") = \"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\"" OK},
    {0x86, 201, "IF GetDirectoryNameInDir(\"{D}\", 0) = GetFolderNameInDir(\"{D}\", 0)" OK},
    {0x86, 202, "IF CountDirectoriesInDir(\"{D}\") = CountFoldersInDir(\"{D}\")" OK},
    {0x86, 220, "ADDTEXTTOAREA(\"abc\", ar); IF SHA256Area(ar) = \"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=\"" OK},
    {0x86, 221, "ADDTEXTTOAREA(\"abc\", ar); IF SignAreaWithPrivateKey(ar, \"{D}/none.pem\", \"\", 0, 0) = \"\"" OK},
    {0x86, 229, "IF ReadFileToString(\"{D}/none\") = \"\"" OK},
    {0x86, 234, "SetGlobalBoolean(\"cb\", true); ClearGlobalBoolean(\"cb\"); IF GetGlobalBoolean(\"cb\") = false" OK},
    {0x86, 244, "SetVmLong(\"vl\", 5); ChangeVmLong(\"vl\", 2); IF GetVmLong(\"vl\") = 7" OK},
    {0x86, 245, "SetVmLong(\"vl2\", 1); ChangeVmLong(\"vl2\", -3); IF GetVmLong(\"vl2\") = -2" OK},
    {0x86, 246, "SetVmLong(\"vl3\", 0); IF IncreaseVmLong(\"vl3\", 1) AND IncreaseVmLong(\"vl3\", 1) = false AND GetVmLong(\"vl3\") = 1" OK},
    {0x86, 247, "IF GetVmLong(\"never-set\") = 0" OK},
    {0x86, 250, "IF HMACSHA256STRINGHEX(\"key\", \"The quick brown fox jumps over the lazy dog\") = \"f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8\""
                " OR HMACSHA256STRINGHEX(\"key\", \"The quick brown fox jumps over the lazy dog\") = \"F7BC83F430538424B13298E6AA6FB143EF4D59A14946175997479DBC2D1A3CD8\"" OK},
    {0x86, 251, "IF BYTESINSTRING(HMACSHA256STRINGBIN(\"key\", \"The quick brown fox jumps over the lazy dog\")) = 32" OK},
};

class TextBuiltins : public TextRowTest {};

TEST_P(TextBuiltins, RunsFromQsl) { RunRow(); }

INSTANTIATE_TEST_SUITE_P(Text83, TextBuiltins, ::testing::ValuesIn(kText83), BuiltinRowName<TextRow>);
INSTANTIATE_TEST_SUITE_P(Text84, TextBuiltins, ::testing::ValuesIn(kText84), BuiltinRowName<TextRow>);
INSTANTIATE_TEST_SUITE_P(Area84, TextBuiltins, ::testing::ValuesIn(kArea84), BuiltinRowName<TextRow>);
INSTANTIATE_TEST_SUITE_P(Data85, TextBuiltins, ::testing::ValuesIn(kData85), BuiltinRowName<TextRow>);
INSTANTIATE_TEST_SUITE_P(Files86, TextBuiltins, ::testing::ValuesIn(kFiles86), BuiltinRowName<TextRow>);

// The two members without a declared name are reached by their index.
TEST_F(TextTest, UndeclaredIndexesRun) {
  const std::string present = File("here.txt");
  std::ofstream(present) << "x";
  for (const auto& [path, expected] : {std::make_pair(present, 1), std::make_pair(File("gone.txt"), 0)}) {
    Push_bytes(path.data(), int(path.size()), exec);
    ASSERT_NE(DispatchBuiltin(kFamilyM4Function, 242, exec, nullptr), 0);
    EXPECT_EQ(Pop_bool(exec), expected) << path;
  }
  Push_int(0, exec);
  Push_cstr("", exec);
  ASSERT_NE(DispatchBuiltin(kFamilyM4Function, 176, exec, nullptr), 0);
  char text[256];
  Pop_strp(text, exec);
  EXPECT_FALSE(exec->runError);
}

// A short text argument read into a room: the bytes up to the first zero,
// at most 255, zero-terminated there; the string form gives the same. A
// whole text argument keeps every byte, in the room up to 255 and in the
// spill beyond. The texts short enough to be kept in their cell and the
// first longer one are read alike.
TEST_F(TextTest, ShortTextArgumentsReadIntoARoom) {
  const std::string x255(255, 'x'), x300(300, 'y'), x27(27, 'i'), x28(28, 'j');
  const std::string zero("ab\0cd", 5), zeroLong = std::string(26, 'k') + '\0' + "tail";
  struct Case {
    std::string pushed;
    std::string read;
  } cases[] = {
      {"", ""}, {"Open", "Open"}, {x255, x255}, {x300, x300.substr(0, 255)}, {zero, "ab"},
      {x27, x27}, {x28, x28}, {zeroLong, std::string(26, 'k')},
  };
  for (const Case& c : cases) {
    const stack_atom* before = exec->top;
    Push_bytes(c.pushed.data(), int(c.pushed.size()), exec);
    char room[256];
    std::string spill;
    const std::string_view whole = PopTextWholeView(exec, room, spill);
    EXPECT_EQ(std::string(whole), c.pushed) << c.pushed.size() << " whole";
    EXPECT_EQ(exec->top, before) << "the whole argument is popped";
  }
  for (const Case& c : cases) {
    for (bool asString : {false, true}) {
      const stack_atom* before = exec->top;
      Push_bytes(c.pushed.data(), int(c.pushed.size()), exec);
      std::string got;
      if (asString) {
        got = PopText255(exec);
      } else {
        char room[256];
        std::memset(room, 'z', sizeof room);
        const std::string_view v = PopText255View(exec, room);
        EXPECT_EQ(v.data(), room);
        EXPECT_EQ(room[v.size()], 0);
        got = std::string(v);
      }
      EXPECT_EQ(got, c.read) << c.pushed.size() << (asString ? " as string" : " in a room");
      EXPECT_EQ(exec->top, before) << "the argument is popped";
    }
  }
}

// Paths longer than the file layer carries are refused whole, never cut
// to another file's name.
TEST_F(TextTest, LongPathsAreRefusedNotCut) {
  std::string folder = File("");
  std::string longPath = folder;
  while (longPath.size() < 300) longPath += "./";
  longPath += "abc.txt";
  std::ofstream(File("abc.txt")) << "abc";
  LogCapture log;
  ASSERT_EQ(Run("IF GETFILEMD5(\"" + longPath + "\") = \"\" AND FILESIZE(\"" + longPath + "\") = 0" OK), "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  EXPECT_EQ(log.count("longer than 255 bytes"), 2) << log.text();
}

// A file past 2 GiB reports the largest 32-bit size instead of a wrapped one.
TEST_F(TextTest, FileSizeSaturates) {
  const std::string big = File("big.bin");
  std::ofstream(big).close();
  ASSERT_EQ(truncate(big.c_str(), int64_t(3) << 30), 0);
  LogCapture log;
  ASSERT_EQ(Run("IF FILESIZE(\"" + big + "\") = 2147483647" OK), "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
}

// The traces write their texts to the log; empty texts write nothing. A bad
// expression gives the blank value and a log line, blanks give it quietly.
TEST_F(TextTest, TracesAndFailedEvaluationsAreLogged) {
  LogCapture log;
  ASSERT_EQ(Run("TRACE(\"first-text\", \"second-text\"); TRACE(\"\", \"\"); StopAlert(\"stop-text\");"
                " MAINTTRACE(\"maint-text\"); UserTrace(\"user-text\", 2); MAINTTRACE(\"\");"
                " v = EVALTOVAL(\"  \"); IF EVALTOVAL(\"1 +\") = BLANKVAL" OK),
            "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  for (const char* text : {"first-text second-text", "stop-text", "maint-text", "user-text"})
    EXPECT_EQ(log.count(text), 1) << text << "\n" << log.text();
  EXPECT_EQ(log.count("TRACE: \n"), 0);
  EXPECT_EQ(log.count("eval of"), 1) << log.text();
  EXPECT_EQ(log.count("PUTLONGINAREA"), 0);
}

// Writes outside an area change nothing and are logged.
TEST_F(TextTest, AreaWritesOutsideAreLogged) {
  LogCapture log;
  ASSERT_EQ(Run("ADDLONGTOAREA(1, ar); PUTLONGINAREA(9, ar, 1); PUTLONGINAREA(9, ar, -4); PUTLONGINAREA(9, ar, 2147483647);"
                " IF GETAREALENGTH(ar) = 4 AND GETLONGFROMAREA(ar, 0) = 1" OK),
            "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  EXPECT_EQ(log.count("PUTLONGINAREA: position"), 3) << log.text();
}

// A text is sought whole: a long text whose first 255 bytes occur in the
// area but whose end does not is not found.
TEST_F(TextTest, LongTextsAreSoughtWhole) {
  LogCapture log;
  ASSERT_EQ(Run("s = \"\"; WHILE len(s) < 200 BEGIN s = s & \"x\"; END; ADDTEXTTOAREA(s & s, ar);"
                " IF FINDSTRINGINAREA(s & s & \"y\", ar) = -1 AND FINDSTRINGINAREA(s & s, ar) = 0" OK),
            "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
}

// Names joined to our folders stay one file name: a log name or a
// temporary file's prefix that leaves the folder writes nothing and is
// logged; a long folder path is refused, never cut to a parent.
TEST_F(TextTest, JoinedNamesStayInTheirFolder) {
  const std::string outside = File("../escaped.log");
  std::string longPath = File("keep");
  ASSERT_EQ(mkdir(longPath.c_str(), 0755), 0);
  std::ofstream(File("keep/file.txt")) << "x";
  while (longPath.size() < 300) longPath += "/.";
  LogCapture log;
  ASSERT_EQ(Run("LogTextToFile(\"../escaped.log\", \"x\"); LogTextToFile(\"a/b.log\", \"x\");"
                " s = CreateTempFile(\"../../pre\", \"\");"
                " IF s = \"\" AND DELETEFOLDER(\"" + longPath + "\") = false" OK),
            "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
  EXPECT_EQ(log.count("the log name is not one file name"), 2) << log.text();
  EXPECT_EQ(log.count("CreateTempFile: the prefix"), 1) << log.text();
  EXPECT_EQ(log.count("longer than 255 bytes"), 1) << log.text();
  struct stat st;
  EXPECT_EQ(stat(File("keep/file.txt").c_str(), &st), 0);
  EXPECT_NE(stat(outside.c_str(), &st), 0);
}

// The global values are set and read from several threads at once.
TEST_F(TextTest, GlobalValuesAreSharedSafelyByThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      InitThreadIfNeeded();
      for (int i = 0; i < 2000; i++) {
        hstring name;
        name.copyc((NumberedText("t", t) + NumberedText("-", i)).c_str());
        SetGlobalLongInt(name, i);
        SetFeatureState(name, 2);
        (void)GetGlobalLongInt(name);
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; t++)
    for (int i = 0; i < 2000; i += 97) {
      hstring name;
      name.copyc((NumberedText("t", t) + NumberedText("-", i)).c_str());
      EXPECT_EQ(GetGlobalLongInt(name), i);
      EXPECT_EQ(GetFeatureState(name), 2);
    }
}

// Every body of the text files has a row above or a test of its own.
TEST(TextCoverage, EveryBodyHasARow) {
  // 0x83 249 (TESTMAILPARSE): tests/amain/mail/mailbuiltins_test.cpp.
  std::set<std::pair<int, int>> covered = {{0x83, 176}, {0x83, 242}, {0x83, 249}};
  for (const auto& table : {std::make_pair(kText83, std::size(kText83)), std::make_pair(kText84, std::size(kText84)),
                            std::make_pair(kArea84, std::size(kArea84)), std::make_pair(kData85, std::size(kData85)),
                            std::make_pair(kFiles86, std::size(kFiles86))})
    for (size_t i = 0; i < table.second; i++) covered.insert({table.first[i].family, table.first[i].index});
  for (BuiltinCases list : {Text83Cases(), Text84Cases(), Area84Cases(), Data85Cases(), Files86Cases()})
    for (int i = 0; i < list.count; i++)
      EXPECT_TRUE(covered.count({list.cases[i].family, list.cases[i].index}))
          << "no row for 0x" << std::hex << int(list.cases[i].family) << std::dec << " " << int(list.cases[i].index);
}

}  // namespace
