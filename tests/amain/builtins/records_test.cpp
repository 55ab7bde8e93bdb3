// The record, database and state built-ins of families 0x83 to 0x88, each
// called from QSL compiled and run on a real database: one table per
// family, the faults they mend, the client-company refusals of the
// engine-level members, and a check that every body has a row.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "builtins/b4bodies.h"
#include "builtins/b4rec_int.h"
#include "recfixture.h"
#include "rowcheck.h"
#include "base/m4hand.h"
#include "records/m4dbseams.h"
#include "records/m4image.h"
#include "records/m4hooks.h"
#include "records/m4locks.h"
#include "records/m4rechooks.h"
#include "accounting/m4textbackup.h"
#include "startup/m4backup.h"
#include "startup/m4global.h"
#include "users/u4curuser.h"
#include "users/m4session.h"
#include "users/u4ssosession.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "net/s4portsettings.h"
#include "client/m4fallbacklang.h"
#include "defs/d8regtables.h"
#include "lists/u4fielderr.h"
#include "lists/u4regaccess.h"
#include "lists/u4reload.h"
#include "client/m4machine.h"
#include "client/m4langstate.h"
#include "net/s4serveruuid.h"
#include "values/m4textsearch.h"
#include "startup/m4idle.h"
#include "startup/m4scriptflags.h"
#include "forms/g4textlines.h"
#include "impex/i4attach.h"
#include "impex/i4recarea.h"
#include "impex/i4textout.h"
#include "impex/i4import.h"
#include "impex/i4escape.h"
#include "accounting/a4runs.h"
#include "base/m4workstate.h"
#include "defs/d8lookup.h"
#include "base/m4area.h"
#include "base/m4lang.h"
#include "records/m4convert.h"
#include "records/m4record.h"
#include "startup/m4idlestate.h"
#include "startup/m4progvalues.h"
#include "accounting/a4balance.h"
#include "records/m4fieldmat.h"
#include "records/m4fields.h"
#include "records/m4rows.h"
#include "startup/m4stages.h"
#include "base/m4alloc.h"
#include "values/m4val.h"
#include "base/m4time.h"
#include "records/m4dblog.h"
#include "server/s4slots.h"
#include "sync/y4autosync.h"
#include "vm/m4valapi.h"

namespace {

const RecRow kFamily83[] = {
    {0x83, 4, "r.SerNr = 5; IF READFIRSTMAIN(r, 1, true) AND r.Name = \"Order 5\"" OK},
    {0x83, 49, "r.SerNr = 100; IF READLASTMAIN(r, 1, false) AND r.SerNr = 20" OK},
    {0x83, 31, "r.CustCode = \"C007\"; IF READFIRSTKEY(\"CustCode\", r, 1, true) AND r.SerNr = 7" OK},
    {0x83, 34, "r.CustCode = \"C999\"; IF READLASTKEY(\"CustCode\", r, 1, false) AND r.SerNr = 20" OK},
    {0x83, 12, "n = 0; i = 0; WHILE LOOPMAIN(r, 1, true) BEGIN IF r.SerNr <= i BEGIN n = 100; END; i = r.SerNr; n = n + 1; END;"
               " IF n = 20 AND GETLOOPPOSITION(r) = 21" OK},
    {0x83, 18, "n = 0; i = -1; WHILE LOOPKEY(\"Qty\", r, 2, true) BEGIN IF r.Qty < i BEGIN n = 100; END; i = r.Qty; n = n + 1; END;"
               " IF n = 20" OK},
    {0x83, 129, "n = 0; SETLOOPPOSITION(r, 21); WHILE LOOPBACKKEY(\"CustCode\", r, 2, true) BEGIN n = n + 1;"
                " IF n = 1 AND r.SerNr <> 20 BEGIN n = 100; END; END; IF n = 20" OK},
    {0x83, 40, "IF LOOPSEQUENCE(r, 0, true) = false AND LOOPSEQUENCE(r, 0, false) = false" OK},
    {0x83, 30, "SETLOOPPOSITION(r, 7); RESETLOOP(r); IF GETLOOPPOSITION(r) = -1" OK},
    {0x83, 51, "RESETLOOP(r); STEPBACK(r); IF GETLOOPPOSITION(r) = -2" OK},
    {0x83, 178, "SETLOOPPOSITION(r, 2147483000); StepForward(r, 2147483000); IF GETLOOPPOSITION(r) = 2147483647" OK},
    {0x83, 134, "SETLOOPPOSITION(r, 3); IF LOOPMAIN(r, 1, true) AND r.SerNr = 4" OK},
    {0x83, 198, "SETLOOPPOSITION(r2, 9); IF GETLOOPPOSITION(r2) = 9 AND GETLOOPPOSITION(r) = -1" OK},
    {0x83, 194, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); SETLOOPPOSITION(r, 4); RECORDCLEAR(r);"
                " IF b AND r.Name = \"\" AND GETLOOPPOSITION(r) = -1" OK},
    {0x83, 35, "r.SerNr = 30; r.Name = \"new\"; b = RECORDSTORE(r, false); r.Name = \"changed\";"
               " IF b AND RECORDSTORE(r, false) = false AND RECORDSTORE(r, true) AND COUNTRECORDS(\"ORVc\") = 21 BEGIN"
               " RECORDNEW(r2); r2.SerNr = 30; IF READFIRSTMAIN(r2, 1, true) AND r2.Name = \"changed\"" OK " END;"},
    {0x83, 99, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); r.CustCode = \"Z99\";"
               " IF b AND RECORDINSERT(r, false) = false AND RECORDINSERT(r, true) BEGIN"
               " n = 0; WHILE LOOPKEY(\"CustCode\", r2, 2, true) BEGIN n = n + 1; END;"
               " r2.CustCode = \"C005\"; IF n = 20 AND r2.SerNr = 5 AND READFIRSTKEY(\"CustCode\", r2, 1, true) = false" OK
               " END;"},
    {0x83, 177, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); RecordCopy(r2, r); r2.Qty = 999;"
                " IF b AND RecordUpdate(r, r2, true) = 0 BEGIN RecordCopy(r, r2); r2.Qty = 998;"
                " IF RecordUpdate(r, r2, false) = 0 AND RecordUpdate(m, r2, true) = 0 BEGIN"
                " RECORDNEW(r); r.SerNr = 5; IF READFIRSTMAIN(r, 1, true) AND r.Qty = 998" OK " END; END;"},
    {0x83, 101, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); RECORDDELETE(r); r.SerNr = 5;"
                " IF b AND COUNTRECORDS(\"ORVc\") = 19 AND READFIRSTMAIN(r, 1, true) = false" OK},
    {0x83, 57, "r.Name = \"x\"; r.SerNr = 3; RECORDNEW(r); IF r.Name = \"\"" OK},
    {0x83, 162, "r.Name = \"copied\"; RecordCopy(r2, r); RecordCopy(m, r); IF r2.Name = \"copied\"" OK},
    {0x83, 126, "IF COUNTRECORDS(\"ORVc\") = 20 AND COUNTRECORDS(\"NoSuchVc\") = 0" OK},
    {0x83, 158, "IF RECORDSININDEX(\"ORVc\", \"Qty\") = 20 AND RECORDSININDEX(\"NoSuchVc\", \"Qty\") = 0" OK},
    {0x83, 9, "r.SerNr = 5; IF READFIRSTMAIN(r, 1, true) AND MATROWCNT(r) = 2 AND MATROWCNT(m) = 0" OK},
    {0x83, 11, "w.ArtCode = \"A\"; MATROWPUT(r, 3, w); MATROWPUT(r, 2000000000, w); MATROWPUT(r, -1, w);"
               " IF MATROWCNT(r) = 4" OK},
    {0x83, 10, "w.ArtCode = \"A\"; w.Quant = 4; MATROWPUT(r, 1, w); MATROWGET(r, 1, w2);"
               " IF w2.ArtCode = \"A\" AND w2.Quant = 4" OK},
    {0x83, 83, "w.ArtCode = \"B\"; MATROWPUT(r, 0, w); w.ArtCode = \"A\"; MATROWINSERT(r, 0, w);"
               " MATROWINSERT(r, 2000000000, w); MATROWGET(r, 1, w2);"
               " IF MATROWCNT(r) = 2 AND w2.ArtCode = \"B\"" OK},
    {0x83, 84, "w.ArtCode = \"A\"; MATROWPUT(r, 0, w); w.ArtCode = \"B\"; MATROWPUT(r, 1, w); MATROWDELETE(r, 0);"
               " MATROWGET(r, 0, w2); IF MATROWCNT(r) = 1 AND w2.ArtCode = \"B\"" OK},
    {0x83, 112, "w.ArtCode = \"A\"; CLEARROW(r, w, 1); IF w.ArtCode = \"\"" OK},
    {0x83, 90, "tb.Count = 7; tb.Note = \"kept\"; BLOCKSTORE(tb); BLOCKLOAD(tb2);"
               " IF tb2.Count = 7 AND tb2.Note = \"kept\"" OK},
    {0x83, 26, "brow.Code = \"Y1\"; MATROWPUT(rb, 0, brow); brow.Code = \"Y2\"; MATROWPUT(rb, 1, brow);"
               " BLOCKSTORE(rb); BLOCKLOAD(rb2); MATROWGET(rb2, 1, brow);"
               " IF MATROWCNT(rb2) = 2 AND brow.Code = \"Y2\"" OK},
    {0x83, 250, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); s = GETRECORDLINK(r);"
                " IF b AND len(s) > 0 AND GETRECORDLINK(r2) <> s" OK},
    {0x83, 238, "DBHOLD; r.SerNr = 40; b = RECORDINSERT(r, false); DBFLUSH; IF b AND COUNTRECORDS(\"ORVc\") = 21" OK},
    {0x83, 239, "DBHOLD; DBHOLD; DBFLUSH; DBFLUSH;" " LogText(0, \"row passed\");"},
    {0x83, 237, "DBHOLD; SUGGESTDBFLUSH; DBFLUSH;" " LogText(0, \"row passed\");"},
    {0x83, 100, "IF CURRENTUSER = \"\"" OK},
    {0x83, 127, "IF CURRENTCOMPANY = 1" OK},
    {0x83, 246, "IF DBVERSION = 8532" OK},
    {0x83, 251, "IF TARNOVERSION = 85" OK},
    {0x83, 180, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); r2.SerNr = 6; b = b AND READFIRSTMAIN(r2, 1, true); CreateRecordLink(r, 1, r2, 1); RECORDNEW(r2); IF b AND READRECORDLINK(r, 1, r2, lk) AND r2.SerNr = 6" OK},
    {0x83, 130, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); r2.SerNr = 6; b = b AND READFIRSTMAIN(r2, 1, true); CreateRecordLink(r, 1, r2, 1); RECORDNEW(r2); IF READRECORDLINK(r, 1, r2, lk) AND r2.Name = \"Order 6\" AND lk.LinkType = 0"
                " AND READRECORDLINK(r, 2, r2, lk) = false AND READRECORDLINK(r, 1, m, lk) = false"
                " AND READRECORDLINK(r2, 1, r, lk) = false" OK},
    {0x83, 131, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); r2.SerNr = 6; b = b AND READFIRSTMAIN(r2, 1, true); CreateRecordLink(r, 1, r2, 1); RECORDNEW(r); IF READRECORDTOLINK(r2, 1, r, lk) AND r.SerNr = 5"
                " AND READRECORDTOLINK(r2, 2, r, lk) = false" OK},
    {0x83, 243, "NEWPERIODICTASK(\"k1\", \"d\", \"RecTaskStep\", \"\", 3600, \"\");"
                " IF TaskExists(\"k1\") AND RemoveTask(\"k1\") AND TaskExists(\"k1\") = false AND RemoveTask(\"k1\") = false" OK},
    {0x83, 148, "NEWPERIODICTASK2(\"k2\", \"d\", \"RecTaskStep\", \"\", 3600, \"\"); IF TaskExists(\"k2\") AND RemoveTask(\"k2\")" OK},
    {0x83, 247, "NEWTIMEDTASK(\"k3\", \"d\", \"RecTaskStep\", \"\", dt, tm, \"\", \"\"); IF TaskExists(\"k3\") AND RemoveTask(\"k3\")" OK},
    {0x83, 184, "NEWTIMEDTASK2(\"k4\", \"d\", \"RecTaskStep\", \"\", dt, tm, \"\", \"\"); IF TaskExists(\"k4\") AND RemoveTask(\"k4\")" OK},
    {0x83, 244, "NEWPERIODICTASK(\"k0\", \"d\", \"NoRoutine\", \"\", 3600, \"\");"
                " IF TaskExists(\"k0\") = false AND RemoveTask(\"never\") = false" OK},
    {0x83, 223, "IF GETREGISTERTAG(\"ORVc\") <> \"\" AND GETREGISTERTAG(\"NoSuchVc\") = \"\"" OK},
    {0x83, 110, "ADDTOTEXT(\"ab\", nt); ADDTOTEXT(\"cd\", nt); ADDTOTEXT(\"x\", r); ADDTOTEXT(\"x\", tb);"
                " IF GetTextField(nt) = \"abcd\" AND STRINGFROMTEXT(nt, 0, 9) = \"abcd\"" OK},
    {0x83, 187, "ADDTOTEXT(\"Hello World\", nt);"
                " IF STRINGINTEXT(\"WORLD\", nt) AND STRINGINTEXT(\"xyz\", nt) = false AND STRINGINTEXT(\"a\", r) = false" OK},
    {0x83, 190, "ADDTOTEXT(\"abcdef\", nt);"
                " IF STRINGFROMTEXT(nt, 2, 3) = \"cde\" AND STRINGFROMTEXT(nt, 5, 10) = \"f\" AND STRINGFROMTEXT(nt, 9, 2) = \"\""
                " AND STRINGFROMTEXT(r, 0, 2) = \"\"" OK},
    {0x83, 232, "LINETEXTPUT(nt, 0, \"one\"); LINETEXTPUT(nt, 1, \"two\");"
                " IF LINETEXTGET(nt, 0) = \"one\" AND LINETEXTGET(nt, 1) = \"two\" AND LINETEXTGET(nt, 2) = \"\"" OK},
    {0x83, 233, "i = 0; WHILE i < 30 BEGIN ADDTOTEXT(\"abcdefghij\", nt); i = i + 1; END;"
                " IF LINETEXTCNT(nt) = 3 AND len(LINETEXTGET(nt, 0)) = 125 AND len(LINETEXTGET(nt, 2)) = 50"
                " AND LineTextCnt2(nt) = 1 AND LINETEXTCNT(r) = 0" OK},
    {0x83, 234, "LINETEXTPUT(nt, 0, \"a\"); LINETEXTPUT(nt, 1, \"b\"); LINETEXTPUT(nt, 2, \"c\");"
                " IF GetTextField(nt) = \"a\" & chr(13) & \"b\" & chr(13) & \"c\" & chr(13) BEGIN"
                " LINETEXTPUT(nt, 1, \"B\"); IF GetTextField(nt) = \"a\" & chr(13) & \"B\" & chr(13)" OK " END;"},
    {0x83, 205, "RECORDCHECKERROR(1058, \"outside a check\", -1, \"Qty\");" " LogText(0, \"row passed\");"},
    {0x83, 183, "IF CURRENTCUST = \"\"" OK},
};

