// Window-action and Operations-menu dispatch: the class tables, the
// built-in OK and display fill, the menu items every window handles, the
// password rules and the dialogs.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "dispatchfixture.h"
#include "platform/osnotify.h"
#include "winmgr/w4action.h"
#include "winmgr/w4sipwins.h"
#include "defs/d8usererr.h"
#include "winmgr/w4dialogs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4opsmenu.h"
#include "winmgr/w4toolnames.h"

namespace {

int Tests(int, int code, void*, void*, void*, void*) { return code == kWaOK ? 0 : 1; }

TEST(WAFuncTable, ExactNamesEndingsAndLetterCase) {
  struct Case {
    const char* cls;
    WindowActionProc proc;
  } cases[] = {
      {"CompaniesTClass", apCompaniesT},  {"companiestclass", apCompaniesT}, {"MailDClass", apMailD},
      {"HtmlMailDClass", apMailD},        {"OpenFileWClass", apOpenFileW},   {"SaveFileWClass", apSaveFileW},
      {"PostScriptWClass", apPrintPSW},   {"ModalErrorClass", apModalError}, {"ResHotelWClass", apResMonW},
      {"ActDClass", apORDQTDActd},        {"DayWClass", apDayW},             {"CUCreditRClass", apRepSpec},
      {"cucreditrclass", apRepSpec},      {"SalesBIWClass", apBI},           {"XSIPProxiesTClass", apSIPProxies},
      {"MyEditFieldsAccessGroupIClass", apEditFieldsAccessGroupI},           {"TranslateFieldClass", apTranslateField},
      // The ringtone class has its procedure only with the SIP library.
      {"TelephonyRingtoneTClass", HasLinphone() ? apTelephonyRingtone : nullptr}, {"PlainWClass", nullptr},        {"MailDClassX", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(WAFunc(c.cls), c.proc) << c.cls;
}

TEST(SpecMenuFuncTable, EqualNamesOnlyLetterCaseIgnored) {
  EXPECT_EQ(SpecMenuFunc("ChatWClass"), DoChatWsm);
  EXPECT_EQ(SpecMenuFunc("chatwclass"), DoChatWsm);
  EXPECT_EQ(SpecMenuFunc("MyChatWClass"), nullptr);
  EXPECT_EQ(SpecMenuFunc("BPadMasterWClass"), DoPhMasterWsm);
  EXPECT_EQ(SpecMenuFunc("ListUsersClass"), DoListUserssm);
  EXPECT_EQ(SpecMenuFunc("PlainWClass"), nullptr);
}

TEST(ToolActionNames, TableEdgesAndExactSpellings) {
  const std::pair<int, const char*> cases[] = {{8, "ToolOK"},       {231, "ToolTutorialSystem"},
                                               {232, ""},           {0, ""},
                                               {-5, ""},            {6, "Toolxxx"},
                                               {23, "Toolxx1"},     {136, "ToolEditUndeline"},
                                               {92, ""},            {1, "ToolNext"}};
  for (const auto& [code, name] : cases) {
    const hstring s = ToolActionToString(code);
    EXPECT_EQ(std::string(s.data() ? s.data() : "", size_t(s.length())), name) << code;
  }
}

TEST(UsersRow, SessionNumberFromTheLastParentheses) {
  int32_t s = -1;
  EXPECT_TRUE(SessionOfUsersRow("Ann (12) on (7)", &s));
  EXPECT_EQ(s, 7);
  EXPECT_TRUE(SessionOfUsersRow("Bo ((3)", &s));
  EXPECT_EQ(s, 3);
  for (const char* bad : {"no parentheses", "Ann (x7)", "Ann ()", "Ann (-1)", "Ann (99999999999)"})
    EXPECT_FALSE(SessionOfUsersRow(bad, &s)) << bad;
}

TEST(FileRows, ConvFileNameFoldersAndFiles) {
  struct Case {
    const char* row;
    const char* folder;
    bool isFolder;
    const char* after;
  } cases[] = {
      {"..", "docs", true, "docs"},  // no "/": unchanged
      {"..", "/home/a/docs", true, "/home/a"},
      {"<sub>", "/home/a", true, "/home/a/sub/"},
      {"<sub>", "/home/a/", true, "/home/a/sub/"},
      {"<sub>", "", true, "sub/"},
      {"file.txt", "/home/a", false, "/home/a"},
  };
  for (const Case& c : cases) {
    hstring folder, out;
    folder.copyc(c.folder);
    EXPECT_EQ(ConvFileName(hstring().copyc(c.row), &out, folder), c.isFolder) << c.row;
    EXPECT_EQ(std::string(folder.data() ? folder.data() : "", size_t(folder.length())), c.after) << c.row;
    if (!c.isFolder) {
      EXPECT_TRUE(out.eqc(c.row));
    }
  }
}

TEST(FileRows, ListingSortsAndNeverEntersLinks) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
  std::ofstream(dir.file("z.txt")) << "z";
  std::ofstream(dir.file("B.txt")) << "b";
  std::ofstream(dir.file(".hidden")) << "h";
  // A link back to its own folder is listed as a name, not a folder.
  ASSERT_EQ(symlink(dir.path().c_str(), dir.file("loop").c_str()), 0);
  const std::vector<std::string> rows = FolderRows(dir.path());
  EXPECT_EQ(rows, (std::vector<std::string>{"..", "<a>", "<b>", "B.txt", "loop", "z.txt"}));
}

TEST_F(DispatchTest, EveryCodeGoesOnWithoutAProcedureAndTheProcedureCanStop) {
  const int w = Open("PlainWClass");
  ASSERT_GT(w, 0);
  for (int code = 1; code <= 20; code++) {
    int arg = 0;
    int32_t item = -1;
    EXPECT_EQ(WnAction(w, code, &arg, nullptr, code == kWaOperationsItem ? &item : nullptr), 1) << code;
  }
  EXPECT_EQ(WnAction(999, kWaOK), 1);
  EXPECT_EQ(WnAction(0, kWaOK), 1);
  WindowDesc(w)->actproc = Tests;
  EXPECT_EQ(Ok(w), 0);
  EXPECT_EQ(WnAction(w, kWaUpdateTest), 1);
  EXPECT_EQ(Wst().actionInProgress, 0);
}

TEST_F(DispatchTest, NewDuplicateAndActivityGoToThePasteSpecialWindowWhenOpen) {
  // Two customer windows showing a stored customer unchanged: New and
  // Duplicate start a new record in the paste-special window when one is
  // open, else in the window itself; the other stays as it was.
  FileDesc2* cu = NameToVc(nullptr, "CUVc");
  record stored(cu);
  stored.set_cstring("Code", "C1");
  stored.set_cstring("Name", "Ann");
  Store(stored);
  const int w = Open("CustDClass", stored.get_dpr());
  const int ps = Open("Cust2DClass", stored.get_dpr());
  ASSERT_GT(w, 0);
  ASSERT_GT(ps, 0);
  struct Case {
    int32_t item;
    bool withPs;
  } cases[] = {{kOpsNew, false}, {kOpsNew, true}, {kOpsDuplicate, false}, {kOpsDuplicate, true}};
  for (const Case& c : cases) {
    for (int x : {w, ps}) {
      WindowDesc(x)->rs = kRsNone;
      SetField(x, "Code", "C1");
      SetField(x, "Name", "Ann");
    }
    WindowDesc(w)->pswn = c.withPs ? ps : 0;
    int16_t pos = 0;
    int32_t item = c.item;
    EXPECT_EQ(WnAction(w, kWaOperationsItem, nullptr, &pos, &item), 1);
    const int target = c.withPs ? ps : w, other = c.withPs ? w : ps;
    EXPECT_EQ(WindowDesc(target)->rs, kRsNew) << c.item << " " << c.withPs;
    EXPECT_EQ(WindowDesc(other)->rs, kRsNone) << c.item << " " << c.withPs;
    EXPECT_EQ(Field(other, "Code"), "C1");
    // New empties the record; a duplicate keeps the name.
    EXPECT_EQ(Field(target, "Name"), c.item == kOpsNew ? "" : "Ann") << c.item << " " << c.withPs;
  }
  // A new activity is always the window's own: it opens with that window
  // as its mother.
  WindowDesc(w)->rs = kRsNone;
  int32_t item = kOpsNewActivity;
  WnAction(w, kWaOperationsItem, nullptr, nullptr, &item);
  const int act = WNameFind("ActDClass", 0);
  ASSERT_GT(act, 0);
  EXPECT_EQ(MotherWindow(short(act)), w);
  WClose(short(act), 1);
  // A paste-special number whose window is closed: the window itself.
  WClose(short(ps), 1);
  WindowDesc(w)->rs = kRsNone;
  WindowDesc(w)->pswn = ps;
  item = kOpsNew;
  WnAction(w, kWaOperationsItem, nullptr, nullptr, &item);
  EXPECT_EQ(WindowDesc(w)->rs, kRsNew);
}

TEST_F(DispatchTest, BuiltinOKOfEachSpecialClass) {
  struct Case {
    const char* cls;
    int result;
    bool staysOpen;
  } cases[] = {
      {"ChatWClass", 0, true},      {"CompaniesSClass", 0, true},  {"ImportFileSClass", 0, true},
      {"QSLFilesSClass", 0, true},  {"FindInFilesWClass", 0, true}, {"FaxNumberWClass", 0, true},
      {"SetSClass", 1, true},       {"PlainWClass", 1, true},
  };
  for (const Case& c : cases) {
    const int w = Open(c.cls);
    ASSERT_GT(w, 0) << c.cls;
    if (std::string(c.cls) == "ChatWClass") SetField(w, "f1", "hello");
    EXPECT_EQ(Ok(w), c.result) << c.cls;
    EXPECT_EQ(WindowOpen(w), c.staysOpen) << c.cls;
    if (std::string(c.cls) == "ChatWClass") {
      EXPECT_EQ(Field(w, "f1"), "");
    }
    WClose(short(w), 1);
  }
  // A selected row closes the script-file list.
  const int q = Open("QSLFilesSClass");
  LSetStr(q, 0, hstring().copyc("a.qsl"));
  LM4SetSelect(q, 0, 0);
  EXPECT_EQ(Ok(q), 0);
  EXPECT_FALSE(WindowOpen(q));
  // The fax-number dialog ends its modal loop.
  const int f = Open("FaxNumberWClass");
  Wst().modalLoop = true;
  Wst().modalWn = int16_t(f);
  EXPECT_EQ(Ok(f), 0);
  EXPECT_FALSE(Wst().modalLoop);
}

TEST_F(DispatchTest, PasswordRulesRefuseAndEmptyBothFields) {
  const int w = Open("ChngePasswordClass");
  ASSERT_GT(w, 0);
  struct Case {
    int minLength, needOther, needDigit;
    const char* password;
    bool passes;
  } cases[] = {
      {6, 0, 0, "abcde", false},       // 5 characters, 6 wanted
      {6, 0, 0, "\xc3\xa5\xc3\xa4\xc3\xb6xy", false},  // 5 characters in 8 bytes
      {6, 0, 0, "abcdef", true},
      {0, 1, 1, "ABCDEF", true},       // upper case only, both flags: the digit rule is not asked
      {0, 1, 0, "abc123", false},
      {0, 0, 1, "", false},            // the digit flag refuses an empty password
      {0, 0, 1, "abc1", true},
  };
  for (const Case& c : cases) {
    M4BlockSetInt(1, "PasswdSetBlock", "MinLength", c.minLength);
    M4BlockSetInt(1, "PasswdSetBlock", "NeedOther", c.needOther);
    M4BlockSetInt(1, "PasswdSetBlock", "NeedDigit", c.needDigit);
    SetField(w, "FirstAcc", c.password);
    SetField(w, "LastAcc", c.password);
    EXPECT_EQ(PasswordCorrect(w), c.passes) << c.password;
    if (!c.passes) {
      EXPECT_EQ(Field(w, "FirstAcc"), "") << c.password;
      EXPECT_EQ(Field(w, "LastAcc"), "") << c.password;
    }
  }
  // A refused rule keeps the window open and answers 0.
  M4BlockSetInt(1, "PasswdSetBlock", "MinLength", 6);
  M4BlockSetInt(1, "PasswdSetBlock", "NeedOther", 0);
  M4BlockSetInt(1, "PasswdSetBlock", "NeedDigit", 0);
  SetField(w, "FirstAcc", "abc");
  EXPECT_EQ(Ok(w), 0);
  EXPECT_TRUE(WindowOpen(w));
}

TEST_F(DispatchTest, AFailedPasswordChangeLeavesNoPasswordInTheDialog) {
  for (const char* f : {"MinLength", "NeedOther", "NeedDigit"}) M4BlockSetInt(1, "PasswdSetBlock", f, 0);
  for (const char* cls : {"ChngePasswordClass", "ChangeDiscPasswdNoOldClass"}) {
    const int w = Open(cls);
    SetField(w, "ObjStr", "nobody");
    SetField(w, "AccStr", "old-secret");
    SetField(w, "FirstAcc", "new-secret1");
    SetField(w, "LastAcc", "new-secret1");
    (void)Ok(w);
    ASSERT_TRUE(WindowOpen(w)) << cls;
    EXPECT_EQ(Field(w, "AccStr"), "") << cls;
    EXPECT_EQ(Field(w, "FirstAcc"), "") << cls;
    EXPECT_EQ(Field(w, "LastAcc"), "") << cls;
    WClose(short(w), 1);
  }
}

TEST_F(DispatchTest, SaveOverAnExistingFileAnsweredNoKeepsTheDialog) {
  const int w = Open("SaveFileWClass");
  std::ofstream(dir_.file("there.txt")) << "x";
  SetField(w, "f3", dir_.path().c_str());
  SetField(w, "f1", "there.txt");
  record rc = Rc(w);
  for (int answer : {kAnswerNo, kAnswerCancel}) {
    HeadlessQueueAnswer(answer);
    Wst().dialogFinished = false;
    EXPECT_FALSE(SaveFileAccept(rc));
    EXPECT_TRUE(Wst().dialogFinished);
  }
  HeadlessQueueAnswer(kAnswerYes);
  EXPECT_TRUE(SaveFileAccept(rc));
  // An empty name and a name with a control character are refused
  // without a question.
  const size_t asked = HeadlessQuestions().size();
  SetField(w, "f1", "");
  EXPECT_FALSE(SaveFileAccept(rc));
  SetField(w, "f1", "a\x01name");
  EXPECT_FALSE(SaveFileAccept(rc));
  EXPECT_EQ(HeadlessQuestions().size(), asked);
  // OK with a name that may be saved ends the modal loop.
  SetField(w, "f1", "new.txt");
  Wst().modalLoop = true;
  int16_t tool = kToolOK;
  int cn = 0;
  unsigned char flag = 0;
  WnAction(w, kWaButtonAfter, &cn, &flag, &tool);
  EXPECT_FALSE(Wst().modalLoop);
}

TEST_F(DispatchTest, OpenFileDialogListsAndEntersFolders) {
  const int w = Open("OpenFileWClass");
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  std::ofstream(dir_.file("sub/in.txt")) << "x";
  SetField(w, "f3", dir_.path().c_str());
  WnAction(w, kWaSetup);
  ASSERT_GE(Rows(w), 2);
  EXPECT_EQ(Row(w, 0), "..");
  int sub = -1;
  for (int i = 0; i < Rows(w); i++)
    if (Row(w, i) == "<sub>") sub = i;
  ASSERT_GE(sub, 0);
  LM4SetSelect(w, sub, 0);
  Wst().modalLoop = true;
  EXPECT_EQ(Ok(w), 1);
  EXPECT_TRUE(Wst().modalLoop);  // a folder row lists the folder
  EXPECT_EQ(Field(w, "f3"), dir_.path() + "/sub/");
  EXPECT_EQ(Row(w, 1), "in.txt");
  LM4SetSelect(w, 1, 0);
  EXPECT_EQ(Ok(w), 1);
  EXPECT_FALSE(Wst().modalLoop);  // a file row ends the dialog
  EXPECT_EQ(Field(w, "f1"), "in.txt");
}

TEST_F(DispatchTest, DemoImportWithOneFileImportsWithTwoOffersTheChoice) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ASSERT_EQ(mkdir("Sample", 0755), 0);
  std::ofstream("Sample/one.txt") << "commentstring\nDemo one\n";
  const int one = Open("ImportDemoSClass");
  ASSERT_GT(one, 0);
  WnAction(one, kWaSetup);
  EXPECT_FALSE(WindowOpen(one));  // imported at once, the choice window closed
  EXPECT_FALSE(Wst().importListPending);

  std::ofstream("Sample/two.txt") << "commentstring\nDemo two\n";
  const int two = Open("ImportDemoSClass");
  WnAction(two, kWaSetup);
  EXPECT_TRUE(WindowOpen(two));
  EXPECT_EQ(Rows(two), 2);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(DispatchTest, DisplayFillOfEachSpecialClassGoesOnAndRedraws) {
  const char* classes[] = {"RegisterSClass", "BlockSClass", "StrSetSClass", "SetSClass", "OpenFileWClass",
                           "SaveFileWClass", "ImportFileSClass", "QSLFilesSClass", "TSerSClass", "CUIntVClass",
                           "FontNameSClass", "FontNameUxSClass", "ListChatUsersClass", "ListUsersClass",
                           "CompaniesSClass", "PasteSpecSLSClass", "JournalClass", "SelectBluetoothDeviceOClass",
                           "OpenWindowsHistoryOClass", "PlainWClass"};
  for (const char* c : classes) {
    const int w = Open(c);
    ASSERT_GT(w, 0) << c;
    WindowDesc(w)->update = 0;
    EXPECT_EQ(WnAction(w, kWaSetup), 1) << c;
    ASSERT_TRUE(WindowOpen(w)) << c;
    EXPECT_NE(WindowDesc(w)->update, 0) << c;
    WClose(short(w), 1);
  }
  // The chat users list takes its conversation into the list subset; the
  // history list is filled by its command.
  const int chat = OpenWindowSubset("ListChatUsersClass", "42");
  WnAction(chat, kWaSetup);
  EXPECT_EQ(Wst().listSubset, "42");
  const int hist = Open("OpenWindowsHistoryOClass");
  LSetStr(hist, 0, hstring().copyc("old"));
  WnAction(hist, kWaSetup);
  EXPECT_EQ(Rows(hist), 0) << "the empty history's fill clears the list";
  const int bt = Open("SelectBluetoothDeviceOClass");
  LSetStr(bt, 0, hstring().copyc("old"));
  WnAction(bt, kWaSetup);
  EXPECT_EQ(Rows(bt), 0);
}

// The phone's list windows: filled on opening only while the phone is
// there (an old row stays otherwise); the proxies window takes a double
// click; the queues window asks for the hosts of its parameter text and
// lists nothing outside a client of a remote server; a queue row's key is
// split into host and number.
TEST_F(DispatchTest, SipListWindowsFillOnlyWithThePhone) {
  const OSPhoneQueries saved = gOSPhone;
  gOSPhone.present = [] { return false; };
  const int proxies = Open("SIPProxiesTClass");
  ASSERT_GT(proxies, 0);
  LSetStr(proxies, 0, hstring().copyc("old"));
  WnAction(proxies, kWaSetup);
  EXPECT_EQ(Rows(proxies), 1) << "no phone: the list is left alone";
  EXPECT_EQ(WnAction(proxies, 10), 0);
  EXPECT_EQ(apSIPProxies(proxies, kWaClose, nullptr, nullptr, nullptr, nullptr), 1);

  gOSPhone.present = [] { return true; };
  WnAction(proxies, kWaSetup);
  EXPECT_EQ(Rows(proxies), 0) << "a phone without accounts lists none";
  // A registration or peer change refills the open proxies windows.
  LSetStr(proxies, 0, hstring().copyc("old"));
  WindowDesc(proxies)->update = 0;
  RefreshSipWindows();
  EXPECT_EQ(Rows(proxies), 0);
  EXPECT_NE(WindowDesc(proxies)->update, 0);
  const int queues = OpenWindowSubset("SIPQueuesTClass", "pbx.example.com,10.0.0.2 sales");
  ASSERT_GT(queues, 0);
  EXPECT_EQ(SipQueueHosts(queues), "pbx.example.com,10.0.0.2");
  LSetStr(queues, 0, hstring().copyc("old"));
  WnAction(queues, kWaSetup);
  EXPECT_EQ(Rows(queues), 0) << "on its own data the program lists no queues";
  WClose(short(queues), 1);
  EXPECT_EQ(SipQueueHosts(Open("SIPQueuesTClass")), "") << "no accounts, no hosts";
  gOSPhone = saved;

  struct KeyCase {
    std::string key;
    bool ok;
    std::string host, number;
  } keys[] = {{"pbx,*46*12", true, "pbx", "*46*12"},
              {"pbx,*46*12,more", true, "pbx", "*46*12"},
              {"pbx", false, "", ""},
              {",*46*12", false, "", "*46*12"},
              {std::string(300, 'h') + ",1", true, std::string(255, 'h'), "1"}};
  for (const KeyCase& c : keys) {
    std::string host, number;
    EXPECT_EQ(SplitSipQueueKey(c.key, &host, &number), c.ok) << c.key;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(number, c.number);
    }
  }
}

TEST_F(DispatchTest, FontListsFromThePlatform) {
  const int w = Open("FontNameSClass");
  WnAction(w, kWaSetup);
  EXPECT_EQ(Rows(w), 3);
  EXPECT_EQ(Row(w, 0), "Liberation Sans");
  EXPECT_EQ(SelList(w), 0);
  const int ux = Open("FontNameUxSClass");
  WnAction(ux, kWaSetup);
  EXPECT_EQ(Rows(ux), 0);  // only the Mac class lists families itself
  const int mac = Open("FontNameMacSClass");
  WnAction(mac, kWaSetup);
  EXPECT_EQ(Rows(mac), 3);
}

TEST_F(DispatchTest, LogOffFromTheUsersListNeedsASessionNumber) {
  const int w = Open("ListUsersClass");
  ASSERT_GT(w, 0);
  EXPECT_GT(Open("CULClass"), 0);
  for (const char* row : {"Ann (abc)", "Ann (4000000)", "nobody here"}) {
    LM4DelAllRows(w);
    LSetStr(w, 0, hstring().copyc(row));
    LM4SetSelect(w, 0, 0);
    UserErrorCollection errors;
    int32_t item = 51;
    WnAction(w, kWaOperationsItem, nullptr, nullptr, &item);
    EXPECT_EQ(errors.collected().number, 1472) << row;
    EXPECT_EQ(Rows(w), 1) << row;  // nobody logged off, the list kept
  }
}

}  // namespace