const RecRow kFamily84[] = {
    {0x84, 57, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); RecordDuplicate(r2, r); COPYRECORDLINKS(r, r2); IF b" OK},
    {0x84, 16, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); w.ArtCode = \"A9\"; MATROWPUT(r, 1, w);"
               " IF b AND GETFIELDVALUEBYNAME(r, \"Name\", -1) = \"Order 5\" AND GETFIELDVALUEBYNAME(r, \"Nope\", -1) = \"\""
               " AND GETFIELDVALUEBYNAME(r, \"ArtCode\", 1) = \"A9\" AND GETFIELDVALUEBYNAME(r, \"ArtCode\", 9) = \"\""
               " AND GETFIELDVALUEBYNAME(r, \"Nope\", 1) = \"\"" OK},
    {0x84, 20, "IF SERVINGCLIENT = false" OK},
    {0x84, 5, "IF IMPORTING = false" OK},
    {0x84, 91, "IF CLIENTMODE = false" OK},
    {0x84, 136, "IF SERVERMODE = false" OK},
    {0x84, 137, "IF SINGLEUSERMODE" OK},
    {0x84, 21, "w.ArtCode = \"A\"; COPYROW(r, w, w2); IF w2.ArtCode = \"A\"" OK},
    {0x84, 32, "r.SerNr = 5; IF READFIRSTMAIN(r, 1, true) AND ISRECORDLOCKED(r) = false" OK},
    {0x84, 48, "IF RECORDVALID(r)" OK},
    {0x84, 65, "r.SerNr = 5; s = BUILDRECORDIDSTR(r, 1); IF len(s) > 0 AND s = GETRECORDLINK(r) AND BUILDRECORDIDSTR(r, 2) <> s" OK},
    {0x84, 93, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); RECORDREMOVE(r); IF b AND COUNTRECORDS(\"ORVc\") = 19" OK},
    {0x84, 119, "IF COMPANYLOCKLEVEL(1) = 0" OK},
    {0x84, 139, "IF READLOGICALMAIN(r, 3) AND r.SerNr = 3" OK},
    {0x84, 161, "r.SerNr = 5; IF RECORDSEQUENCE(r) > 0 AND RECORDSEQUENCE(m) = 0" OK},
    {0x84, 244, "SETDATABASETOUNSAFEMODE; SETDATABASETOSAFEMODE;" " LogText(0, \"row passed\");"},
    {0x84, 245, "SETDATABASETOSAFEMODE; r.SerNr = 41; IF RECORDINSERT(r, false)" OK},
    {0x84, 253, "IF len(DATABASEID) = 32" OK},
    {0x84, 31, "SETFILEONSERVER(true); SETFILEONSERVER(false);" " LogText(0, \"row passed\");"},
    {0x84, 36, "SETFAXNUMBER(\"555\");" " LogText(0, \"row passed\");"},
    {0x84, 37, "SETFAXADDRESS(\"a\");" " LogText(0, \"row passed\");"},
    {0x84, 38, "SETFAXCONTACT(\"c\");" " LogText(0, \"row passed\");"},
    {0x84, 39, "SETFAXDOCNAME(\"n\");" " LogText(0, \"row passed\");"},
    {0x84, 84, "SetServerCompany(1); IF CURRENTCOMPANY = 1" OK},
    {0x84, 150, "IF GETCOMPANYNUMBER(\"NoSuchCode\") = -1" OK},
    {0x84, 246, "IF len(QOBFOLDER) > 0" OK},
    {0x84, 24, "ADDTOTEXT(\"abc\", nt); SetTextField(nb, \"xyz\");"
               " IF SIZETEXTCNT(nt) = 3 AND SIZETEXTCNT(nb) = 4 AND SIZETEXTCNT(r) = 0 AND SIZETEXTCNT(nt2) = 0" OK},
    {0x84, 49, "ADDTOTEXT(\"a\", nt); ADDCRTOTEXT(nt); ADDTOTEXT(\"b\", nt); ADDCRTOTEXT(r);"
               " IF LINETEXTCNT(nt) = 2 AND GetTextField(nt) = \"a\" & chr(13) & \"b\"" OK},
    // Nothing registered: no module to use, no register offered.
    {0x84, 44, "IF UserModuleAccess(\"modTC\") = 0" OK},
    {0x84, 45, "IF UserRegisterAccess(\"ORVc\") = 0" OK},
    {0x84, 54, "crit.repname = \"SalesRn\"; IF UserReportAccess(crit) AND UserReportAccess(r) = false" OK},
    {0x84, 135, "IF TESTMODULE(\"modAny\")" OK},
    {0x84, 129, "r.SerNr = 5; ImportLogText(r, true); ImportLogText(tb, false);" " LogText(0, \"row passed\");"},
    {0x84, 46, "SETLASTTRANSDATE(dt); IF blankdate(LASTTRANSDATE)" OK},
    {0x84, 47, "dt = CURRENTDATE; SETLASTTRANSDATE(dt); IF nonblankdate(LASTTRANSDATE) AND LASTTRANSDATE = dt" OK},
    {0x84, 250, "SETNEXTALARMTASKFLAG(true); SETNEXTALARMTASKFLAG(false);" " LogText(0, \"row passed\");"},
};

const RecRow kFamily85[] = {
    // "Name" is field 2 of ORVc and field 1 of UserVc (2 there: AccessGroup),
    // named in turns.
    {0x85, 56, "b = SETFIELDVALUEBYNAME(r, \"Name\", \"set\", -1); b = b AND SETFIELDVALUEBYNAME(r, \"ArtCode\", \"Z\", 5);"
               " b = b AND SETFIELDVALUEBYNAME(us, \"Name\", \"usr\", -1);"
               " b = b AND SETFIELDVALUEBYNAME(r, \"Name\", \"set\", -1);"
               " b = b AND SETFIELDVALUEBYNAME(r, \"Nope\", \"Z\", -1);"
               " b = b AND SETFIELDVALUEBYNAME(tb, \"Note\", \"blk\", -1);"
               " IF b AND r.Name = \"set\" AND MATROWCNT(r) = 6 AND GETFIELDVALUEBYNAME(r, \"ArtCode\", 5) = \"Z\""
               " AND tb.Note = \"blk\" AND us.Name = \"usr\" AND us.AccessGroup = \"\"" OK},
    {0x85, 69, "IF VALIDREGISTERCODE(\"ORVc\") AND VALIDREGISTERCODE(\"NoSuchVc\") = false" OK},
    // A record that is not an attachment has no HTML body to change (the
    // body itself: impex AttachFiles.TextIsInsertedBefore...).
    {0x85, 132, "IF INSERTSTRINGBEFORESTRINGINATTACHMENT(r, \"<p>x</p>\", \"</body>\") = false" OK},
    {0x85, 93, "r.CustCode = \"C005\"; IF READSEQUENCENR(\"CustCode\", r, 1, true) > 0" OK},
    {0x85, 193, "tb.Count = 9; BLOCKSTORE2(tb, true); brow.Code = \"Q\"; MATROWPUT(rb, 0, brow); BLOCKSTORE2(rb, false);"
                " BLOCKLOAD(tb2); BLOCKLOAD(rb2); IF tb2.Count = 9 AND MATROWCNT(rb2) = 1" OK},
    {0x85, 209, "IF GETPROGRAMTYPE > 0" OK},
    {0x85, 226, "w.ArtCode = \"B\"; MATROWPUT(r, 0, w); w.ArtCode = \"C\"; MATROWPUT(r, 1, w); w.ArtCode = \"A\";"
                " MATROWPUT(r, 2, w); SortRows(r, \"ArtCode\", false); SortRows(r, \"Nope\", true);"
                " IF GETFIELDVALUEBYNAME(r, \"ArtCode\", 0) = \"A\" AND GETFIELDVALUEBYNAME(r, \"ArtCode\", 2) = \"C\"" OK},
    {0x85, 152, "r.SerNr = 7; s = GETRECORDLINK(r); RECORDNEW(r);"
                " m.SerNr = 99;"
                " IF UNPACKRECORDLINK(s, r) = 1 AND r.SerNr = 7 AND UNPACKRECORDLINK(s, m) = 1 AND m.SerNr = 99"
                " AND UNPACKRECORDLINK(s, tb) = -1 AND UNPACKRECORDLINK(\"junk\", r) = 0" OK},
    {0x85, 8, "IF TaskExists(\"never\") = false" OK},
    {0x85, 27, "IF TESTRELEASEALLOWED = false" OK},
    {0x85, 33, "SETPRESENCESUCCESSFUL(true); b = PRESENCEWASSUCCESSFUL; SETPRESENCESUCCESSFUL(false);"
               " IF b AND PRESENCEWASSUCCESSFUL = false" OK},
    {0x85, 32, "IF PRESENCEWASSUCCESSFUL = false" OK},
    {0x85, 72, "s = PROGRAMNAME;" " LogText(0, \"row passed\");"},
    {0x85, 74, "SETDOCUMENTFILENAME(\"doc.pdf\");" " LogText(0, \"row passed\");"},
    {0x85, 76, "IF len(ResourceFolder) > 0" OK},
    {0x85, 78, "IF IsQuilo = IsQuilo" OK},
    {0x85, 86, "Debugger;" " LogText(0, \"row passed\");"},
    {0x85, 121, "IF left(DEVICEUNIQUEID, 8) = \"ETHMAC: \" AND len(DEVICEUNIQUEID) = 20" OK},
    {0x85, 130, "UNINSTALL(0);" " LogText(0, \"row passed\");"},
    {0x85, 158, "IF GETFIRSTCOMPANY >= -2" OK},
    {0x85, 176, "IF CompanyProgramMode = 0" OK},
    {0x85, 212, "IF right(CURRENTPATH, 1) = \"/\"" OK},
    {0x85, 229, "IF len(DEVICEOPERATINGSYSTEM) > 0" OK},
    {0x85, 230, "SETPROGRAMVERSION(\"8.5.2\"); IF PROGRAMVERSION = \"8.5.2\"" OK},
    {0x85, 231, "SETPROGRAMVERSION(\"\"); IF PROGRAMVERSION = \"\"" OK},
    {0x85, 254, "IF BUILDPRODUCTCODE = BUILDPRODUCTCODE" OK},
    {0x85, 62, "IF REGISTERISSHARED(\"ORVc\") = false AND REGISTERISSHARED(\"NoSuchVc\") = false" OK},
    {0x85, 194, "IF ISSYNCING = false" OK},
    {0x85, 173, "OVERRIDELOGIN; IF ISDOINGMANAGEROVERRIDE = false AND ORIGINALLOGIN = \"\"" OK},
    {0x85, 174, "OVERRIDELOGOUT; IF ISDOINGMANAGEROVERRIDE = false" OK},
    {0x85, 189, "IF ISDOINGMANAGEROVERRIDE = false" OK},
    {0x85, 214, "IF ORIGINALLOGIN = \"\"" OK},
    {0x85, 13, "SETAUTOUPDATEMODE;" " LogText(0, \"row passed\");"},
    {0x85, 14, "SETAUTOUPDATEMODENONEW;" " LogText(0, \"row passed\");"},
    {0x85, 90, "SETDONTRESEND(true); b = GETDONTRESEND; SETDONTRESEND(false); IF b AND GETDONTRESEND = false" OK},
    {0x85, 91, "SETDONTRESEND(false); IF GETDONTRESEND = false" OK},
    {0x85, 9, "s = CURRENTLANGUAGE;" " LogText(0, \"row passed\");"},
    {0x85, 138, "r.SerNr = 60; IF RECORDINSERT(r, false) AND RECORDCHECKLASTERRORNO = -1" OK},
};

const RecRow kFamily86[] = {
    // Records without an HTML body: nothing found, nothing inserted.
    {0x86, 136, "r.SerNr = 5; IF READFIRSTMAIN(r, 1, true) AND StringInHtml(\"Order\", r) = false" OK},
    {0x86, 135, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); AddHtmlRecordToHtmlRecord(r, r, true); IF b" OK},
    {0x86, 37, "IF ReadLogicalKey(r, \"Qty\", 1) AND r.Qty = 37" OK},
    {0x86, 126, "IF CompanyDefaultProgramMode = 0" OK},
    {0x86, 131, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); RecordDuplicate(r2, r); RecordDuplicate(m, r);"
                " IF b AND r2.CustCode = \"C005\"" OK},
    {0x86, 138, "r.SerNr = 5; IF READFIRSTMAIN(r, 1, true) AND RECORDCORUPTED(r) = false" OK},
    {0x86, 170, "IF CompareRows(r, w, w2) BEGIN w.ArtCode = \"A\"; IF CompareRows(r, w, w2) = false" OK " END;"},
    {0x86, 196, "IF DatabaseIsOpen" OK},
    {0x86, 227, "IF len(DatabaseFileName) > 0" OK},
    {0x86, 241, "IF SetCompanyProgramMode(0) = 0 AND CompanyDefaultProgramMode = 0" OK},
    {0x86, 242, "ResetCompanyProgramMode(0); IF CompanyDefaultProgramMode = 0" OK},
    {0x86, 8, "IF RUNNINGBUILD = 1027" OK},
    {0x86, 230, "IF kProtocolVersion = 8532" OK},
    {0x86, 188, "IF ProgramPlatform = 1" OK},
    {0x86, 89, "IF SeqNrIs64Bits" OK},
    {0x86, 211, "IF GetFixString = \"1,2\"" OK},
    {0x86, 42, "IF ThisIsMainThread = ThisIsMainThread" OK},
    {0x86, 71, "IF IsLoggedIn = IsLoggedIn" OK},
    {0x86, 26, "IF len(ProgramFolder) > 0" OK},
    {0x86, 252, "n = SetBackupVerbosity(2); IF SetBackupVerbosity(n) = 2" OK},
    {0x86, 253, "ResetBackupVerbosity(1); IF SetBackupVerbosity(0) = 1" OK},
    {0x86, 106, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); r2.SerNr = 6; b = b AND READFIRSTMAIN(r2, 1, true); CreateRecordLink(r, 1, r2, 1); RECORDNEW(r2); IF ReadAnyRecordLink(r, 1, lk) AND len(lk.ToRecidStr) = len(GETRECORDLINK(r2))"
                " AND ReadAnyRecordLink(r, 2, lk) = false" OK},
    {0x86, 40, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); RecordCopy(r2, r);"
               " IF b AND ComparePosts(r, r2) AND ComparePosts(tb, tb2) BEGIN r2.Qty = 1;"
               " IF ComparePosts(r, r2) = false AND ComparePosts(r, m) = false AND ComparePosts(r, tb) = false" OK " END;"},
    {0x86, 2, "IF len(LocalHostName) > 0" OK},
    {0x86, 18, "IF ISVANTORELPRODUCT = ISVANTORELPRODUCT" OK},
    {0x86, 80, "SetUserExpired(true); b = UserExpired; SetUserExpired(false); IF b AND UserExpired = false" OK},
    {0x86, 75, "IF UserExpired = false" OK},
    {0x86, 161, "SetOpenToDoSUCCESSFUL(true); b = OpenToDoWasSUCCESSFUL; SetOpenToDoSUCCESSFUL(false);"
                " IF b AND OpenToDoWasSUCCESSFUL = false" OK},
    {0x86, 160, "IF OpenToDoWasSUCCESSFUL = false" OK},
    {0x86, 137, "InitProduct;" " LogText(0, \"row passed\");"},
    {0x86, 140, "NEWPERIODICTASK(\"k5\", \"d\", \"RecTaskStep\", \"\", 3600, \"\"); ChangeTaskTiming(\"k5\", 7200);"
                " IF RemoveTask(\"k5\")" OK},
    {0x86, 142, "s = CUREXENAME;" " LogText(0, \"row passed\");"},
    {0x86, 154, "SetDueTaskCnt(0);" " LogText(0, \"row passed\");"},
    {0x86, 155, "SetOverdueTaskCnt(0);" " LogText(0, \"row passed\");"},
    {0x86, 210, "SetFindingServer(true); SetFindingServer(false);" " LogText(0, \"row passed\");"},
    {0x86, 44, "IF BLANKUUID(ServerUUID)" OK},
    {0x86, 67, "IF CurrentModule = \"\"" OK},
    {0x86, 112, "IF ServerHttpPort >= 0" OK},
    {0x86, 203, "IF ServerHttpsPort >= 0" OK},
    {0x86, 132, "IF SERVERTCPPORT >= 0" OK},
    {0x86, 141, "s = PUBLICHOSTNAME;" " LogText(0, \"row passed\");"},
    {0x86, 223, "IF CURRENTUSERACCESSGROUPCODE = \"\"" OK},
    {0x86, 134, "IF SkypeTurboMode = 0" OK},
    {0x86, 129, "r.SerNr = 7; s = GETRECORDLINK(r); s2 = \"x\"; n = GetRecordLinkFields(s, s2);"
                " IF n = 1 AND s2 = \"ORVc\" AND GetRecordLinkFields(\"junk\", s2) = 0 AND s2 = \"\"" OK},
    {0x86, 248, "IF GETBLOCKTAG(\"TBlock\") = \"TBlock\" AND GETBLOCKTAG(\"NoBlock\") = \"\"" OK},
    {0x86, 151, "IF ATTACHFILESIZE(att) = 0 AND ATTACHFILESIZE(r) = 0 AND ATTACHFILESIZE(tb) = 0" OK},
    {0x86, 150, "SETAREAZEROSIZE(ar); LOADATTACHFILEPARTTOAREA(att, 0, 10, ar); IF GETAREALENGTH(ar) = 0" OK},
    {0x86, 88, "SETAREAZEROSIZE(ar); ADDTEXTTOAREA(\"xyz\", ar); ADDTOTEXT(\"a\", nt); ADDAREATOTEXTFIELD(ar, nt); ADDAREATOTEXTFIELD(ar, r);"
               " IF GetTextField(nt) = \"axyz\" AND STRINGFROMTEXT(nt, 0, 9) = \"axyz\"" OK},
    {0x86, 83, "SetProductVATLaw(0); n = ProductVATLaw; IF ProductVATLaw = n" OK},
    {0x86, 84, "SetProductVATLaw(12); n = ProductVATLaw; SetProductVATLaw(0); IF n = 12" OK},
    {0x86, 243, "b = SetWebRequestsWhileImporting(true); IF SetWebRequestsWhileImporting(b)" OK},
};

const RecRow kFamily88[] = {
    {0x88, 3, "RemoveAllRecords(\"ORVc\"); RemoveAllRecords(\"NoSuchVc\"); IF COUNTRECORDS(\"ORVc\") = 0" OK},
    {0x88, 11, "IF StackDepth > 0" OK},
    {0x88, 62, "IF CurrentProcessId > 0" OK},
    {0x88, 84, "IF KeyExists(\"ORVc\", \"Qty\") AND KeyExists(\"ORVc\", \"Nope\") = false AND KeyExists(\"NoVc\", \"Qty\") = false" OK},
    {0x88, 90, "IF RegisterActualCompany(\"NoSuchVc\", 3) = 3 AND RegisterActualCompany(\"ORVc\", 1) = 1" OK},
    {0x88, 91, "IF IsGlobalRegister(\"ORVc\") = false AND IsGlobalRegister(\"TBlock\") = false" OK},
    {0x88, 95, "IF IsGlobalBlock(\"TBlock\") = false AND IsGlobalBlock(\"NoBlock\") = false" OK},
    {0x88, 104, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); RecordCopy(r2, r);"
                " IF b AND ComparePostsAndLog(r, r2, \"\") BEGIN r2.Qty = 1; IF ComparePostsAndLog(r, r2, \"\") = false"
                " AND ComparePostsAndLog(r, m, \"\") = false" OK " END;"},
    {0x88, 122, "IF SemaphoreTryWait(\"t1\") AND SemaphoreTryWait(\"t1\") = false" OK},
    {0x88, 120, "b = SemaphoreTryWait(\"t2\"); SemaphorePost(\"t2\"); IF b AND SemaphoreTryWait(\"t2\")" OK},
    {0x88, 219, "IF SemaphoreWait(\"t3\") AND SemaphoreTryWait(\"t3\") = false" OK},
    {0x88, 167, "IF LiveSyncMode = false" OK},
    {0x88, 26, "IF SendLevel = 0" OK},
    {0x88, 87, "IF CountRegisters >= 7 AND NumberToFileType(CountRegisters) <> \"\"" OK},
    {0x88, 88, "IF NumberToFileType(1) = \"ORVc\" AND NumberToFileType(CountRegisters + 1) = \"\"" OK},
    {0x88, 93, "IF CountBlocks = 4" OK},
    {0x88, 94, "IF NumberToBlockType(0) = \"TBlock\" AND NumberToBlockType(3) = \"ORSerBlock\" AND NumberToBlockType(4) = \"\"" OK},
    {0x88, 89, "IF RegisterImpExpLevelMatch(\"ORVc\", -1) AND RegisterImpExpLevelMatch(\"NoVc\", 3)"
               " AND RegisterImpExpLevelMatch(\"ORVc\", 77) = false" OK},
    {0x88, 96, "IF BlockImpExpLevelMatch(\"TBlock\", -1) AND BlockImpExpLevelMatch(\"TBlock\", 77) = false" OK},
    {0x88, 192, "IF IsCloningOtherSystem = false" OK},
    {0x88, 197, "IF gNoLookupCache = false" OK},
    {0x88, 198, "IF gTestLookup = false" OK},
    {0x88, 199, "IF gNewLookupModel" OK},
    {0x88, 205, "SetImportTyps(\"abc\"); IF GetImportTyps = \"abc\"" OK},
    {0x88, 204, "SetImportTyps(\"\"); IF GetImportTyps = \"\"" OK},
    {0x88, 65, "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); RecordCopy(r2, r); r2.Qty = 1; m.SerNr = 99;"
               " IF b AND GetRecordDifferences(r, r2, rc) AND MATROWCNT(rc) > 0 AND GetRecordDifferences(r, m, rc) = false"
               " AND GetRecordDifferences(r, r2, m) = false AND m.SerNr = 99" OK},
    {0x88, 8, "IF NumberOfLoggedInCompanies >= 0" OK},
    {0x88, 14, "DropAllRecordsInCompany(1); IF COUNTRECORDS(\"ORVc\") = 0" OK},
    {0x88, 21, "IF AutomatedSalesFlag = false" OK},
    {0x88, 20, "SetAutomatedSalesFlag(true); b = AutomatedSalesFlag; SetAutomatedSalesFlag(false);"
               " IF b AND AutomatedSalesFlag = false" OK},
    {0x88, 41, "IF NumberOfEInvoices = 0" OK},
    {0x88, 105, "IF QuitingApplication = false" OK},
    {0x88, 108, "SetMasterWindow(\"OrderWClass\");" " LogText(0, \"row passed\");"},
    {0x88, 190, "n = MessageWindow; SetMessageWindow(7); i = MessageWindow; SetMessageWindow(n); IF i = 7" OK},
    {0x88, 189, "IF MessageWindow = MessageWindow" OK},
    {0x88, 213, "IF gTestLookupServer = \"\"" OK},
    {0x88, 35, "LineTextPut2(nt, 0, \"first\"); LineTextPut2(nt, 1, \"second\");"
               " IF LineTextGet2(nt, 1) = \"second\" AND LineTextGet2(nt, 0) = \"first\" AND LineTextGet2(nt, 2) = \"\"" OK},
    {0x88, 36, "ADDTOTEXT(\"a\", nt); ADDCRTOTEXT(nt); ADDCRTOTEXT(nt); ADDTOTEXT(\"b\", nt);"
               " IF LineTextCnt2(nt) = 3 AND LineTextGet2(nt, 1) = \"\" AND LineTextCnt2(r) = 0" OK},
    {0x88, 37, "LineTextPut2(nt, 0, \"a\"); LineTextPut2(nt, 1, \"b\"); LineTextPut2(nt, 1, \"c\");"
               " IF GetTextField(nt) = \"a\" & chr(13) & \"c\" & chr(13)" OK},
    {0x88, 81, "SetTextField(nt, \"abc\"); SetTextField(nb, \"memo\"); SetTextField(rb, \"x\");"
               " IF GetTextField(nt) = \"abc\" & chr(13) BEGIN"
               " SetTextField(nt, \"\"); IF GetTextField(nt) = \"\" AND SIZETEXTCNT(nb) = 5" OK " END;"},
    {0x88, 130, "nt.SerNr = 1; SetTextField(nt, \"stored\"); b = RECORDINSERT(nt, false); nt2.SerNr = 1;"
                " IF b AND READFIRSTMAIN(nt2, 1, true) AND GetTextField(nt2) = \"stored\" & chr(13) AND GetTextField(r) = \"\"" OK},
    {0x88, 17, "SETAREAZEROSIZE(ar); SetTextField(nt, \"abc\"); GETAREAFROMTEXTFIELD(nt, ar); n = GETAREALENGTH(ar);"
               " GETAREAFROMTEXTFIELD(r, ar); i = GETAREALENGTH(ar); GETAREAFROMTEXTFIELD(tb, ar);"
               " IF n = 4 AND i = 4 AND GETAREALENGTH(ar) = 0" OK},
};

class RecordBuiltins : public RecTest, public ::testing::WithParamInterface<RecRow> {};

TEST_P(RecordBuiltins, RunsFromQsl) {
  const RecRow& row = GetParam();
  StoreOrders(20);
  LogCapture log;
  ASSERT_EQ(Run(row.body), "") << row.body;
  ExpectRowPassed(log, row.family, row.index, row.body);
}

INSTANTIATE_TEST_SUITE_P(Family83, RecordBuiltins, ::testing::ValuesIn(kFamily83), BuiltinRowName<RecRow>);
INSTANTIATE_TEST_SUITE_P(Family84, RecordBuiltins, ::testing::ValuesIn(kFamily84), BuiltinRowName<RecRow>);
INSTANTIATE_TEST_SUITE_P(Family85, RecordBuiltins, ::testing::ValuesIn(kFamily85), BuiltinRowName<RecRow>);
INSTANTIATE_TEST_SUITE_P(Family86, RecordBuiltins, ::testing::ValuesIn(kFamily86), BuiltinRowName<RecRow>);
INSTANTIATE_TEST_SUITE_P(Family88, RecordBuiltins, ::testing::ValuesIn(kFamily88), BuiltinRowName<RecRow>);

// A script's loop deletes the record it stands on (or the one behind it)
// and then looks a neighbour up by key: the search lands on the loop's
// position; a short loop over another index follows. The loop must go on
// from its own record, not from the search's. Each body logs "row passed"
// when every record still there was read once, in order.
const char* const kLoopEditBodies[] = {
    "n = 0; i = 0; WHILE LOOPMAIN(r, 1, true) BEGIN IF r.SerNr <= i BEGIN s = \"out of order\"; END;"
    " i = r.SerNr; n = n + 1; IF i = 5 BEGIN RECORDDELETE(r); r2.SerNr = 6; b = READFIRSTMAIN(r2, 1, true);"
    " RESETLOOP(r2); r2.CustCode = \"\"; b = LOOPKEY(\"CustCode\", r2, 1, true); b = LOOPKEY(\"CustCode\", r2, 1, true); END; END;"
    " IF n = 20 AND s = \"\"" OK,
    "n = 0; i = 0; WHILE LOOPKEY(\"CustCode\", r, 1, true) BEGIN IF r.SerNr <= i BEGIN s = \"out of order\"; END;"
    " i = r.SerNr; n = n + 1; IF i = 5 BEGIN RECORDDELETE(r); r2.CustCode = \"C006\";"
    " b = READFIRSTKEY(\"CustCode\", r2, 1, true);"
    " RESETLOOP(r2); r2.SerNr = 0; b = LOOPMAIN(r2, 1, true); b = LOOPMAIN(r2, 1, true); END; END; IF n = 20 AND s = \"\"" OK,
    "n = 0; i = 99; SETLOOPPOSITION(r, 21); WHILE LOOPBACKKEY(\"CustCode\", r, 1, true) BEGIN"
    " IF r.SerNr >= i BEGIN s = \"out of order\"; END; i = r.SerNr; n = n + 1;"
    " IF i = 10 BEGIN r2.SerNr = 9; b = READFIRSTMAIN(r2, 1, true); RECORDDELETE(r2); r2.CustCode = \"C011\";"
    " b = READFIRSTKEY(\"CustCode\", r2, 1, true);"
    " RESETLOOP(r2); r2.SerNr = 0; b = LOOPMAIN(r2, 1, true); b = LOOPMAIN(r2, 1, true); END; END; IF n = 19 AND s = \"\"" OK,
};

class LoopEdits : public RecTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoopEdits, GoOnFromTheLoopsOwnRecord) {
  StoreOrders(20);
  LogCapture log;
  ASSERT_EQ(Run(GetParam()), "") << GetParam();
  EXPECT_EQ(log.count("row passed"), 1) << GetParam() << "\n" << log.text();
}

INSTANTIATE_TEST_SUITE_P(SearchInTheBody, LoopEdits, ::testing::ValuesIn(kLoopEditBodies));

// Names from scripts that name nothing: an empty or zero result, one log
// line with the call stack, and the routine goes on to its end.
TEST_F(RecTest, UnknownNamesAreLoggedNotFatal) {
  StoreOrders(3);
  LogCapture log;
  ASSERT_EQ(Run("r.SerNr = 1; b = READFIRSTMAIN(r, 1, true);\n"
                "s = GETFIELDVALUEBYNAME(r, \"NoField\", -1);\n"
                "b = SETFIELDVALUEBYNAME(r, \"NoField\", \"x\", -1);\n"
                "b = SETFIELDVALUEBYNAME(r, \"NoRowField\", \"x\", 0);\n"
                "SortRows(r, \"NoRowField\", false);\n"
                "n = COUNTRECORDS(\"NoSuchVc\");\n"
                "RemoveAllRecords(\"NoSuchVc\");\n"
                "s = GETBLOCKTAG(\"NoBlock\");\n"
                "LogText(0, \"routine ended\");"),
            "");
  EXPECT_EQ(log.count("no field named \"NoField\""), 2) << log.text();
  EXPECT_EQ(log.count("no row field named \"NoRowField\""), 2) << log.text();
  EXPECT_EQ(log.count("no register named \"NoSuchVc\""), 2) << log.text();
  EXPECT_EQ(log.count("no block named \"NoBlock\""), 1) << log.text();
  EXPECT_EQ(log.count("dump of call stack"), 7) << log.text();
  EXPECT_EQ(log.count("routine ended"), 1) << log.text();
}

// Row numbers whose rows handle would pass 32 bits are refused with the
// row number named, and the record keeps its rows; smaller numbers grow it.
TEST_F(RecTest, RowNumbersBeyondTheHandleAreRefused) {
  LogCapture log;
  ASSERT_EQ(Run("w.ArtCode = \"A\"; MATROWPUT(r, 1, w);\n"
                "MATROWPUT(r, 2147483647, w); MATROWINSERT(r, 1073741824, w);\n"
                "b = SETFIELDVALUEBYNAME(r, \"ArtCode\", \"B\", 32767);\n"
                "n = MATROWCNT(r); LogText(0, \"rows \" & n);"),
            "");
  EXPECT_EQ(log.count("MATROWPUT: rownr 2147483647"), 1) << log.text();
  EXPECT_EQ(log.count("MATROWINSERT: rownr 1073741824"), 1) << log.text();
  // 32,768 rows fit: the field was set in the last of them.
  EXPECT_EQ(log.count("rows 32768"), 1) << log.text();
}

// A company that is a client of a server: the engine-level members act on
// nothing here, answer false, 0 or "" and log once each.
TEST_F(RecTest, EngineLevelMembersDoNothingInAClientCompany) {
  StoreOrders(3);
  BecomeClient();
  LogCapture log;
  ASSERT_EQ(Run("DBHOLD; DBFLUSH; SUGGESTDBFLUSH; DBHOLD; DBFLUSH;\n"
                "SETDATABASETOUNSAFEMODE; SETDATABASETOSAFEMODE;\n"
                "IF DATABASEID = \"\" AND STARTDATABASECOPY = 0 AND DatabaseFileName = \"\" BEGIN\n"
                "  LogText(0, \"empty answers\");\n"
                "END;\n"
                "RemoveAllRecords(\"ORVc\"); DropAllRecordsInCompany(2);\n"
                "IF CLIENTMODE AND SINGLEUSERMODE = false BEGIN LogText(0, \"client mode\"); END;"),
            "");
  const std::string text = log.text();
  for (const char* member : {"DBHOLD", "DBFLUSH", "SUGGESTDBFLUSH", "SETDATABASETOUNSAFEMODE", "SETDATABASETOSAFEMODE",
                             "DATABASEID", "STARTDATABASECOPY", "DatabaseFileName", "RemoveAllRecords",
                             "DropAllRecordsInCompany"})
    EXPECT_EQ(log.count(std::string(" ") + member + ": the database of a client company is on its server; nothing done"), 1)
        << member << "\n"
        << text;
  EXPECT_EQ(log.count("Database set to unsafe"), 0) << text;
  EXPECT_EQ(log.count("empty answers"), 1) << text;
  EXPECT_EQ(log.count("client mode"), 1) << text;
  SetThreadCompno(1);
  SetLoopbackServer(-1);
  EXPECT_EQ(ViewCKeySize(orv, nullptr), 3);
}

// The record members of a client company reach the records on its server
// (the loopback serves them): reads, loops and an overwriting insert.
TEST_F(RecTest, RecordMembersOfAClientCompanyWorkOnTheServer) {
  StoreOrders(10);
  BecomeClient();
  LogCapture log;
  ASSERT_EQ(Run("r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); r.CustCode = \"Z99\";\n"
                "IF b AND r.Name = \"Order 5\" AND RECORDINSERT(r, true) BEGIN LogText(0, \"overwritten\"); END;\n"
                "n = 0; WHILE LOOPKEY(\"CustCode\", r2, 2, true) BEGIN n = n + 1; i = r2.SerNr; END;\n"
                "LogText(0, \"looped \" & n & \" last \" & i);"),
            "");
  EXPECT_EQ(log.count("overwritten"), 1) << log.text();
  EXPECT_EQ(log.count("looped 10 last 5"), 1) << log.text();
  SetThreadCompno(1);
  SetLoopbackServer(-1);
  dbfixture::Rec r(orv);
  r.l("SerNr") = 5;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, r.p(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(r.str("CustCode"), "Z99");
}

// RECORDINSERT runs the register's check hook as every insert does: a
// refused check stores nothing and leaves its error for
// RECORDCHECKLASTERRORNO; an accepted record is stored.
TEST_F(RecTest, RecordInsertRunsTheRegistersCheck) {
  static std::atomic<int> checked{0};
  checked = 0;
  RegisterNativeHook("ORVcRecordCheck", [](FileDesc2* reg, void* rec, void*, int, int, int) {
    checked++;
    const int32_t serNr = *reinterpret_cast<int32_t*>(static_cast<char*>(rec) + FieldNameDescC(reg, "SerNr")->fo);
    if (serNr != 77) return 0;
    RecordCheckError(4711, "", -1, "Name");
    return -1;
  });
  SetAllFideToClosed();
  LogCapture log;
  EXPECT_EQ(Run("r.SerNr = 77; r.Name = \"refused\"; b = RECORDINSERT(r, false);\n"
                "LogText(0, \"refused \" & b & \" \" & RECORDCHECKLASTERRORNO);\n"
                "RECORDNEW(r); r.SerNr = 78; r.Name = \"taken\"; b = RECORDINSERT(r, false);\n"
                "LogText(0, \"taken \" & b & \" \" & RECORDCHECKLASTERRORNO & \" \" & COUNTRECORDS(\"ORVc\"));"),
            "");
  RegisterNativeHook("ORVcRecordCheck", nullptr);
  SetAllFideToClosed();
  EXPECT_EQ(log.count("refused 0 4711"), 1) << log.text();
  EXPECT_EQ(log.count("taken 1 -1 1"), 1) << log.text();
  EXPECT_EQ(checked.load(), 2);
}

// SetCompanyProgramMode yields one cell on every path: the mode as it was
// when it changes it, the current mode when it may not change it.
TEST_F(RecTest, SetCompanyProgramModeYieldsOnEveryPath) {
  LogCapture log;
  ggp->importRunning = 1;
  ASSERT_EQ(Run("n = SetCompanyProgramMode(4); LogText(0, \"was \" & n & \" now \" & CompanyDefaultProgramMode);"), "");
  ggp->importRunning = 0;
  ASSERT_EQ(Run("n = SetCompanyProgramMode(4); LogText(0, \"was \" & n & \" then \" & CompanyDefaultProgramMode);"
                "n = SetCompanyProgramMode(0);"),
            "");
  EXPECT_EQ(log.count("was 0 now 0"), 1) << log.text();
  EXPECT_EQ(log.count("was 0 then 4"), 1) << log.text();
  EXPECT_EQ(exec->stackSz, 96);
}

// Index 121 runs the wait of SemaphoreWait without a result; no
// declaration names it, so native code calls it.
TEST_F(RecTest, SemaphoreWaitWithoutResult) {
  Push_cstr("w121", exec);
  EXPECT_EQ(DispatchBuiltin(kFamilyM4Function5, 121, exec, nullptr), 1);
  EXPECT_EQ(exec->stackSz, 96);
  LogCapture log;
  ASSERT_EQ(Run("IF SemaphoreTryWait(\"w121\") = false BEGIN LogText(0, \"taken\"); END;"), "");
  EXPECT_EQ(log.count("taken"), 1);
}

// Members that fill a record of one fixed register (the user record, a
// link) leave a record of any other register as it was: the fixed
// register's image would not fit its layout.
TEST_F(RecTest, FixedRegisterFillsLeaveOtherRegistersAlone) {
  StoreOrders(6);
  {
    dbfixture::Rec user(users);
    user.set("Code", "AB");
    user.set("Name", "Anna");
    ASSERT_TRUE(RecordInsert(users, user.p()));
  }
  SetCurrentUserSign("AB");
  LogCapture log;
  ASSERT_EQ(Run("IF DoGetCurUser(us) AND us.Name = \"Anna\" BEGIN LogText(0, \"user filled\"); END;\n"
                "r.Name = \"keep\"; r.Qty = 77;\n"
                "IF DoGetCurUser(r) = false AND r.Name = \"keep\" AND r.Qty = 77 BEGIN LogText(0, \"order kept\"); END;\n"
                "RECORDNEW(us); GetCurrentUser(us); GetCurrentUser(r);\n"
                "IF us.Code = \"AB\" AND r.Name = \"keep\" BEGIN LogText(0, \"no-result fill kept\"); END;\n"
                "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); r2.SerNr = 6; b = b AND READFIRSTMAIN(r2, 1, true);\n"
                "CreateRecordLink(r, 1, r2, 1);\n"
                "r2.Name = \"keep\"; r2.Qty = 77; m.SerNr = 99;\n"
                "IF b AND ReadAnyRecordLink(r, 1, r2) = false AND r2.Name = \"keep\" AND r2.Qty = 77\n"
                "   AND READRECORDLINK(r, 1, r2, m) AND m.SerNr = 99 AND r2.SerNr = 6 BEGIN\n"
                "  LogText(0, \"links kept\");\n"
                "END;"),
            "");
  SetCurrentUserSign(nullptr);
  for (const char* line : {"user filled", "order kept", "no-result fill kept", "links kept"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
}

// The texts scripts set for other threads are read as whole copies while
// a script keeps replacing them; the document file name keeps at most
// 255 bytes, and a blank program version is traced.
TEST_F(RecTest, ScriptTextsAreReadAsWholeCopies) {
  const std::string a(200, 'a'), b(300, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string v = ScriptTextCopy(kProgramVersion);
      if (!v.empty() && v != a && v != b) torn++;
    }
  });
  LogCapture log;
  const std::string loop = "i = 0; WHILE i < 2000 BEGIN SETPROGRAMVERSION(\"" + a + "\"); s = \"" + std::string(250, 'b') +
                           "\"; SETPROGRAMVERSION(s & \"" + std::string(50, 'b') + "\"); i = i + 1; END;";
  const std::string error = Run(loop);
  stop = true;
  reader.join();
  ASSERT_EQ(error, "");
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(ScriptTextCopy(kProgramVersion), b);
  ASSERT_EQ(Run("SETFAXNUMBER(\"555\"); SETFAXADDRESS(\"Street 1\"); SETFAXCONTACT(\"Anna\"); SETFAXDOCNAME(\"Offer\");\n"
                "SetMasterWindow(\"OrderWClass\"); SetDueTaskCnt(3); SetOverdueTaskCnt(4);\n"
                "s = \"" + std::string(250, 'd') + "\"; SETDOCUMENTFILENAME(s & \"" + std::string(50, 'd') + "\");\n"
                "SETPROGRAMVERSION(\"\"); s = PROGRAMVERSION;"),
            "");
  EXPECT_EQ(ScriptTextCopy(kFaxNumber), "555");
  EXPECT_EQ(ScriptTextCopy(kFaxAddress), "Street 1");
  EXPECT_EQ(ScriptTextCopy(kFaxContact), "Anna");
  EXPECT_EQ(ScriptTextCopy(kFaxDocName), "Offer");
  EXPECT_EQ(ScriptTextCopy(kMasterWindow), "OrderWClass");
  EXPECT_EQ(ScriptTextCopy(kDocumentFileName), std::string(255, 'd'));
  EXPECT_EQ(DueTaskCount(false), 3);
  EXPECT_EQ(DueTaskCount(true), 4);
  EXPECT_EQ(log.count("program version is blank"), 1) << log.text();
}

// A blob goes from a stored record through an area into a matrix row,
// back out of the row into another record's blob field, and is stored
// with that record; an unknown field name empties the area and sets
// nothing.
TEST_F(RecTest, BlobsCopyThroughAnArea) {
  {
    dbfixture::Rec b(blobs);
    b.l("SerNr") = 1;
    SetSlot(b.at("Doc"), M4HandleFromMem("hello", 5));
    ASSERT_TRUE(RecordInsert(blobs, b.p()));
  }
  LogCapture log;
  ASSERT_EQ(Run("bl.SerNr = 1; b = READFIRSTMAIN(bl, 1, true);\n"
                "GetRecordBlob(bl, \"Doc\", ar); SetRowBlob(bl2, blw, \"Pic\", ar); SetRowBlob(bl2, blw, \"Code\", ar);\n"
                "GetRecordBlob(bl2, \"Doc\", ar); GetRowBlob(bl2, blw, \"Pic\", ar); SetRecordBlob(bl2, \"Doc\", ar);\n"
                "GetRecordBlob(bl2, \"Nope\", ar); SetRecordBlob(bl, \"Doc\", ar); SetRecordBlob(bl, \"Nope\", ar);\n"
                "bl2.SerNr = 2; IF b AND RECORDINSERT(bl2, false) BEGIN LogText(0, \"stored\"); END;"),
            "");
  EXPECT_EQ(log.count("stored"), 1) << log.text();
  dbfixture::Rec got(blobs);
  got.l("SerNr") = 2;
  ASSERT_TRUE(m4_ReadFirstLPMain(blobs, got.p(), 0, kIxExact, nullptr, nullptr));
  M4Handle doc = GetSlot(got.at("Doc"));
  ASSERT_EQ(HandleSize(doc), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc), 5), "hello");
}

// CREATEDBTEXTBACKUP writes into "tmp/" under a name of one component; a
// name that leads elsewhere writes nothing.
int g_exports = 0;
bool CountingExport(int file, const TextBackupSpec&) {
  g_exports++;
  ExpTBMark(file);
  return MarkBackupCompleted(file);
}

TEST_F(RecTest, TextBackupNamesStayInTheirFolder) {
  TempFolder work;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  std::filesystem::create_directories("tmp/sub");
  g_exports = 0;
  SetTextBackupExporter(CountingExport);
  LogCapture log;
  const std::string error = Run("CREATEDBTEXTBACKUP(\"../TARNO.QDB\"); CREATEDBTEXTBACKUP(\"sub/x.txt\");\n"
                                "CREATEDBTEXTBACKUP(\"..\"); CREATEDBTEXTBACKUP(\"a\\\\b.txt\");\n"
                                "CREATEDBTEXTBACKUP(\"tb1.txt\");");
  SetTextBackupExporter(nullptr);
  const bool written = std::filesystem::exists("tmp/tb1.txt");
  const bool escaped = std::filesystem::exists("TARNO.QDB") || std::filesystem::exists("tmp/sub/x.txt");
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(error, "");
  EXPECT_EQ(g_exports, 1);
  EXPECT_TRUE(written);
  EXPECT_FALSE(escaped);
  EXPECT_EQ(log.count("CREATEDBTEXTBACKUP: the backup name must be one file name"), 4) << log.text();
}

// Parts of an attached file come from its data part, cut at its end; a
// record of another register leaves the area as it was.
TEST_F(RecTest, AttachedFilesAreReadInParts) {
  TempFolder work;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  record attachment(NameToVc(ggp, "Attach2Vc"));
  hstring name;
  name.copyc("a.txt");
  const bool made = LocalMemToAttach("0123456789", 10, attachment, name);
  const int serial = made ? attachment.get_long("SerNr") : -1;
  LogCapture log;
  const std::string error = Run(
      "att.SerNr = " + std::to_string(serial) + "; b = READFIRSTMAIN(att, 1, true); n = ATTACHFILESIZE(att);\n"
      "LOADATTACHFILEPARTTOAREA(att, 3, 4, ar); s = GETSTRINGFROMAREA(ar, 0, 4);\n"
      "LOADATTACHFILEPARTTOAREA(r, 0, 4, ar); i = GETAREALENGTH(ar);\n"
      "IF b AND n = 10 AND s = \"3456\" AND i = 4 BEGIN LogText(0, \"first part\"); END;\n"
      "LOADATTACHFILEPARTTOAREA(att, 8, 10, ar); s = GETSTRINGFROMAREA(ar, 0, 10);\n"
      "IF s = \"89\" BEGIN LogText(0, \"cut at the end\"); END;\n"
      "LOADATTACHFILEPARTTOAREA(att, 12, 2, ar); IF GETAREALENGTH(ar) = 0 BEGIN LogText(0, \"past the end\"); END;\n"
      "ADDATTACHFILETOAREA(att, ar, false); ADDATTACHFILETOAREA(r, ar, false); s = GETSTRINGFROMAREA(ar, 0, 20);\n"
      "IF s = \"0123456789\" BEGIN LogText(0, \"whole file\"); END;\n"
      "SETAREAZEROSIZE(ar); ADDATTACHFILETOAREA(att, ar, true); s = GETSTRINGFROMAREA(ar, 0, 20);\n"
      "IF s = \"MDEyMzQ1Njc4OQ==\" & chr(10) BEGIN LogText(0, \"as base64\"); END;\n"
      "SETAREAZEROSIZE(ar); ADDATTACHFILETOAREA2(att, ar, true, false); s = GETSTRINGFROMAREA(ar, 0, 20);\n"
      "IF s = \"MDEyMzQ1Njc4OQ==\" BEGIN LogText(0, \"without line breaks\"); END;");
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(made);
  ASSERT_EQ(error, "");
  for (const char* line : {"first part", "cut at the end", "past the end", "whole file", "as base64", "without line breaks"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
}

// Crash ends the process abnormally.
TEST_F(RecTest, CrashEndsTheProcess) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DispatchBuiltin(kFamilyM4Function4, 58, exec, nullptr),
              [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }, "");
  GTEST_FLAG_SET(death_test_style, style);
}

// The access members answer from the session's access record: what its
// groups refuse is refused and the rest allowed; the module test and the
// group code follow the session; a manager override keeps the session's
// sign until it ends, and its end leaves no current module.
TEST_F(RecTest, AccessAndOverridesFollowTheSession) {
  InitSlotTable();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(SetSlotUsage(slot, kSlotNormal));
  SetSlotSign(slot, "MGR");
  auto access = std::make_shared<SlotAccessRec>();
  access->code = "SALES";
  access->rows = {{1, "modTC", 5}, {2, "INVc", 5}, {4, "SecretRn", 5}, {5, "InvForm", 5}};
  SetSlotAccess(slot, access);
  const m4_slot_id before = GetThreadSlotno();
  SetThreadSlotno(slot);
  // The registrations carry the session's levels once the user interface
  // is reloaded.
  ClearRegTables(nullptr);
  RegModule("Administration", "", 1, "modTC", 0, "");
  RegModule("Sales", "", 2, "modSales", 0, "");
  RegRegisterWS("Orders", "Order", "", "ORVc", "modSales");
  RegRegisterWS("Invoices", "Invoice", "", "INVc", "modSales");
  grecordsp->currentModule.copyc("modSales");
  DoReloadUserInterface(true);
  const int32_t programType = ggp->programType;
  ggp->programType = 1;
  LogCapture log;
  const std::string error =
      Run("IF UserModuleAccess(\"modTC\") = 0 AND UserModuleAccess(\"modSales\") = 1 BEGIN LogText(0, \"modules ok\"); END;\n"
          "IF UserRegisterAccess(\"INVc\") = 0 AND UserRegisterAccess(\"ORVc\") = 1 BEGIN LogText(0, \"registers ok\"); END;\n"
          "IF UserRegisterAccessTest(\"INVc\", 1) = false AND UserRegisterAccessTest(\"ORVc\", 1)\n"
          "   AND UserRegisterAccessTest(\"ORVc\", 3) AND UserRegisterAccessTest(\"ORVc\", 5) = false\n"
          "   AND UserRegisterAccessTest(\"NoSuchVc\", 1) = false BEGIN LogText(0, \"register uses ok\"); END;\n"
          "crit.repname = \"SecretRn\"; b = UserReportAccess(crit); crit.repname = \"InvForm\";\n"
          "IF b = false AND UserReportAccess(crit) = false BEGIN crit.repname = \"\"; crit.critname = \"SalesRn\";\n"
          "  IF UserReportAccess(crit) BEGIN LogText(0, \"reports ok\"); END;\n"
          "END;\n"
          "IF CURRENTUSERACCESSGROUPCODE = \"SALES\" AND CURRENTUSERISADMIN = false BEGIN LogText(0, \"group ok\"); END;\n"
          "IF TESTMODULE(\"modSales\") AND TESTMODULE(\"modTC\") = false AND CurrentModule = \"modSales\" BEGIN\n"
          "  LogText(0, \"current module ok\");\n"
          "END;\n"
          "OVERRIDELOGIN;\n"
          "IF ISDOINGMANAGEROVERRIDE AND ORIGINALLOGIN = \"MGR\" BEGIN LogText(0, \"override on\"); END;\n"
          "OVERRIDELOGOUT;\n"
          "IF ISDOINGMANAGEROVERRIDE = false AND ORIGINALLOGIN = \"\" AND CurrentModule = \"\" BEGIN\n"
          "  LogText(0, \"override off\");\n"
          "END;");
  ggp->programType = 9;
  const std::string error2 = Run("IF CURRENTUSERISADMIN BEGIN LogText(0, \"admin by type\"); END;");
  ggp->programType = programType;
  grecordsp->currentModule.copyc("");
  SetThreadSlotno(before);
  (void)SetSlotUsage(slot, kSlotFree);
  ClearRegTables(nullptr);
  ASSERT_EQ(error, "");
  ASSERT_EQ(error2, "");
  for (const char* line : {"modules ok", "registers ok", "register uses ok", "reports ok", "group ok", "current module ok", "override on",
                           "override off", "admin by type"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
}

// The ports and the identity follow their settings: the command line's
// ports first, then the company's; a client company answers the web port
// its server announced.
TEST_F(RecTest, PortsAndIdentityFollowTheirSettings) {
  LogCapture log;
  const ServerPortSettings saved = GetServerPortSettings();
  const int32_t httpsPort = ggp->cmd.httpsPort, serverPort = ggp->cmd.serverPort;
  ggp->cmd.httpsPort = 4443;
  ggp->cmd.serverPort = 1200;
  const std::string e1 = Run("IF ServerHttpsPort = 4443 AND SERVERTCPPORT = 1200 BEGIN LogText(0, \"command line ports\"); END;");
  ggp->cmd.httpsPort = -1;
  ggp->cmd.serverPort = 0;
  ServerPortSettings ports = saved;
  ports.mainPort = 1300;
  ports.httpsPort = 4444;
  SetServerPortSettings(ports);
  const std::string e2 = Run("IF ServerHttpsPort = 4444 AND SERVERTCPPORT = 1300 BEGIN LogText(0, \"company ports\"); END;");
  SetServerPortSettings(saved);
  ggp->cmd.httpsPort = httpsPort;
  ggp->cmd.serverPort = serverPort;
  m4_uuid_t id{};
  id.bytes[0] = 7;
  SetServerUUIDForTest(&id);
  const std::string e3 = Run("IF BLANKUUID(ServerUUID) = false BEGIN LogText(0, \"identity\"); END;\n"
                             "r.SerNr = 5; ImportLogText(r, true); ImportLogText(r, false);");
  SetServerUUIDForTest(nullptr);
  BecomeClient();
  const int32_t webPort = ServerWebPort();
  SetServerWebPort(8123);
  const std::string e4 = Run("IF ServerHttpPort = 8123 BEGIN LogText(0, \"server web port\"); END;");
  SetServerWebPort(webPort);
  SetThreadCompno(1);
  SetLoopbackServer(-1);
  for (const std::string& e : {e1, e2, e3, e4}) ASSERT_EQ(e, "");
  for (const char* line : {"command line ports", "company ports", "identity", "server web port"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  // The log line names the record readably, so the outcome follows it.
  EXPECT_EQ(log.count(":ORVc:5  ok"), 1) << log.text();
  EXPECT_EQ(log.count(":ORVc:5  failed"), 1) << log.text();
}

// A register's check reports its error through RECORDCHECKERROR: the
// update is refused and the message is the last check error; a record
// that passes is stored and clears it.
TEST_F(RecTest, RecordCheckErrorsRefuseTheWrite) {
  ASSERT_EQ(Run("",
                "GLOBAL FUNCTION LONGINT ORVcRecordCheck(RECORD ORVc c, RECORD ORVc c2, LONGINT st, LONGINT ck) BEGIN\n"
                "  ORVcRecordCheck = 0;\n"
                "  IF c.Qty < 0 BEGIN RECORDCHECKERROR(1058, \"negative\", -1, \"Qty\"); ORVcRecordCheck = -1; END;\n"
                "  IF c.Qty = 7 BEGIN RECORDCHECKERROR(1059, \"row\", 1, \"Quant\"); RECORDCHECKERROR(1060, \"\", 0, \"Quant\");\n"
                "    ORVcRecordCheck = -1; END;\n"
                "END;\n"),
            "");
  SetAllFideToClosed();
  StoreOrders(6);
  LogCapture log;
  ASSERT_EQ(Run("r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); RecordCopy(r2, r); r2.Qty = -1;\n"
                "n = RecordUpdate(r, r2, true); i = RECORDCHECKLASTERRORNO;\n"
                "IF b AND n <> 0 AND i = 1058 BEGIN LogText(0, \"check refused it\"); END;\n"
                "r2.Qty = 1;\n"
                "IF RecordUpdate(r, r2, true) = 0 AND RECORDCHECKLASTERRORNO = -1 BEGIN LogText(0, \"check passed it\"); END;\n"
                "n = RECORDCHECKLASTERRORROWNO; RecordCopy(r, r2); r2.Qty = 7; i = RecordUpdate(r, r2, true);\n"
                "IF n = -1 AND i <> 0 AND RECORDCHECKLASTERRORNO = 1059 AND RECORDCHECKLASTERRORROWNO = 1\n"
                "BEGIN LogText(0, \"row of the first error\"); END;"),
            "");
  SetAllFideToClosed();
  EXPECT_EQ(log.count("check refused it"), 1) << log.text();
  EXPECT_EQ(log.count("check passed it"), 1) << log.text();
  EXPECT_EQ(log.count("row of the first error"), 1) << log.text();
  EXPECT_EQ(log.count("RecordCheckError, vc: ORVc message 1058 field Qty"), 1) << log.text();
}

// The session's user's customer code.
TEST_F(RecTest, CurrentCustomerIsTheSessions) {
  InitSlotTable();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  AppSlotArrForSlotId(slot)->custCode = "C042";
  const m4_slot_id before = GetThreadSlotno();
  SetThreadSlotno(slot);
  LogCapture log;
  const std::string error = Run("IF CURRENTCUST = \"C042\" BEGIN LogText(0, \"customer ok\"); END;");
  SetThreadSlotno(before);
  (void)SetSlotUsage(slot, kSlotFree);
  ASSERT_EQ(error, "");
  EXPECT_EQ(log.count("customer ok"), 1) << log.text();
}

// The switches scripts set reach the layers that read them.
TEST_F(RecTest, ScriptSwitchesReachTheirReaders) {
  (void)TakeAutoUpdateRequest(kAutoUpdateNormal);
  (void)TakeAutoUpdateRequest(kAutoUpdateNoNew);
  ASSERT_EQ(Run("SETNEXTALARMTASKFLAG(true); SETDONTRESEND(true); SETAUTOUPDATEMODENONEW;\n"
                "b = SetWebRequestsWhileImporting(true);"),
            "");
  EXPECT_TRUE(NextAlarmTaskFlag());
  EXPECT_TRUE(DontResend());
  EXPECT_TRUE(WebRequestsWhileImporting());
  EXPECT_FALSE(TakeAutoUpdateRequest(kAutoUpdateNormal));
  EXPECT_TRUE(TakeAutoUpdateRequest(kAutoUpdateNoNew));
  EXPECT_FALSE(TakeAutoUpdateRequest(kAutoUpdateNoNew));
  SetNextAlarmTaskFlag(false);
  SetDontResend(false);
  (void)SetWebRequestsWhileImporting(false);
  // The language code of the thread's language state.
  m4LangState own{};
  m4LangState* state = CurrentLangState();
  if (!state) SetCurrentLangState(&own);
  m4LangState saved = *CurrentLangState();
  std::snprintf(CurrentLangState()->langCode, sizeof saved.langCode, "%s", "SWE");
  LogCapture log;
  const std::string error = Run("IF CURRENTLANGUAGE = \"SWE\" BEGIN LogText(0, \"language ok\"); END;");
  *CurrentLangState() = saved;
  if (!state) SetCurrentLangState(nullptr);
  ASSERT_EQ(error, "");
  EXPECT_EQ(log.count("language ok"), 1) << log.text();
}

// An idle task may name a routine of the loaded objects: it is accepted
// and runs with the task's argument when due.
TEST_F(RecTest, IdleTasksRunLoadedRoutines) {
  LogCapture log;
  ASSERT_EQ(Run("NEWTIMEDTASK(\"q1\", \"d\", \"RecIdleStep\", \"xyz\", dt, tm, \"\", \"\");\n"
                "IF TaskExists(\"q1\") BEGIN LogText(0, \"task listed\"); END;",
                "GLOBAL PROCEDURE RecIdleStep(STRING arg) BEGIN LogText(0, \"idle step ran with \" & arg); END;\n"),
            "");
  TreatIdleTaskQueue();
  (void)RemoveTask("q1");
  EXPECT_EQ(log.count("task listed"), 1) << log.text();
  EXPECT_EQ(log.count("nonexisting QSL function"), 0) << log.text();
  EXPECT_EQ(log.count("idle step ran with xyz"), 1) << log.text();
}

// Lines of long texts: word wrapping cuts at the last blank and drops it,
// a text without blanks is cut at the width, line feeds are ignored, two
// carriage returns make an empty line, and a closing carriage return adds
// no line.
// A user's access written into an access record, the level one group's
// own rows give, the record filter and the logged-in test.
TEST_F(RecTest, AccessRecordsForUsersAndGroups) {
  LogCapture log;
  const std::string e1 = Run(
      "RECORD AccessVc ac, grp; ROW AccessVc gw; INTEGER lv;\n"
      "grp.Code = \"SALES\"; grp.DefaultLevel = 1;\n"
      "gw.AccType = 1; gw.AccName = \"modTC\"; gw.AccLevel = 5; MATROWPUT(grp, 0, gw);\n"
      "gw.AccType = 2; gw.AccName = \"INVc\"; gw.AccLevel = 3; MATROWPUT(grp, 1, gw);\n"
      "b = RECORDINSERT(grp, false);\n"
      "us.Code = \"ANN\"; us.AccessGroup = \"SALES\"; b = RECORDINSERT(us, false);\n"
      "us.Code = \"OLD\"; us.Closed = 1; b = RECORDINSERT(us, false);\n"
      "us.Code = \"BOB\"; us.AccessGroup = \"\"; us.Closed = 0; us.StartLevel = 1; b = RECORDINSERT(us, false);\n"
      "lv = 0;\n"
      "IF AccessForUser(\"ANN\", ac, lv) AND ac.Code = \"SALES\" AND MATROWCNT(ac) = 2 AND lv = 1 BEGIN\n"
      "  MATROWGET(ac, 1, gw);\n"
      "  IF gw.AccName = \"INVc\" AND gw.AccLevel = 3 BEGIN LogText(0, \"access filled\"); END;\n"
      "END;\n"
      "IF AccessForUser(\"BOB\", ac, lv) AND ac.Code = \"\" AND MATROWCNT(ac) = 0 AND lv = 5 BEGIN\n"
      "  LogText(0, \"no groups\");\n"
      "END;\n"
      "lv = 9;\n"
      "IF AccessForUser(\"OLD\", ac, lv) = false AND AccessForUser(\"NOONE\", ac, lv) = false\n"
      "   AND AccessForUser(\"ANN\", r, lv) = false AND lv = 9 BEGIN LogText(0, \"refused\"); END;\n"
      "grp.Code = \"SALES\";\n"
      "IF READFIRSTMAIN(grp, 1, true) AND GetAccessForAccessGroup(grp, 2, \"INVc\", \"\", 1) = 3\n"
      "   AND GetAccessForAccessGroup(grp, 2, \"ORVc\", \"\", 1) = 1 AND GetAccessForAccessGroup(grp, 1, \"\", \"modTC\", 1) = 5\n"
      "   AND GetAccessForAccessGroup(r, 2, \"INVc\", \"\", 4) = 4 BEGIN LogText(0, \"group levels\"); END;\n"
      "IF UserCanViewRecord(r) AND UserCanViewRecord(tb) = false BEGIN LogText(0, \"view filter\"); END;\n"
      "IF USERACTIVE = false BEGIN LogText(0, \"nobody logged in\"); END;");
  SetCurrentUserSign("ANN");
  const std::string e2 = Run("IF USERACTIVE BEGIN LogText(0, \"user logged in\"); END;");
  SetCurrentUserSign(nullptr);
  ASSERT_EQ(e1, "");
  ASSERT_EQ(e2, "");
  for (const char* line : {"access filled", "no groups", "refused", "group levels", "view filter", "nobody logged in",
                           "user logged in"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// The balance matrix: a posting carries the running total forward, a
// later month widens it at the end and an earlier one at the front.
TEST(Balances, MatrixCarriesAndWidens) {
  auto val = [](int n) {
    m4val v{};
    SetM4IntVal(&v, n);
    return v;
  };
  auto cell = [](handle_dummy_struct* h, int i) {
    return reinterpret_cast<const m4val*>(reinterpret_cast<const char*>(h) + kStatMatHead + i * kStatMatCell);
  };
  auto cells = [](handle_dummy_struct* h) { return (m4blocksize(h) - kStatMatHead) / kStatMatCell; };
  handle_dummy_struct* h = nullptr;
  ASSERT_TRUE(AddBalance(&h, 6, 1, 10, val(100)));
  ASSERT_EQ(cells(h), 2);
  EXPECT_TRUE(M4ValBlankTest(cell(h, 0)));
  EXPECT_EQ(ValToLong(cell(h, 1)), 100);
  ASSERT_TRUE(AddBalance(&h, 6, 1, 12, val(50)));
  ASSERT_EQ(cells(h), 14);
  EXPECT_EQ(ValToLong(cell(h, 7)), 100);
  EXPECT_EQ(ValToLong(cell(h, 13)), 150);
  ASSERT_TRUE(AddBalance(&h, 6, 1, 11, val(20)));
  EXPECT_EQ(ValToLong(cell(h, 7)), 120);
  EXPECT_EQ(ValToLong(cell(h, 13)), 170);
  struct Case {
    int16_t from, to;
    int turnover;
  };
  for (const Case& c : {Case{11, 12, 70}, Case{13, 20, 0}, Case{9, 9, 0}, Case{10, 20, 170}, Case{13, 11, -50}}) {
    const m4val t = GetTurnover(h, 6, 1, c.from, c.to);
    EXPECT_EQ(ValToLong(&t), c.turnover) << c.from << ".." << c.to;
  }
  for (const auto& [month, total] : std::vector<std::pair<int16_t, int>>{{9, 0}, {11, 120}, {12, 170}, {30, 170}}) {
    const m4val b = BalanceAt(h, 6, 1, month);
    EXPECT_EQ(ValToLong(&b), total) << month;
  }
  // An earlier month moves the cells up: slot 1 was running, so its new
  // cell is zero; the others are blank until posted.
  ASSERT_TRUE(AddBalance(&h, 6, 0, 9, val(5)));
  ASSERT_EQ(cells(h), 20);
  EXPECT_EQ(ValToLong(cell(h, 0)), 5);
  EXPECT_TRUE(M4ValZeroTest(cell(h, 1)) && !M4ValBlankTest(cell(h, 1)));
  for (int i : {2, 3, 4, 5, 6}) EXPECT_TRUE(M4ValBlankTest(cell(h, i))) << i;
  EXPECT_EQ(ValToLong(cell(h, 19)), 170);
  // A month the 16-bit cell index cannot reach is refused.
  EXPECT_FALSE(AddBalance(&h, 6, 0, 9 + 6000, val(1)));
  EXPECT_EQ(cells(h), 20);
  m4free(h);
}

// Postings through ADDBALANCE reach the records their routes name and
// read back through GETBALANCE and GETTURNOVER.
TEST_F(RecTest, BalancesPostAndReadBack) {
  const std::string mkDate =
      "FUNCTION DATE MkDate(LONGINT y, LONGINT m, LONGINT d) BEGIN AREA a;\n"
      "  ZMSADDINT(a, d); ZMSADDINT(a, m); ZMSADDINT(a, y); MkDate = ZMSGETDATE(a, 0); END;\n";
  LogCapture log;
  const std::string error = Run(
      "RECORD CUVc cu; RECORD CSVc cs; RECORD VSVc vs; RECORD ObjBalVc ob; DATE nodate;\n"
      "cu.Code = \"C1\";\n"
      "ADDBALANCE(cu, MkDate(2026, 3, 15), \"salesinclvat\", 100, \"vebalance\", 40, \"\", 9, \"nosuch\", 5,"
      " \"salesinclvat\", 0, \"SALESINCLVAT\", 20);\n"
      "ADDBALANCE(cu, MkDate(2026, 1, 10), \"salesinclvat\", 7, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
      "ADDBALANCE(cu, MkDate(2026, 5, 1), \"salesinclvat\", 3, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
      "IF GETBALANCE(cu, \"salesinclvat\", MkDate(2025, 12, 31)) = 0 AND GETBALANCE(cu, \"salesinclvat\", MkDate(2026, 2, 1)) = 7\n"
      "   AND GETBALANCE(cu, \"salesinclvat\", MkDate(2026, 4, 1)) = 127 AND GETBALANCE(cu, \"salesinclvat\", MkDate(2027, 1, 1)) = 130\n"
      "   AND GETTURNOVER(cu, \"salesinclvat\", MkDate(2026, 2, 1), MkDate(2026, 4, 30)) = 120\n"
      "   AND GETBALANCE(cu, \"vebalance\", MkDate(2026, 3, 1)) = 40 AND GETBALANCE(cu, \"salesexclvat\", MkDate(2026, 3, 1)) = 0\n"
      "BEGIN LogText(0, \"customer totals\"); END;\n"
      "cs.CustCode = \"C1\"; cs.BranchID = \";;;\"; cs.Class = \";;;\";\n"
      "IF READFIRSTMAIN(cs, 3, true) AND GETBALANCE(cs, \"salesinclvat\", MkDate(2026, 3, 1)) = 127 BEGIN\n"
      "  LogText(0, \"total record\");\n"
      "END;\n"
      "cu.Code = \"C2\"; cu.CurncyCode = \"EUR\";\n"
      "ADDBALANCE(cu, MkDate(2026, 3, 1), \"vebalance\", 9, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
      "vs.VECode = \"C2\"; vs.CurncyCode = \"EUR\"; n = 0; IF GETBALANCE(vs, \"vebalance\", MkDate(2026, 3, 1)) = 9 BEGIN n = 1; END;\n"
      "vs.CurncyCode = \"\"; IF n = 1 AND GETBALANCE(vs, \"vebalance\", MkDate(2026, 3, 1)) = 0 BEGIN\n"
      "  LogText(0, \"currency record only\");\n"
      "END;\n"
      "cs.CustCode = \"C3\"; cs.BranchID = \"B1\"; cs.Class = \"K\";\n"
      "ADDBALANCE(cs, MkDate(2026, 3, 1), \"balance\", 5, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
      "n = 0; cs.CustCode = \"C3\"; cs.BranchID = \"\"; cs.Class = \"\";\n"
      "WHILE LOOPMAIN(cs, 1, true) BEGIN IF cs.CustCode = \"C3\" BEGIN n = n + 1; END; END;\n"
      "cs.CustCode = \"C3\"; cs.BranchID = \"B1\"; cs.Class = \"\";\n"
      "IF n = 4 AND GETBALANCE(cs, \"balance\", MkDate(2026, 6, 1)) = 5 BEGIN LogText(0, \"branch and class\"); END;\n"
      "ob.AccNumber = \"1910\"; ob.Object = \"P1\";\n"
      "ADDBALANCE(ob, MkDate(2026, 3, 1), \"transdebit\", 11, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
      "ADDBALANCE(ob, nodate, \"transdebit\", 100, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
      "ADDBALANCE(ob, MkDate(1975, 2, 1), \"simdebit\", 4, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
      "IF GETBALANCE(ob, \"transdebit\", MkDate(2026, 3, 1)) = 11 AND GETBALANCE(ob, \"simdebit\", MkDate(1980, 2, 1)) = 4\n"
      "   AND GETBALANCE(ob, \"simdebit\", MkDate(1980, 1, 1)) = 0 AND GETTURNOVER(ob, \"transdebit\", nodate, MkDate(2026, 12, 1)) = 11\n"
      "   AND GETBALANCE(r, \"transdebit\", MkDate(2026, 3, 1)) = 0\n"
      "BEGIN LogText(0, \"object balance\"); END;",
      mkDate);
  ASSERT_EQ(error, "");
  for (const char* line : {"customer totals", "total record", "currency record only", "branch and class", "object balance"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// NEXTSERNR: one past the highest number stored in the row its date,
// requested number or series comment selects; the whole range without a
// number series.
TEST_F(RecTest, SerialNumbersFollowTheSeries) {
  StoreOrders(20);
  const std::string mkDate =
      "FUNCTION DATE MkDate(LONGINT y, LONGINT m, LONGINT d) BEGIN AREA a;\n"
      "  ZMSADDINT(a, d); ZMSADDINT(a, m); ZMSADDINT(a, y); MkDate = ZMSGETDATE(a, 0); END;\n";
  std::strcpy(orv->serialNoBlock, "ORSerBlock");
  LogCapture log;
  const std::string error = Run(
      "RECORD ORSerBlock sb; ROW ORSerBlock sw;\n"
      "IF NEXTSERNR(\"ORVc\", MkDate(2026, 6, 1), 0, true, \"\") = \"21\" AND NEXTSERNR(\"NoVc\", dt, 0, true, \"\") = \"-1\""
      " BEGIN LogText(0, \"without series\"); END;\n"
      "sw.TSerStart = 1; sw.TSerEnd = 10; sw.TSerCom = \"A\"; MATROWPUT(sb, 0, sw);\n"
      "sw.TSerStart = 15; sw.TSerEnd = 30; sw.TSerCom = \"B\"; MATROWPUT(sb, 1, sw);\n"
      "sw.TSerStart = 100; sw.TSerEnd = 199; sw.TSerCom = \"C\"; sw.StartDate = MkDate(2027, 1, 1); MATROWPUT(sb, 2, sw);\n"
      "sw.TSerStart = 200; sw.TSerEnd = 299; sw.TSerCom = \"D\"; sw.StartDate = dt; MATROWPUT(sb, 3, sw);\n"
      "BLOCKSTORE(sb);\n"
      "IF NEXTSERNR(\"ORVc\", MkDate(2026, 6, 1), 0, true, \"\") = \"21\" AND NEXTSERNR(\"ORVc\", MkDate(2026, 6, 1), 0, true, \"D\") = \"200\"\n"
      "   AND NEXTSERNR(\"ORVc\", MkDate(2026, 6, 1), 150, true, \"\") = \"-1\" AND NEXTSERNR(\"ORVc\", MkDate(2027, 2, 1), 150, true, \"\") = \"100\"\n"
      "   AND NEXTSERNR(\"ORVc\", MkDate(2026, 6, 1), 5, true, \"\") = \"-1\" AND NEXTSERNR(\"ORVc\", MkDate(2026, 6, 1), 5, true, \"B\") = \"21\"\n"
      "BEGIN LogText(0, \"with series\"); END;",
      mkDate);
  orv->serialNoBlock[0] = 0;
  ASSERT_EQ(error, "");
  for (const char* line : {"without series", "with series"}) EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// The run's values read as their keepers set them, and as they start: one
// routine reads every member while the values are set, one after they are
// put back.
TEST_F(RecTest, ProgramValuesFollowTheirKeepers) {
  LogCapture log;
  (void)Do_SetFreeDiskSpace();
  ASSERT_GT(FreeDiskSpace(), 0);
  const std::string figures = "ServerDBSize = " + std::to_string(DatabaseSizeKB()) +
                              " AND ServerDiskSpace = " + std::to_string(FreeDiskSpace());
  const LiveSyncSwitches savedSync = GetLiveSyncSwitches();
  const std::string readAll =
      "IF LASTCHAR = 65 AND GLOBALUSERSMAINCOMPANY = 3 AND LASTSESTERMINATED = 7 AND GLOBALUSER = \"Ann\""
      " AND ClientLastLoggedInUser = \"AN\" AND BLANKUUID(CURRENTAPP) = false AND IsDoingTimedPasteSpecial"
      " AND OffLineClient AND InPushButtonCode AND DidRestoreWindows AND GATEWAYMODE AND LiveSyncMail AND " +
      figures + " BEGIN LogText(0, \"set values\"); END;\n";
  const std::string readStart =
      "IF LASTCHAR = 0 AND GLOBALUSERSMAINCOMPANY = -1 AND LASTSESTERMINATED = 0 AND GLOBALUSER = \"\""
      " AND ClientLastLoggedInUser = \"\" AND BLANKUUID(CURRENTAPP) AND IsDoingTimedPasteSpecial = false"
      " AND OffLineClient = false AND InPushButtonCode = false AND DidRestoreWindows = false AND GATEWAYMODE = false"
      " AND LiveSyncMail = false BEGIN LogText(0, \"start values\"); END;\n";
  auto setAll = [&](bool on) {
    SetLastChar(on ? 65 : 0);
    SetGlobalUsersMainCompany(on ? 3 : -1);
    SetLastSessionTerminated(on ? 7 : 0);
    SetGlobalUserName(on ? "Ann" : "");
    SetClientLastLoggedInUser(on ? "AN" : "");
    m4_uuid_t app{};
    app.bytes[0] = on ? 1 : 0;
    SetCurrentApp(app);
    for (kWindowFlag flag : {kDidRestoreWindows, kInPushButtonCode, kTimedPasteSpecial, kOffLineClient})
      SetWindowFlag(flag, on);
    grecordsp->currentModule.copyc(on ? "modEG" : "modSales");
    LiveSyncSwitches sync = savedSync;
    sync.liveSyncMailOn = on;
    SetLiveSyncSwitches(sync);
  };
  setAll(true);
  const std::string e1 = Run(readAll);
  setAll(false);
  const std::string e2 = Run(readStart);
  SetLiveSyncSwitches(savedSync);
  grecordsp->currentModule.copyc("");
  EXPECT_EQ(e1, "");
  EXPECT_EQ(e2, "");
  for (const char* line : {"set values", "start values"}) EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// QUITAPPLICATION with minutes arms the delayed quit and goes on; with
// none it ends the program in order.
TEST_F(RecTest, QuitApplicationNowOrLater) {
  LogCapture log;
  ASSERT_EQ(Run("QUITAPPLICATION(5, false); LogText(0, \"still running\");"), "");
  EXPECT_TRUE(ShutdownAnnounced());
  EXPECT_FALSE(ShutdownTimerDue(int64_t(MillisecondsSinceStart())));
  DisarmShutdownTimer();
  std::remove("tmp/next_stop_intentional.dat");
  EXPECT_EQ(log.count("still running"), 1) << log.text();
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Run("QUITAPPLICATION(0, false); LogText(0, \"not quit\");"), [](int status) { return WIFEXITED(status); },
              "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(TextLines, WrapAndSplit) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> wrapped;
    int split;  // lines split at carriage returns only
  };
  const Case cases[] = {
      {std::string(300, 'a'), 125, {std::string(125, 'a'), std::string(125, 'a'), std::string(50, 'a')}, 1},
      {"abc def", 5, {"abc", "def"}, 1},
      {"abc  def", 4, {"abc ", "def"}, 1},
      {"a\r\rb", 125, {"a", "", "b"}, 3},
      {"a\rb", 125, {"a", "b"}, 2},
      {"a\rb\r", 125, {"a", "b"}, 2},
      {"a\r\nb\n", 125, {"a", "b"}, 2},
      {"\xC3\xA4\xC3\xA4x", 2, {"\xC3\xA4\xC3\xA4", "x"}, 1},
      {"", 125, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    std::string line;
    for (int n = 0; GetTextFieldLine(c.text.data(), int(c.text.size()), c.width, n, &line, nullptr); n++)
      got.push_back(line);
    EXPECT_EQ(got, c.wrapped) << c.text;
    int count = -1;
    EXPECT_FALSE(GetTextFieldLine(c.text.data(), int(c.text.size()), c.width, -1, nullptr, &count));
    EXPECT_EQ(count, int(c.wrapped.size())) << c.text;
    EXPECT_EQ(CntTextFieldLines2(c.text.data(), int(c.text.size())), c.split) << c.text;
  }
}

// Records packed into packed-matrix fields of records and rows come back
// whole (rows included) after the container was stored and read; serial
// numbers of 0 become 1; an empty field clears; names that are no
// packed-matrix field are logged and change nothing; bytes that do not
// unpack clear the record without stopping.
TEST_F(RecTest, PackedRecordsInFieldsComeBack) {
  using namespace dictdecl;
  Declare({{RecordBegin, "PackVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Spec", M4PackedMatrix},
           {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "Code", M4Str, 10},
           {ArrayField, "RowSpec", M4PackedMatrix}, {EndArray}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"},
           {EndRecord}});
  StoreOrders(6);
  LogCapture log;
  ASSERT_EQ(Run("RECORD PackVc pk, pk2; ROW PackVc pw, pw2;\n"
                "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true);\n"
                "PackFieldMatrix(pk, \"Spec\", r);\n"
                "r.SerNr = 0; r.Name = \"second\"; PackRowFieldMatrix(pw, \"RowSpec\", r); pw.Code = \"c\";\n"
                "MATROWPUT(pk, 0, pw); pk.SerNr = 1; b = RECORDINSERT(pk, false);\n"
                "pk2.SerNr = 1; IF b AND READFIRSTMAIN(pk2, 1, true) AND r.SerNr = 1 BEGIN\n"
                "  UnpackFieldMatrix(pk2, \"Spec\", r2);\n"
                "  IF r2.SerNr = 5 AND r2.Name = \"Order 5\" AND MATROWCNT(r2) = 2 BEGIN LogText(0, \"record field\"); END;\n"
                "  MATROWGET(pk2, 0, pw2); UnpackRowFieldMatrix(pw2, \"RowSpec\", r2);\n"
                "  IF r2.SerNr = 1 AND r2.Name = \"second\" AND MATROWCNT(r2) = 2 BEGIN LogText(0, \"row field\"); END;\n"
                "END;\n"
                "RecordNew(pk); r2.SerNr = 3; r2.Name = \"kept?\"; UnpackFieldMatrix(pk, \"Spec\", r2);\n"
                "IF r2.SerNr = 1 AND r2.Name = \"\" AND MATROWCNT(r2) = 0 BEGIN LogText(0, \"empty field\"); END;\n"
                "r2.Name = \"untouched\"; PackFieldMatrix(pk, \"NoField\", r); UnpackFieldMatrix(pk, \"SerNr\", r2);\n"
                "UnpackRowFieldMatrix(pw, \"Code\", r2);\n"
                "IF r2.Name = \"untouched\" BEGIN LogText(0, \"names refused\"); END;"),
            "");
  for (const char* line : {"record field", "row field", "empty field", "names refused"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("no packed-matrix field named"), 3) << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();

  // Bytes that are no packed record of the register.
  FileDesc2* pack = NameToVc(ggp, "PackVc");
  dbfixture::Rec outer(pack), inner(orv);
  FillOrder(inner, 9);
  hstring spec;
  spec.copy_data("Spec", 4);
  ASSERT_EQ(PackRecordFieldMatrix(outer.p(), pack, spec, orv, inner.p()), FieldMatrixResult::kDone);
  M4Handle junk = nullptr;
  SetM4HandleSize(&junk, 12);
  std::memset(junk, 0x7F, 12);
  F4SetPackedMatrix(pack, outer.p(), spec, junk);
  m4free(junk);
  EXPECT_EQ(UnpackRecordFieldMatrix(outer.p(), pack, spec, orv, inner.p()), FieldMatrixResult::kDamaged);
  EXPECT_EQ(inner.l("SerNr"), -1);  // blank
  EXPECT_EQ(MatRowCnt(orv, 1, inner.p()), 0);
  EXPECT_EQ(log.count("does not unpack, record cleared"), 1) << log.text();
}

// The company's default round-offs, record-history blob sizes, reading and
// storing a record as an import does, returning to a company (a number
// outside the table refused), and releasing no segment.
TEST_F(RecTest, RoundoffsImportStoreAndSegments) {
  StoreOrders(6);
  // A company table of its own for the run (this program's tests start none).
  m4company* const savedTable = ggp->companyTable;
  std::vector<m4company> table(kCompanyCount);
  for (m4company& c : table) c.socket = -1;
  ggp->companyTable = table.data();
  const uint8_t rounding[8] = {2, 1, 0, 0, 3, 0, 1, 1};
  std::memcpy(table[1].rounding, rounding, 8);
  LogCapture log;
  const std::string error =
      Run("ROUNDMODE ro, rcur; RECORD RHistVc h;\n"
          "ro = DefaultValRoundoff; rcur = DefaultCurRoundoff;\n"
          "IF ro.DECIMALS = 2 AND ro.STEP = 1 AND ro.MODE = 0 AND rcur.DECIMALS = 3 AND rcur.MODE = 1 AND rcur.DIRECTION = 1\n"
          "BEGIN LogText(0, \"round-offs\"); END;\n"
          "IF BLOBSIZE(r) = 0 AND BLOBSIZE(h) = 0 BEGIN LogText(0, \"blob sizes\"); END;\n"
          "r.SerNr = 77; r.Name = \"imported\"; b = RECORDIMPORTSTORE(r, false);\n"
          "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); r.Name = \"replaced\"; IF RECORDIMPORTSTORE(r, true) AND b BEGIN\n"
          "  r2.SerNr = 77; r.SerNr = 5;\n"
          "  IF READFIRSTMAIN(r2, 1, true) AND r2.Name = \"imported\" AND READFIRSTMAIN(r, 1, true) AND r.Name = \"replaced\"\n"
          "  BEGIN LogText(0, \"import store\"); END;\n"
          "END;\n"
          "r2.Comment = \"old\"; s = \"9\" & chr(9) & \"C009\" & chr(9) & \"Order 9\" & chr(9) & chr(13);\n"
          "IMPORTONERECORD(r2, s);\n"
          "IF r2.SerNr = 9 AND r2.CustCode = \"C009\" AND r2.Name = \"Order 9\" AND r2.Comment = \"\"\n"
          "BEGIN LogText(0, \"line read\"); END;\n"
          "RESETCOMPANY(2); i = CURRENTCOMPANY; RESETCOMPANY(1); RESETCOMPANY(999);\n"
          "IF i = 2 AND CURRENTCOMPANY = 1 BEGIN LogText(0, \"company back\"); END;\n"
          "SEGMENTDELETE(-1); LogText(0, \"routine ended\");");
  ggp->companyTable = savedTable;
  ASSERT_EQ(error, "");
  for (const char* line : {"round-offs", "blob sizes", "import store", "line read", "company back", "routine ended"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("RESETCOMPANY: no company 999, refused"), 1) << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// The single-sign-on identifier follows the session slot; the identity
// check's answer reaches the variable (no identity service here: not
// configured).
TEST_F(RecTest, IdentitySessionFollowsTheSlot) {
  InitSlotTable();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(SetSlotUsage(slot, kSlotNormal));
  const m4_slot_id before = GetThreadSlotno();
  LogCapture log;
  const std::string noSlot = Run("IF GetKorvelheimIDSession = \"\" BEGIN LogText(0, \"no slot\"); END;");
  SetThreadSlotno(slot);
  const std::string error =
      Run("CreateKorvelheimIDSession(\"sso-1\");\n"
          "IF GetKorvelheimIDSession = \"sso-1\" BEGIN LogText(0, \"session kept\"); END;\n"
          "n = 0; b = CheckKorvelheimIDPassword(5, \"a@example.org\", n);\n"
          "IF b = false AND n = 3 BEGIN LogText(0, \"not configured\"); END;");
  const std::string kept = SlotKorvelheimID(slot);
  SetThreadSlotno(before);
  (void)SetSlotUsage(slot, kSlotFree);
  ASSERT_EQ(noSlot, "");
  ASSERT_EQ(error, "");
  EXPECT_EQ(kept, "sso-1");
  for (const char* line : {"no slot", "session kept", "not configured"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// The fallback language among the language objects present, and the
// script's question about it.
TEST(FallbackLanguage, OnlyThenEnglishThenFirst) {
  struct Case {
    std::vector<std::string> codes;
    const char* fallback;
  };
  const Case cases[] = {
      {{}, "ENG"},
      {{"DEU"}, "DEU"},
      {{"DEU", "FRA"}, "DEU"},
      {{"FRA", "USA"}, "USA"},
      {{"IND", "FRA", "CAN"}, "CAN"},
      {{"SGP", "USA", "ENG"}, "ENG"},
  };
  for (const Case& c : cases) EXPECT_EQ(FallbackLanguageOf(c.codes), c.fallback) << c.codes.size();
}

TEST_F(RecTest, FallbackLanguageAsScriptsAsk) {
  const std::string fallback = GetFallbackLanguage();
  ASSERT_EQ(fallback.size(), 3u);
  LogCapture log;
  ASSERT_EQ(Run("IF ISFALLBACKLANGUAGE(\"" + fallback + "\") AND ISFALLBACKLANGUAGE(\"XQX\") = false" OK), "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
}

// Registers' display names: a register registration's menu text, else the
// title of the setting registered for its list class, else the name; a
// name that names no register gives nothing.
TEST_F(RecTest, RegisterNamesFromTheRegistrations) {
  ClearRegTables(nullptr);
  RegRegisterWS("Sales Orders", "", "", "ORLClass", "SL");
  RegSettingWS("User list", "", "UserLClass", "SY");
  LogCapture log;
  const std::string error =
      Run("IF GetRegisterName(\"ORVc\") = \"Sales Orders\" AND GetRegisterName(\"UserVc\") = \"User list\"\n"
          "   AND GetRegisterName(\"NoteVc\") = \"NoteVc\" AND GetRegisterName(\"NoSuchVc\") = \"\"\n"
          "   AND GetRegisterName(\"MailVc\") <> \"\" AND GetRegisterName(\"MailVc\") <> \"MailVc\"" OK);
  ClearRegTables(nullptr);
  ASSERT_EQ(error, "");
  EXPECT_EQ(log.count("row passed"), 1) << log.text();
}

// A country's number and date formats: saved from the thread's language
// state and made current; records of other registers change nothing.
TEST_F(RecTest, CountryFormatsBecomeTheThreads) {
  using namespace dictdecl;
  Declare({{RecordBegin, "CountryVc"}, {RecordField, "Code", M4Str, 5}, {RecordField, "dateOrder", M4Int},
           {RecordField, "leadZday", M4Int}, {RecordField, "leadZmonth", M4Int}, {RecordField, "century", M4Int},
           {RecordField, "dateSep", M4Str, 3}, {RecordField, "decimalPt", M4Str, 3}, {RecordField, "thousSep", M4Str, 3},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  m4LangState saved;
  SaveLanguageState(&saved);
  m4LangState start = saved;
  start.dateOrder = 0;
  start.centuryShown = 0;
  std::memcpy(start.decimalPt, "\x01.", 2);
  std::memcpy(start.thousSep, "\x01,", 2);
  RestoreLanguageState(&start, false);
  LogCapture log;
  const std::string first = Run(
      "RECORD CountryVc co, sv;\n"
      "co.dateOrder = 2; co.leadZday = 1; co.leadZmonth = 1; co.century = 1; co.dateSep = \"-\"; co.decimalPt = \",\";"
      " co.thousSep = \" \";\n"
      "SetCountryFormats(r, sv); IF sv.decimalPt = \"\" BEGIN LogText(0, \"other register\"); END;\n"
      "SetCountryFormats(co, sv);\n"
      "IF sv.decimalPt = \".\" AND sv.thousSep = \",\" AND sv.dateOrder = 0 AND sv.century = 0 BEGIN LogText(0, \"saved\"); END;");
  m4LangState after;
  SaveLanguageState(&after);
  const std::string second = Run(
      "RECORD CountryVc sv; sv.decimalPt = \".\"; sv.thousSep = \"\"; sv.dateOrder = 1; ResetCountryFormats(sv);"
      " ResetCountryFormats(r);");
  m4LangState reset;
  SaveLanguageState(&reset);
  RestoreLanguageState(&saved, false);
  ASSERT_EQ(first, "");
  ASSERT_EQ(second, "");
  EXPECT_EQ(log.count("other register"), 1) << log.text();
  EXPECT_EQ(log.count("saved"), 1) << log.text();
  EXPECT_EQ(after.dateOrder, 2);
  EXPECT_EQ(after.centuryShown, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.decimalPt + 1), after.decimalPt[0]), ",");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.dateSep + 1), after.dateSep[0]), "-");
  EXPECT_EQ(reset.dateOrder, 1);
  EXPECT_EQ(reset.thousSep[0], 0);
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// The levels each kind of register use allows.
TEST(RegisterUse, LevelsPerKind) {
  const struct {
    int kind;
    const char* allowed;  // levels 0..9
  } cases[] = {
      {1, "0111100001"}, {2, "1101100101"}, {3, "0100100000"}, {4, "0111101101"}, {0, "0000000000"}, {5, "0000000000"},
  };
  for (const auto& c : cases)
    for (int level = -1; level <= 10; level++) {
      const bool expected = level >= 0 && level <= 9 && c.allowed[level] == '1';
      EXPECT_EQ(RegisterLevelAllows(level, c.kind), expected) << "kind " << c.kind << " level " << level;
    }
}

// The last change of a synchronised register follows its stores and
// updates; an unsynchronised or unknown register answers 0.
TEST_F(RecTest, LastSequenceOfASynchronisedRegister) {
  LogCapture log;
  const std::string error = Run(
      "RECORD SYVc sy, sy2; LONGINT k;\n"
      "IF READLASTSEQUENCE(\"SYVc\") = 0 BEGIN LogText(0, \"empty\"); END;\n"
      "k = 1; WHILE k <= 3 BEGIN RecordNew(sy); sy.SerNr = k; b = RECORDINSERT(sy, false); k = k + 1; END;\n"
      "sy.SerNr = 3; b = READFIRSTMAIN(sy, 1, true);\n"
      "IF b AND READLASTSEQUENCE(\"SYVc\") = READSEQUENCENR(\"SerNr\", sy, 1, true) BEGIN LogText(0, \"newest\"); END;\n"
      "sy.SerNr = 1; b = READFIRSTMAIN(sy, 1, true); RecordCopy(sy2, sy); i = RecordUpdate(sy, sy2, true);\n"
      "IF i = 0 AND READLASTSEQUENCE(\"SYVc\") = READSEQUENCENR(\"SerNr\", sy2, 1, true) BEGIN LogText(0, \"updated\"); END;\n"
      "IF READLASTSEQUENCE(\"ORVc\") = 0 AND READLASTSEQUENCE(\"NoSuchVc\") = 0 BEGIN LogText(0, \"others\"); END;");
  ASSERT_EQ(error, "");
  for (const char* line : {"empty", "newest", "updated", "others"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// Records put into an area as text-backup lines under a tag come back
// from it, the tag found without regard to case; the position moves past
// each record read, a tag not found reads nothing and answers the end, a
// negative position reads from the start (logged), one past the end comes
// back unchanged.
TEST_F(RecTest, RecordsTravelInAreasUnderTheirTags) {
  StoreOrders(6);
  LogCapture log;
  const std::string error = Run(
      "r.SerNr = 5; b = READFIRSTMAIN(r, 1, true); r.Amount = 1234.5; w.ArtCode = \"A1\"; w.Quant = 7; MATROWPUT(r, 1, w);\n"
      "ADDRECORDTOAREA(r, \"ORVc\", ar);\n"
      "r.SerNr = 6; b = b AND READFIRSTMAIN(r, 1, true); ADDRECORDTOAREA(r, \"Other\", ar);\n"
      "n = GETRECORDFROMAREA(r2, \"orvc\", 0, ar); MATROWGET(r2, 1, w2);\n"
      "IF b AND n > 0 AND r2.SerNr = 5 AND r2.Name = \"Order 5\" AND r2.Amount = 1234.5 AND MATROWCNT(r2) = 2"
      " AND w2.ArtCode = \"A1\" AND w2.Quant = 7 BEGIN LogText(0, \"first back\"); END;\n"
      "i = GETRECORDFROMAREA(r2, \"OTHER\", n, ar);\n"
      "IF i > n AND r2.SerNr = 6 AND r2.Amount = blankval BEGIN LogText(0, \"second back\"); END;\n"
      "n = GETRECORDFROMAREA(r2, \"ORVc\", i, ar);\n"
      "RECORDNEW(r);\n"
      "IF n = GETAREALENGTH(ar) AND r2.SerNr = r.SerNr AND r2.Name = \"\" BEGIN LogText(0, \"no more\"); END;\n"
      "n = GETRECORDFROMAREA(r2, \"ORVc\", -5, ar);\n"
      "IF n > 0 AND r2.SerNr = 5 BEGIN LogText(0, \"from the start\"); END;\n"
      "n = GETRECORDFROMAREA(r2, \"ORVc\", 1000000, ar);\n"
      "IF n = 1000000 BEGIN LogText(0, \"past the end\"); END;\n"
      "n = GETRECORDFROMAREA(tb, \"ORVc\", 0, ar); ADDRECORDTOAREA(tb, \"ORVc\", ar);\n"
      "IF n = 0 AND GETRECORDFROMAREA(r2, \"ORVc\", i, ar) = GETAREALENGTH(ar) BEGIN LogText(0, \"blocks left alone\"); END;");
  ASSERT_EQ(error, "");
  for (const char* line : {"first back", "second back", "no more", "from the start", "past the end", "blocks left alone"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("GetRecordFromArea searching before area, starting from zero"), 1) << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// The area's text is in the neutral number format whatever the thread's
// language state, and reads back under another one.
TEST_F(RecTest, RecordsInAreasUseTheNeutralFormat) {
  m4LangState* state = ExecLangState(nullptr);
  ASSERT_NE(state, nullptr);
  const m4LangState saved = *state;
  dbfixture::Rec r(orv);
  FillOrder(r, 3);
  M4DFromCStr(r.at("Amount"), M4Val, 0, "1234.5", 0, 1);
  state->decimalPt[0] = 1;
  state->decimalPt[1] = ',';
  state->thousSep[0] = 1;
  state->thousSep[1] = '.';
  state->thousSepf = 1;
  m4area* area = NewM4Area();
  AddRecordToArea(orv, r.p(), "ORVc", area);
  *state = saved;
  hstring text;
  M4AreaToHStr(area, text);
  const std::string written(text.data() ? text.data() : "", size_t(text.length()));
  EXPECT_NE(written.find("ORVc\t\r"), std::string::npos) << written;
  EXPECT_NE(written.find("\t1234.5"), std::string::npos) << written;
  EXPECT_EQ(written.find("1234,5"), std::string::npos) << written;
  dbfixture::Rec back(orv);
  const int after = GetRecordFromArea(orv, back.p(), "ORVc", 0, area);
  EXPECT_GT(after, 0);
  EXPECT_LE(after, int(written.size()));
  EXPECT_EQ(back.l("SerNr"), 3);
  hstring amount;
  M4DToHStr(back.at("Amount"), M4Val, 0, amount, 0);
  EXPECT_EQ(std::string(amount.data(), size_t(amount.length())).rfind("1234.5", 0), 0u);
  FreeM4Area(area);
}

// Blocks put into an area under their own tag line come back from it: a
// block of fields is emptied (zeroed) and filled (the tag found without regard to
// case), a tag not found empties it and answers the end, a block of rows is
// found and left as it is, a register record reads nothing.
TEST_F(RecTest, BlocksTravelInAreasUnderTheirTags) {
  LogCapture log;
  const std::string error = Run(
      "tb.Count = 7; tb.Note = \"kept\"; ADDBLOCKTOAREA(tb, ar);\n"
      "brow.Code = \"Y1\"; MATROWPUT(rb, 0, brow); ADDBLOCKTOAREA(rb, ar); ADDBLOCKTOAREA(r, ar);\n"
      "tb2.Count = 9; tb2.Note = \"old\"; n = GETBLOCKFROMAREA(tb2, \"tblock\", 0, ar);\n"
      "IF n > 0 AND tb2.Count = 7 AND tb2.Note = \"kept\" BEGIN LogText(0, \"fields back\"); END;\n"
      "i = GETBLOCKFROMAREA(tb2, \"TBlock\", n, ar);\n"
      "IF i = GETAREALENGTH(ar) AND tb2.Count = 0 AND tb2.Note = \"\" BEGIN LogText(0, \"no more\"); END;\n"
      "brow.Code = \"K\"; MATROWPUT(rb2, 0, brow); i = GETBLOCKFROMAREA(rb2, \"TRowsBlock\", 0, ar); MATROWGET(rb2, 0, brow);\n"
      "IF i > n AND i < GETAREALENGTH(ar) AND MATROWCNT(rb2) = 1 AND brow.Code = \"K\" BEGIN LogText(0, \"rows found\"); END;\n"
      "IF GETBLOCKFROMAREA(r, \"TBlock\", 3, ar) = 3 BEGIN LogText(0, \"records left alone\"); END;\n"
      "IF GETBLOCKFROMAREA(tb2, \"TBlock\", -5, ar) = n BEGIN LogText(0, \"from the start\"); END;");
  ASSERT_EQ(error, "");
  for (const char* line : {"fields back", "no more", "rows found", "records left alone", "from the start"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// BLOCKEXPORT2 writes the block to the thread's export file (a block of
// fields as its tag line and values line, a block of rows as its tag line
// and one line per row) and marks it exported.
TEST_F(RecTest, BlockExportWritesToTheExportFile) {
  ExpFile* out = NewExpFile(-1);
  SelectExpFile(out);
  LogCapture log;
  const std::string error = Run(
      "tb.Count = 7; tb.Note = \"kept\"; BLOCKEXPORT2(tb);\n"
      "brow.Code = \"Y1\"; MATROWPUT(rb, 0, brow); brow.Code = \"Y2\"; MATROWPUT(rb, 1, brow); BLOCKEXPORT2(rb);\n"
      "BLOCKEXPORT2(rb2); BLOCKEXPORT2(r);");
  const std::string written = out->buffer;
  SelectExpFile(nullptr);
  DisposeExpFile(out);
  ASSERT_EQ(error, "");
  EXPECT_EQ(written, "TBlock\t\r7\tkept\t\r\rTRowsBlock\t\rY1\t\rY2\t\r\r");
  EXPECT_EQ(NameToBlock("TBlock")->exported, 1);
  EXPECT_EQ(NameToBlock("TRowsBlock")->exported, 1);
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// The escape modes scripts set: a value written under mode 2 carries its
// '<' and '>' as groups, read back plainly it keeps them, read under mode
// 2 it is the value again.
TEST_F(RecTest, EscapeModesShapeTheTextOfBlocksInAreas) {
  LogCapture log;
  const std::string error = Run(
      "tb.Note = \"a<b>\"; SETEXPORTESCAPEMODE(2); ADDBLOCKTOAREA(tb, ar); SETEXPORTESCAPEMODE(0);\n"
      "n = GETBLOCKFROMAREA(tb2, \"TBlock\", 0, ar);\n"
      "IF tb2.Note = \"a<60>b<62>\" BEGIN LogText(0, \"escaped\"); END;\n"
      "SETIMPORTESCAPEMODE(2); n = GETBLOCKFROMAREA(tb2, \"TBlock\", 0, ar); SETIMPORTESCAPEMODE(0);\n"
      "IF tb2.Note = \"a<b>\" BEGIN LogText(0, \"decoded\"); END;");
  SetEscapeMode(0);
  SetImportEscapeMode(0);
  ASSERT_EQ(error, "");
  for (const char* line : {"escaped", "decoded"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
}

// The company settings block read out of a backup file, plain or
// scrambled, into a "CYBlock" record only; a file without the block or
// none at all answers false; the import file name is empty afterwards.
TEST_F(RecTest, CompanyInfoBlockReadFromABackupFile) {
  dictdecl::Declare({{dictdecl::BlockBegin, "CYBlock"}, {dictdecl::RecordField, "CompName", M4Str, 40},
                     {dictdecl::RecordField, "VATLaw", M4Int}, {dictdecl::EndBlock}});
  const std::string base = (std::filesystem::temp_directory_path() / ("cy" + std::to_string(getpid()))).string();
  const std::string plain = base + "a.txt", scrambled = base + "b.txt", without = base + "c.txt";
  auto write = [](const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write(plain, "compnr\t1\t\rTBlock\t\r3\tx\t\r\rCYBlock\t\rAcme\t7\t\r\r");
  // Mode 1 inverts every bit from offset 10 on.
  std::string text = "enq\rseqnr\t1\t\rcyblock2\t\rNorth\t9\t\r\r";
  for (size_t i = 10; i < text.size(); i++) text[i] = char(~uint8_t(text[i]));
  write(scrambled, text);
  write(without, "compnr\t1\t\r");
  LogCapture log;
  const std::string error = Run(
      "RECORD CYBlock cy;\n"
      "b = ReadCompanyInfoBlocksFromTB(\"" + plain + "\", cy, tb);\n"
      "IF b AND cy.CompName = \"Acme\" AND cy.VATLaw = 7 AND GETIMPORTFILENAME = \"\" BEGIN LogText(0, \"plain\"); END;\n"
      "IF ReadCompanyInfoBlocksFromTB(\"" + scrambled + "\", cy, tb) AND cy.CompName = \"North\" AND cy.VATLaw = 9"
      " BEGIN LogText(0, \"scrambled\"); END;\n"
      "tb.Note = \"kept\"; IF ReadCompanyInfoBlocksFromTB(\"" + plain + "\", tb, cy) = false AND tb.Note = \"kept\""
      " BEGIN LogText(0, \"other blocks left alone\"); END;\n"
      "IF ReadCompanyInfoBlocksFromTB(\"" + without + "\", cy, tb) = false AND ReadCompanyInfoBlocksFromTB(\"" + base +
      "none\", cy, tb) = false AND cy.CompName = \"North\" BEGIN LogText(0, \"none\"); END;");
  for (const std::string& p : {plain, scrambled, without}) std::remove(p.c_str());
  ASSERT_EQ(error, "");
  for (const char* line : {"plain", "scrambled", "other blocks left alone", "none"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// What the program is doing, as scripts see it: ISMAINTENANCE inside a
// maintenance run's routine (run by the program or by RUNMAINTENANCE for
// a criteria record only) and not outside; GETIMPORTFILENAME the file
// of the last import; the flags and values nothing set read off, empty
// and 0; the application's identifier.
TEST_F(RecTest, WorkStateFollowsTheRuns) {
  LogCapture log;
  ASSERT_EQ(Run("IF ISMAINTENANCE = false AND AUTOSYNCING = false AND IMPORTINGTEXTBACKUP = false"
                " AND TARNOIMPORTVERSION = \"\" AND UpgradeType = 0 AND BUNDLEID = \"com.korvelheim.Korvelheim\""
                " BEGIN LogText(0, \"idle\"); END;",
                "GLOBAL PROCEDURE MaintCheck(RECORD RcVc rc) BEGIN\n"
                "  IF ISMAINTENANCE AND rc.repname = \"MaintCheck\" BEGIN LogText(0, \"in maintenance\"); END;\n"
                "END;\n"),
            "");
  dbfixture::Rec criteria(NameToVc(ggp, "RcVc"));
  M4DFromCStr(criteria.at("repname"), M4Str, 20, "MaintCheck", 0, 1);
  EXPECT_EQ(Do_Maint(NameToVc(ggp, "RcVc"), criteria.p()), 0);
  EXPECT_FALSE(MaintenanceRunning());

  const std::string path = (std::filesystem::temp_directory_path() / ("imp" + std::to_string(getpid()) + ".txt")).string();
  { std::FILE* f = std::fopen(path.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("x\r", f); std::fclose(f); }
  hstring file;
  file.copyc(path.c_str());
  EXPECT_TRUE(Do2Import("AutIn", file, false, false));
  std::remove(path.c_str());
  ASSERT_EQ(Run("IF GETIMPORTFILENAME = \"" + path + "\" BEGIN LogText(0, \"import file\"); END;\n"
                "crit.repname = \"MaintCheck\"; RUNMAINTENANCE(crit); r.Name = \"MaintCheck\"; RUNMAINTENANCE(r);"),
            "");
  for (const char* line : {"idle", "import file"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("in maintenance"), 2) << log.text();  // Do_Maint, then RUNMAINTENANCE of crit only
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// IMPORTINGREGISTERTAG: the last tag the thread's import read; a tag a
// script emptied or set to "TaxMatrixVc" stands for the previous one. The
// whole-backup flag a "tb" line sets is down again after the import.
TEST_F(RecTest, ImportingRegisterTagFollowsTheImportsTags) {
  const std::string path = (std::filesystem::temp_directory_path() / ("tags" + std::to_string(getpid()) + ".txt")).string();
  { std::FILE* f = std::fopen(path.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("tb\r\ncompnr\t0\r\n", f); std::fclose(f); }
  hstring file;
  file.copyc(path.c_str());
  EXPECT_TRUE(Do2Import("AutIn", file, false, false));
  std::remove(path.c_str());
  LogCapture log;
  ASSERT_EQ(Run("IF IMPORTINGREGISTERTAG = \"compnr\" AND IMPORTINGTEXTBACKUP = false BEGIN LogText(0, \"read\"); END;\n"
                "SetImportTyps(\"TaxMatrixVc\"); IF IMPORTINGREGISTERTAG = \"compnr\" BEGIN LogText(0, \"matrix\"); END;\n"
                "SetImportTyps(\"\"); IF IMPORTINGREGISTERTAG = \"compnr\" BEGIN LogText(0, \"empty\"); END;\n"
                "SetImportTyps(\"CUVc\"); IF IMPORTINGREGISTERTAG = \"CUVc\" BEGIN LogText(0, \"set\"); END;"),
            "");
  for (const char* line : {"read", "matrix", "empty", "set"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// SETCOMPANYCODE and SetServerCompanyCode: a code no company has is
// refused, the company kept; a company's number names it.
TEST_F(RecTest, SetCompanyCodeSwitchesOnlyToAKnownCompany) {
  LogCapture log;
  const std::string error = Run(
      "i = CURRENTCOMPANY;\n"
      "IF SETCOMPANYCODE(\"NOSUCH\", false) = false AND CURRENTCOMPANY = i BEGIN LogText(0, \"refused\"); END;\n"
      "IF SETCOMPANYCODE(\"1\", false) AND CURRENTCOMPANY = 1 BEGIN LogText(0, \"switched\"); END;\n"
      "IF SetServerCompanyCode(\"NOSUCH\") = false AND CURRENTCOMPANY = 1 AND SetServerCompanyCode(\"1\")"
      " BEGIN LogText(0, \"serving\"); END;");
  ASSERT_EQ(error, "");
  for (const char* line : {"refused", "switched", "serving"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
}

// The client type is the session slot's; reloading the language state in
// a local company sends nothing and is no failure.
TEST_F(RecTest, ClientTypeOfTheSlotAndLanguageReload) {
  InitSlotTable();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  SetSlotClientType(slot, 8);
  const m4_slot_id before = GetThreadSlotno();
  SetThreadSlotno(slot);
  LogCapture log;
  const std::string error = Run(
      "IF CurClientType = 8 BEGIN LogText(0, \"type 8\"); END;\n"
      "ReloadClientLangState; LogText(0, \"reloaded\");");
  SetThreadSlotno(before);
  SetSlotClientType(slot, 0);
  (void)SetSlotUsage(slot, kSlotFree);
  ASSERT_EQ(error, "");
  EXPECT_EQ(log.count("type 8"), 1) << log.text();
  EXPECT_EQ(log.count("reloaded"), 1) << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// Switching company with a login: a company the list does not hold is
// refused and logged, the thread's company unchanged.
TEST_F(RecTest, SetCompanyAndLoginRefusesAnUnknownCompany) {
  LogCapture log;
  const std::string error = Run(
      "i = CURRENTCOMPANY;\n"
      "IF SetCompanyAndLogin(999) = false AND CURRENTCOMPANY = i BEGIN LogText(0, \"refused\"); END;");
  ASSERT_EQ(error, "");
  EXPECT_EQ(log.count("refused"), 1) << log.text();
  EXPECT_EQ(log.count("Company 999 does not exist"), 1) << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// The update and server-mode built-ins: without what they need they do
// nothing (logged where the user asked for something), and none is
// without a body.
TEST_F(RecTest, UpdateAndServerModeBuiltInsHaveBodiesAndRefuseEmptyInput) {
  LogCapture log;
  const hstring module = grecordsp->currentModule;
  std::remove("REBUILD.TXT");
  const std::string error = Run(
      "RebuildDatabase;\n"
      "UpdateToVersionInFolder(\"no-such-folder\", false);\n"
      "UpdateToVersionInFolder2(\"no-such-folder/\", false, true);\n"
      "UpdateLocally(\"\", \"\", \"\");\n"
      "IF GetCustomerReferrer = \"\" AND GetDownloadUUID = \"\" BEGIN LogText(0, \"no download data\"); END;\n"
      "SETSERVERMODE;\n"
      "LogText(0, \"still running\");");
  const bool serverModule = grecordsp->currentModule.eqc("modServ");
  grecordsp->currentModule = module;
  ASSERT_EQ(error, "");
  EXPECT_TRUE(serverModule);
  EXPECT_EQ(log.count("rebuilding the database"), 0) << log.text();
  EXPECT_EQ(log.count("UpdateToVersionInFolder: no update to install in \"no-such-folder/\""), 2) << log.text();
  EXPECT_EQ(log.count("UpdateLocally: no old installation given"), 1) << log.text();
  EXPECT_EQ(log.count("no download data"), 1) << log.text();
  EXPECT_EQ(log.count("still running"), 1) << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// Every record body has a row above or a test of its own.
TEST(RecordCoverage, EveryBodyHasARow) {
  std::set<std::pair<int, int>> covered = {{0x85, 60}, {0x88, 121}, {0x86, 58}, {0x86, 121}, {0x88, 109}, {0x84, 254},
                                             {0x85, 18}, {0x88, 116},
                                             {0x84, 216}, {0x84, 217}, {0x86, 145}, {0x86, 146}, {0x86, 21},
                                             // ProgramValuesFollowTheirKeepers, QuitApplicationNowOrLater
                                             {0x84, 60}, {0x84, 105}, {0x84, 249}, {0x84, 145}, {0x84, 197}, {0x84, 198},
                                             {0x84, 143}, {0x85, 23}, {0x86, 74}, {0x86, 130}, {0x86, 159}, {0x86, 189},
                                             {0x86, 225}, {0x88, 124}, {0x88, 188},
                                             // AccessRecordsForUsersAndGroups
                                             {0x85, 0}, {0x88, 9}, {0x88, 10}, {0x86, 174},
                                             // BalancesPostAndReadBack
                                             {0x83, 218}, {0x83, 71}, {0x83, 42},
                                             // SerialNumbersFollowTheSeries
                                             {0x83, 80},
                                             // accounting NumberSeries.SyncedRangesJoinTheSeries
                                             {0x85, 48},
                                             // PackedRecordsInFieldsComeBack
                                             {0x85, 123}, {0x85, 124}, {0x85, 125}, {0x85, 126},
                                             // RoundoffsImportStoreAndSegments
                                             {0x84, 220}, {0x84, 221}, {0x84, 208}, {0x84, 35}, {0x84, 61},
                                             {0x84, 243}, {0x83, 161},
                                             // RegisterNamesFromTheRegistrations
                                             {0x86, 102},
                                             // RecordCheckErrorsRefuseTheWrite
                                             {0x88, 113},
                                             // CountryFormatsBecomeTheThreads
                                             {0x88, 39}, {0x88, 40},
                                             // AccessAndOverridesFollowTheSession
                                             {0x88, 85},
                                             // LastSequenceOfASynchronisedRegister
                                             {0x85, 49},
                                             // IdentitySessionFollowsTheSlot
                                             {0x86, 199}, {0x86, 200}, {0x86, 209},
                                             // FallbackLanguageAsScriptsAsk
                                             {0x85, 216},
                                             // RecordsTravelInAreasUnderTheirTags
                                             {0x84, 178}, {0x84, 179},
                                             // BlocksTravelInAreasUnderTheirTags, BlockExportWritesToTheExportFile
                                             {0x85, 253}, {0x86, 249}, {0x86, 222},
                                             // WorkStateFollowsTheRuns, SetCompanyCodeSwitchesOnlyToAKnownCompany
                                             {0x84, 13}, {0x84, 160}, {0x84, 247}, {0x85, 143}, {0x86, 7}, {0x86, 238},
                                             {0x86, 240}, {0x84, 149}, {0x84, 128}, {0x86, 191},
                                             // CompanyInfoBlockReadFromABackupFile
                                             {0x86, 218},
                                             // EscapeModesShapeTheTextOfBlocksInAreas
                                             {0x85, 43}, {0x85, 44},
                                             // ClientTypeOfTheSlotAndLanguageReload
                                             {0x86, 115}, {0x86, 166},
                                             // SetCompanyAndLoginRefusesAnUnknownCompany
                                             {0x88, 127},
                                             // ImportingRegisterTagFollowsTheImportsTags
                                             {0x85, 220},
                                             // RecordsSelfTest.DBCloseClosesOnceAndTheRunGoesOn
                                             {0x86, 226},
                                             // impex HtmlScript.AScriptAttachesFiles...: a tarno run
                                             {0x84, 52}, {0x84, 55}, {0x86, 70}, {0x86, 165}, {0x86, 24},
                                             // amac PrintRun.PrintGroupsChooseTheQueueOrThePcPrinter: a tarno run
                                             {0x84, 19}};
  for (const auto& table : {std::make_pair(kFamily83, std::size(kFamily83)), std::make_pair(kFamily84, std::size(kFamily84)),
                            std::make_pair(kFamily85, std::size(kFamily85)), std::make_pair(kFamily86, std::size(kFamily86)),
                            std::make_pair(kFamily88, std::size(kFamily88))})
    for (size_t i = 0; i < table.second; i++) covered.insert({table.first[i].family, table.first[i].index});
  for (BuiltinCases list : {Record83Cases(), Record84Cases(), Record85Cases(), Record86Cases(), Record88Cases(),
                            RecordLinkCases(), RecordStateCases(), RecordBlobCases(), RecordTextCases(), RecordFactCases(), RecordProgCases(),
                            RecordAccessCases(), RecordBalanceCases(), RecordPackCases()})
    for (int i = 0; i < list.count; i++)
      EXPECT_TRUE(covered.count({list.cases[i].family, list.cases[i].index}))
          << "no row for 0x" << std::hex << int(list.cases[i].family) << std::dec << " " << int(list.cases[i].index);
}

// ISRECORDLOCKED on a record held shows who holds it: the message's text
// ends in its own blank, and the holder's sign follows it (a second blank
// came between them).
TEST_F(RecTest, ALockedRecordNamesItsHolderAfterOneBlank) {
  StoreOrders(1);
  const auto savedSign = gRecordsHooks.setUserSign;
  gRecordsHooks.setUserSign = [](char* sign) { std::strcpy(sign, "admin"); };
  dbfixture::Rec window(orv), current(orv);
  window.l("SerNr") = 1;
  ASSERT_TRUE(m4_ReadFirstLPMain(orv, window.p(), 1, kIxExact, nullptr, nullptr));
  hstring holder;
  ASSERT_NE(m4_LockForUpdate(orv, window.p(), current.p(), -1, nullptr, nullptr, nullptr, holder), 0);
  LogCapture log;
  EXPECT_EQ(Run("r.SerNr = 1; b = READFIRSTMAIN(r, 1, true); b = ISRECORDLOCKED(r);"), "");
  m4_UnlockPost(orv, window.p(), nullptr, nullptr);
  gRecordsHooks.setUserSign = savedSign;
  EXPECT_EQ(log.count("The record is in use by admin"), 1) << log.text();
}

}  // namespace
