// The built-ins with bodies, family by family: each row calls its member
// from a definition text and checks the effect (descriptors by look-up,
// builder state, registrations, registered sources, files, results). The
// coverage check fails when a member with a body has no row.
#include <sys/stat.h>

#include <functional>
#include <set>
#include <utility>

#include "vm/m4exechooks.h"
#include "base/hstring.h"
#include "builtins/b4bodies.h"
#include "defs/d8extend.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8regtables.h"
#include "platform/osdraw.h"
#include "records/m4blockcache.h"
#include "startup/m4product.h"
#include "compiler/q4callin.h"
#include "vm/q4hash.h"
#include "qobasm.h"
#include "sync/y4autosync.h"
#include "links/l4recordcheck.h"
#include "base/m4thread.h"
#include "deffixture.h"

namespace {

struct Row {
  int family;
  int index;
  std::string text;
  std::function<void(DefTest&)> check;
};

// A register with a text field, an integer, a date, a long and a matrix,
// left open for the member under test.
constexpr const char* kOpen =
    "RecordBegin(\"TVc\", \"-\", \"tvc\"); RecordField(\"Code\", 1, 20, \"\"); RecordField(\"Flag\", 10, 0, \"\");\n"
    "RecordField(\"Day\", 6, 0, \"\"); RecordField(\"Num\", 5, 0, \"\");\n";

std::string Open(const std::string& rest) { return std::string(kOpen) + rest; }
std::string Closed(const std::string& rest) { return Open(rest) + "EndRecord;\n"; }

int RegFieldOffset(const char* reg, const char* field) {
  const FileDesc2* d = DefTest::Reg(reg);
  const FieldDesc* f = d ? FieldNameDescC(d, field) : nullptr;
  return f ? f->fo : -2;
}

// User-interface text n as the thread reads it.
std::string UITextOf(int n) {
  hstring text;
  HSetStr(text, n);
  return std::string(text.data(), size_t(text.length()));
}

// The tables a registration member writes to, and the texts of the last
// entry of one, in the order the members take them.
enum class Table { kModule, kRegister, kSetting, kReport, kDocument, kMaintenance, kExport, kImport };

std::vector<std::string> FunctionTexts(const std::vector<Rp2Desc>& all) {
  if (all.empty()) return {};
  const Rp2Desc& f = all.back();
  return {f.title, f.windowClass, f.name, f.third, f.module};
}

std::vector<std::string> LastTexts(Table table) {
  switch (table) {
    case Table::kModule: {
      auto all = GetModsRecp();
      if (all.empty()) return {};
      return {all.back().name, all.back().iconName, all.back().code, all.back().roleText};
    }
    case Table::kRegister: {
      auto all = GetRegsRecp();
      if (all.empty()) return {};
      const RegisterEntry& r = all.back();
      return {r.firstTitle, r.secondTitle, r.windowTitle, r.registerName, r.module};
    }
    case Table::kSetting: {
      auto all = GetStRecp();
      if (all.empty()) return {};
      const StDesc& e = all.back();
      return {e.title, e.secondTitle, e.windowClass, e.module};
    }
    case Table::kReport: return FunctionTexts(GetRepRecp());
    case Table::kDocument: return FunctionTexts(GetDocRecp());
    case Table::kMaintenance: return FunctionTexts(GetMcwRecp());
    case Table::kExport: return FunctionTexts(GetEcwRecp());
    case Table::kImport: return FunctionTexts(GetIcwRecp());
  }
  return {};
}

void ExpectLastRegistration(Table table, std::vector<std::string> texts) { EXPECT_EQ(LastTexts(table), texts); }

bool NothingRegistered() {
  return GetModsRecp().empty() && GetRegsRecp().empty() && GetStRecp().empty() && GetRepRecp().empty() &&
         GetDocRecp().empty() && GetMcwRecp().empty() && GetEcwRecp().empty() && GetIcwRecp().empty();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A path of more than 255 bytes whose first 255 bytes name "short.txt"'s
// folder entry padded with slashes: the file layer would cut it to a name
// that exists.
std::string LongPath(const std::string& existing) { return existing + std::string(300, '/'); }

const std::vector<Row>& Family82() {
  static const std::vector<Row> rows = {
      {0x82, 0, "RecordBegin(\"AVc\", \"cv\", \"atag\"); EndRecord;",
       [](DefTest&) {
         const FileDesc2* d = DefTest::Reg("AVc");
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->simple, 0);
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->tagname + 1), d->tagname[0]), "atag");
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->cvname + 1), d->cvname[0]), "cv");
       }},
      {0x82, 9, "SimpleRecordBegin(\"SVc\", \"-\", \"s\"); EndRecord;",
       [](DefTest&) {
         ASSERT_NE(DefTest::Reg("SVc"), nullptr);
         EXPECT_EQ(DefTest::Reg("SVc")->simple, 1);
       }},
      {0x82, 1, Closed(""),
       [](DefTest&) {
         const FileDesc2* d = DefTest::Reg("TVc");
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->fieldCount, 4);
         const FieldDesc* f = FieldNameDescC(d, "Code");
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(f->type, M4Str);
         EXPECT_EQ(f->length, 20);
       }},
      {0x82, 5, Open(""), [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc"), nullptr); }},
      {0x82, 17, Closed("ImpExpLevel(\"3\");"), [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->impExpLevel, 3); }},
      {0x82, 69, Closed("FieldIsTransDate(\"Day\");"),
       [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->transDateFo, RegFieldOffset("TVc", "Day")); }},
      {0x82, 112, Closed("FieldIsLocation(\"Code\");"),
       [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->locationFo, RegFieldOffset("TVc", "Code")); }},
      {0x82, 113, Closed("FieldIsGroup(\"Code\"); FieldIsGroup(\"-\");"),
       [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->groupFo, -1); }},
      {0x82, 114, Closed("FieldIsUser(\"Code\");"),
       [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->userFo, RegFieldOffset("TVc", "Code")); }},
      {0x82, 115, Closed("FieldIsInvalid(\"Flag\");"),
       [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->invalidFo, RegFieldOffset("TVc", "Flag")); }},
      {0x82, 123, Closed("SerialNoBlock(\"NumBlock\");"),
       [](DefTest&) { EXPECT_STREQ(DefTest::Reg("TVc")->serialNoBlock, "NumBlock"); }},
      {0x82, 124, Closed("UsedInC(12);"), [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->usedInC, 12); }},
      {0x82, 127, Closed("REGISTERFORALLCOMPANIES(true);"),
       [](DefTest&) {
         EXPECT_EQ(DefTest::Reg("TVc")->flags & (kRegForAllCompanies | kRegAlwaysGlobal),
                   kRegForAllCompanies | kRegAlwaysGlobal);
       }},
      {0x82, 175, Closed("VirtualRegister;"),
       [](DefTest&) {
         EXPECT_NE(DefTest::Reg("TVc")->flags & kRegVirtual, 0u);
         EXPECT_EQ(DefTest::Reg("TVc")->impExpLevel, 0);
       }},
      {0x82, 2, Closed("MainKeyBegin(\"Code\", 7); KeySegment(\"Code\");"),
       [](DefTest&) {
         const KeyDesc* k = DefTest::Key(DefTest::Reg("TVc"), "Code");
         ASSERT_NE(k, nullptr);
         EXPECT_NE(k->keyFlags & kKeyMain, 0);
         EXPECT_NE(k->keyFlags & kKeyUnique, 0);
         EXPECT_EQ(KeyKind(k), 1);  // any non-zero flag
       }},
      {0x82, 3, Closed("KeyBegin(\"Two\"); KeySegment(\"Code\"); KeySegment(\"Num\");"),
       [](DefTest&) {
         const KeyDesc* k = DefTest::Key(DefTest::Reg("TVc"), "Two");
         ASSERT_NE(k, nullptr);
         EXPECT_EQ(k->segCount, 2);
         EXPECT_EQ(KeySegs(k)[1].segFo, RegFieldOffset("TVc", "Num"));
       }},
      {0x82, 4, Closed("KeyBegin(\"Day\"); KeySegment(\"Day\");"),
       [](DefTest&) {
         const KeyDesc* k = DefTest::Key(DefTest::Reg("TVc"), "Day");
         ASSERT_NE(k, nullptr);
         EXPECT_EQ(KeyKind(k), 0);
         EXPECT_EQ(k->keyFlags & kKeyMain, 0);
       }},
      // Both names of index 95 run one case.
      {0x82, 95, Closed("SubsetKeyBegin(\"S1\"); KeySegment(\"Code\"); SubsetKeyBegin2(\"S2\"); KeySegment(\"Num\");"),
       [](DefTest&) {
         for (const char* name : {"S1", "S2"}) {
           const KeyDesc* k = DefTest::Key(DefTest::Reg("TVc"), name);
           ASSERT_NE(k, nullptr) << name;
           EXPECT_EQ(KeyKind(k), 1) << name;
         }
       }},
      {0x82, 172, Closed("KeyBegin2(\"K2\", 70000); KeySegment(\"Code\");"),
       [](DefTest&) {
         const KeyDesc* k = DefTest::Key(DefTest::Reg("TVc"), "K2");
         ASSERT_NE(k, nullptr);
         EXPECT_EQ(k->keyParam, 70000);
       }},
      {0x82, 126, Closed("SynchronizationIndex;"),
       [](DefTest&) {
         const FileDesc2* d = DefTest::Reg("TVc");
         const KeyDesc* k = DefTest::Key(d, "SyncIndex");
         ASSERT_NE(k, nullptr);
         EXPECT_EQ(KeyKind(k), 2);
         EXPECT_EQ(k->segCount, 1);
         EXPECT_EQ(KeySegs(k)[0].segLength, 4);
         EXPECT_NE(d->flags & kRegHasSyncIndex, 0u);
       }},
      {0x82, 6,
       Closed("RecordField(\"Math\", 31, 0, \"\"); ArrayBegin(\"Ignored\", \"Rows\", 1);"
              "ArrayField(\"Art\", 1, 20, \"\"); ArrayField(\"Qty\", 5, 0, \"\"); EndArray;"),
       [](DefTest&) {
         const ArDesc* a = FileMatrix(DefTest::Reg("TVc"));
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->name + 1), a->name[0]), "Rows");
         EXPECT_EQ(a->rowFieldCount, 2);
         EXPECT_EQ(RowFields(a)[1].type, M4Long);
       }},
      {0x82, 7, Closed("RecordField(\"Math\", 31, 0, \"\"); ArrayBegin(\"M\", \"R\", 1); ArrayField(\"Art\", 1, 20, \"\"); EndArray;"),
       [](DefTest&) {
         const ArDesc* a = FileMatrix(DefTest::Reg("TVc"));
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(RowFields(a)[0].length, 20);
       }},
      {0x82, 8, Closed("RecordField(\"Math\", 31, 0, \"\"); ArrayBegin(\"M\", \"R\", 1); ArrayField(\"A\", 5, 0, \"\"); EndArray;"),
       [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->flags & kRegMatrixOpen, 0u); }},
      {0x82, 10,
       Closed("RecordField(\"Math\", 31, 0, \"\"); ArrayBegin(\"M\", \"R\", 2); ArrayField(\"A\", 5, 0, \"\");"
              "ArrayRowType(2); ArrayField(\"B\", 5, 0, \"\"); EndArray;"),
       [](DefTest&) {
         const ArDesc* a = FileMatrix(DefTest::Reg("TVc"));
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(RowFields(a)[1].rowType, 2);
         EXPECT_EQ(RowFields(a)[1].fo, 0);  // other row types overlay from 0
       }},
      {0x82, 11, "BlockBegin(\"TBlock\", \"cv\", \"tb\"); RecordField(\"Count\", 5, 0, \"\"); EndBlock;",
       [](DefTest&) {
         const BlockDesc* b = NameToBlock("TBlock");
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(b->fieldCount, 1);
         EXPECT_EQ(b->impExpLevel, 4);
       }},
      {0x82, 12, "BlockBegin(\"TBlock\", \"-\", \"tb\");", [](DefTest&) { EXPECT_EQ(NameToBlock("TBlock"), nullptr); }},
      {0x82, 18, "BlockBegin(\"TBlock\", \"-\", \"tb\"); BlockInServer; EndBlock;",
       [](DefTest&) { EXPECT_EQ(NameToBlock("TBlock")->blockFlags, kBlockInServer); }},
      {0x82, 19, "BlockBegin(\"TBlock\", \"-\", \"tb\"); BlockForAllCompanies; EndBlock;",
       [](DefTest&) { EXPECT_EQ(NameToBlock("TBlock")->blockFlags, kBlockForAllCompanies); }},
      // The three block flags build on one another; the block stays open
      // so the flags are read as the members left them.
      {0x82, 229, "BlockBegin(\"TBlock\", \"-\", \"tb\"); LOADBLOCKONSTARTUP;",
       [](DefTest&) { EXPECT_EQ(BlockBuildFlags(), 2 | 4 | (ggp->singleUserBlocks ? 1 : 0)); }},
      {0x82, 231, "BlockBegin(\"TBlock\", \"-\", \"tb\"); CACHEBLOCKINCLIENT;",
       [](DefTest&) { EXPECT_EQ(BlockBuildFlags(), 4 | (ggp->singleUserBlocks ? 1 : 0)); }},
      {0x82, 230, "BlockBegin(\"TBlock\", \"-\", \"tb\"); FORCESINGLEUSERONBLOCKCHANGE;",
       [](DefTest&) { EXPECT_EQ(BlockBuildFlags(), ggp->singleUserBlocks ? 1 : 0); }},
      {0x82, 146, Closed("NEWAUTOSYNCREGISTER(2, 1);"),
       [](DefTest&) {
         const FileDesc2* d = DefTest::Reg("TVc");
         EXPECT_EQ(d->syncDirection, 2);
         EXPECT_NE(d->flags & kRegLogFullImages, 0u);
         EXPECT_GE(RegFieldOffset("TVc", "UUID"), 0);
         EXPECT_NE(DefTest::Key(d, "SyncIndex"), nullptr);
       }},
      {0x82, 198, "BlockBegin(\"TBlock\", \"-\", \"tb\"); NEWAUTOSYNCBLOCK(3); EndBlock;",
       [](DefTest&) {
         const BlockDesc* b = NameToBlock("TBlock");
         EXPECT_EQ(b->syncDirection, 3);
         EXPECT_EQ(b->fieldCount, 2);
       }},
      // Language texts: the rows start with no language structure.
      {0x82, 13, "SString(5001, \"Hallo \" & \"Welt\");",
       [](DefTest&) { EXPECT_EQ(UITextOf(5001), "Hallo Welt"); }},
      {0x82, 94, "SETLANGMODE(0, \"DEU\", 0); SString(5002, \"Hallo\");",
       [](DefTest&) {
         LangStructType* deu = FindLangTable("DEU", false, true, false);
         EXPECT_STREQ(LangCodeOf(deu), "DEU");
         hstring text;
         ASSERT_TRUE(DoSetStr(5002, text, deu));
         EXPECT_EQ(std::string(text.data(), size_t(text.length())), "Hallo");
       }},
      {0x82, 225, "DICTTERM(\"Save\", \"Speichern\");",
       [](DefTest&) {
         hstring term, key;
         key.copyc("Save");
         ASSERT_TRUE(GetDictTerm(FindLangTable("", false, true, false), key, term));
         EXPECT_EQ(std::string(term.data(), size_t(term.length())), "Speichern");
       }},
      {0x82, 201, "BlockBegin(\"TBlock\", \"-\", \"tb\"); NEWAUTOSYNCHBLOCK(3); EndBlock;",
       [](DefTest&) {
         const BlockDesc* b = NameToBlock("TBlock");
         EXPECT_NE(b->blockFlags & kBlockSynced, 0);
         EXPECT_EQ(b->fieldCount, 0);
       }},
      {0x82, 242, "IF HasLocalization(\"ZZ\") BEGIN LogText(0, \"has zz\"); END ELSE BEGIN LogText(0, \"no zz\"); END;",
       nullptr},
      {0x82, 56, "MODULE(\"Mod\", \"Module\", 7, \"icon\");",
       [](DefTest&) {
         ExpectLastRegistration(Table::kModule, {"Mod", "Module", "icon", ""});
         EXPECT_EQ(GetModsRecp().back().number, 7);
         EXPECT_EQ(GetModsRecp().back().type, 0);
       }},
      {0x82, 244, "ROLEMOD(\"Role\", \"A role\", 3, \"ricon\", \"extra\");",
       [](DefTest&) {
         ExpectLastRegistration(Table::kModule, {"Role", "A role", "ricon", "extra"});
         EXPECT_EQ(GetModsRecp().back().type, 2);
       }},
      {0x82, 57, "REGISTER(\"Mod\", \"Customers\", \"CUVc\", \"cu\");",
       [](DefTest&) { ExpectLastRegistration(Table::kRegister, {"Mod", "Customers", "", "CUVc", "cu"}); }},
      {0x82, 58, "SETTING(\"Mod\", \"TBlock\", \"tb\");",
       [](DefTest&) { ExpectLastRegistration(Table::kSetting, {"Mod", "", "TBlock", "tb"}); }},
      {0x82, 59, "REPORT(\"a\", \"b\", \"c\", \"d\", \"e\");",
       [](DefTest&) { ExpectLastRegistration(Table::kReport, {"a", "b", "c", "d", "e"}); }},
      {0x82, 60, "Document(\"a\", \"b\", \"c\", \"d\", \"e\");",
       [](DefTest&) { ExpectLastRegistration(Table::kDocument, {"a", "b", "c", "d", "e"}); }},
      {0x82, 61, "MAINTENANCE(\"a\", \"b\", \"c\", \"d\");",
       [](DefTest&) {
         ExpectLastRegistration(Table::kMaintenance, {"a", "b", "c", "", "d"});
         EXPECT_EQ(GetMcwRecp().back().kind, kFunctionMaintenanceShown);
       }},
      {0x82, 62, "EXPORT(\"a\", \"b\", \"c\", \"d\");",
       [](DefTest&) { ExpectLastRegistration(Table::kExport, {"a", "b", "c", "", "d"}); }},
      {0x82, 63, "IMPORT(\"a\", \"b\", \"c\", \"d\");",
       [](DefTest&) { ExpectLastRegistration(Table::kImport, {"a", "b", "c", "", "d"}); }},
      {0x82, 64, "USERREPORT(1, \"a\", \"b\", \"c\");", [](DefTest&) { EXPECT_TRUE(NothingRegistered()); }},
      {0x82, 90, "SOURCEFILE(\"units\", 2); SOURCEFILE(\"bad\", 4);",
       [](DefTest&) {
         ASSERT_EQ(SourceFileCount(), 1);
         std::string path;
         int level = -1;
         ASSERT_TRUE(SourceFileAt(0, &path, &level));
         EXPECT_EQ(path, "units");
         EXPECT_EQ(level, 2);
       }},
  };
  return rows;
}

const std::vector<Row>& Family87() {
  static const std::vector<Row> rows = {
      {0x87, 2, "IF IsHighResScreen BEGIN LogText(0, \"high res\"); END;", nullptr},
      {0x87, 10, Closed("FieldIsOKBy(\"Code\");"),
       [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->okByFo, RegFieldOffset("TVc", "Code")); }},
      {0x87, 40, Closed("FieldIsHTMLFlag(\"Flag\"); FieldIsHTMLFlag(\"-\");"),
       [](DefTest&) { EXPECT_EQ(DefTest::Reg("TVc")->htmlFlagFo, -1); }},
      {0x87, 33, Closed("ChangeField(\"Code\", 1, 80, \"CUVc\");"),
       [](DefTest&) {
         const FieldDesc* f = FieldNameDescC(DefTest::Reg("TVc"), "Code");
         EXPECT_EQ(f->length, 80);
         EXPECT_STREQ(f->linkVc, "CUVc");
       }},
      {0x87, 35,
       Closed("RecordField(\"Math\", 31, 0, \"\"); ArrayBegin(\"M\", \"R\", 1); ArrayField(\"A\", 1, 10, \"\");"
              "ChangeMatrixField(\"A\", 1, 30, \"\"); EndArray;"),
       [](DefTest&) { EXPECT_EQ(RowFields(FileMatrix(DefTest::Reg("TVc")))[0].length, 30); }},
      {0x87, 34, Closed("KeyBegin(\"Gone\"); KeySegment(\"Code\"); KeyBegin(\"Kept\"); KeySegment(\"Num\"); DisableIndex(\"Gone\");"),
       [](DefTest&) {
         EXPECT_EQ(DefTest::Key(DefTest::Reg("TVc"), "Gone"), nullptr);
         EXPECT_NE(DefTest::Key(DefTest::Reg("TVc"), "Kept"), nullptr);
       }},
      {0x87, 30, "RegisterWS(\"Mod\", \"Name\", \"c\", \"d\", \"e\");",
       [](DefTest&) { ExpectLastRegistration(Table::kRegister, {"Mod", "Name", "c", "d", "e"}); }},
      {0x87, 50, "SettingWS(\"a\", \"b\", \"c\", \"d\");",
       [](DefTest&) { ExpectLastRegistration(Table::kSetting, {"a", "b", "c", "d"}); }},
      // A section extends the closed register; run twice under one tag of
      // 25 characters (stored cut to 20) it adds its field once.
      {0x87, 26,
       Closed("") + "RecordAddBegin(\"TVc\", \"tag-of-25-characters-xyz\"); RecordField(\"Extra\", 1, 10, \"\");"
                    "EndRecordAdd;\nRecordAddBegin(\"TVc\", \"tag-of-25-characters-xyz\");"
                    "RecordField(\"Extra\", 1, 10, \"\"); EndRecordAdd;",
       [](DefTest&) {
         const FileDesc2* d = DefTest::Reg("TVc");
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->fieldCount, 5);
         EXPECT_GT(RegFieldOffset("TVc", "Extra"), RegFieldOffset("TVc", "Num"));
       }},
      // Until EndRecordAdd publishes it, the register is the old one.
      {0x87, 27, Closed("") + "RecordAddBegin(\"TVc\", \"more\"); RecordField(\"Extra\", 1, 10, \"\");",
       [](DefTest&) {
         EXPECT_EQ(RegFieldOffset("TVc", "Extra"), -2);
         EndRecordAdd();
         EXPECT_GE(RegFieldOffset("TVc", "Extra"), 0);
       }},
      {0x87, 38, "AddLanguageLazily(\"lang/fin.txt\", \"FIN\", \"Suomi\");",
       [](DefTest&) {
         hstring path;
         LangLazyPath(FindLangTable("FIN", false, true, false), path);
         EXPECT_EQ(std::string(path.data(), size_t(path.length())), "lang/fin.txt");
       }},
      {0x87, 36, "LogText(0, \"a line from the definition\");", nullptr},
      {0x87, 31, "IF FileExists(\"def.qsl\") BEGIN LogText(0, \"file there\"); END;", nullptr},
      {0x87, 32, "IF DirExists(\".\") BEGIN LogText(0, \"folder there\"); END;", nullptr},
      {0x87, 49, "LogText(CountFilesInDir(\".\"), \"counted\");", nullptr},
      {0x87, 18, "CreateInitObj(7, 300, 0); AddToInitObj(1, \"feature\", false);", nullptr},
      {0x87, 19, "AddToInitObj(1, \"feature\", true);", nullptr},
      {0x87, 47, "LinkQOB(\"missing.qob\", 9);", nullptr},
  };
  return rows;
}

// The later families: key-name segments, texts and the block cache.
const std::vector<Row>& LaterFamilies() {
  static const std::vector<Row> rows = {
      // The text comes back whole through the stack.
      {0x83, 13, "SString(5003, \"Drei\"); SString(5004, USetStr(5003) & \"!\");",
       [](DefTest&) { EXPECT_EQ(UITextOf(5004), "Drei!"); }},
      // The thread's cached copy is dropped: the next load is a fresh one.
      {0x86, 125, "BlockBegin(\"TBlock\", \"-\", \"tb\"); RecordField(\"Count\", 5, 0, \"\"); EndBlock;",
       [](DefTest& t) {
         const BlockDesc* b = NameToBlock("TBlock");
         ASSERT_NE(b, nullptr);
         const int fo = GetBlpFdp(b)->fo;
         static_cast<char*>(BlockLoad(b))[fo] = 'x';
         EXPECT_EQ(static_cast<char*>(BlockLoad(b))[fo], 'x');
         ASSERT_TRUE(t.Run("PurgeBlockFromCache(\"NoSuchBlock\"); PurgeBlockFromCache(\"TBlock\");"));
         EXPECT_NE(static_cast<char*>(BlockLoad(b))[fo], 'x');
         ClearBlockCache();
       }},
      {0x84, 96,
       Closed("RecordField(\"Math\", 31, 0, \"\"); ArrayBegin(\"M\", \"R\", 1); ArrayField(\"Art\", 1, 20, \"\"); EndArray;"
              "KeyBegin(\"K\"); APPENDFIELDTOKEYNAME(\"Num\"); APPENDMATRIXFIELDTOKEYNAME(\"Art\", \"\");"
              "APPENDLISTFIELDTOKEYNAME(\"Code\"); AppendTagsToKeyName(\"Code\"); STOREINBASEKEY;"),
       [](DefTest&) {
         const KeyDesc* k = DefTest::Key(DefTest::Reg("TVc"), "K");
         ASSERT_NE(k, nullptr);
         ASSERT_EQ(k->nameSegCount, 4);
         const struct KeyNameSeg* segs = KeyNameSegs(k);
         EXPECT_EQ(segs[0].nameSegKind, 1);  // a long field
         EXPECT_EQ(segs[0].fo1, RegFieldOffset("TVc", "Num"));
         EXPECT_EQ(segs[1].nameSegKind, 2);
         EXPECT_EQ(segs[1].fo2, -1);
         EXPECT_EQ(segs[2].nameSegKind, 3);
         EXPECT_EQ(segs[3].nameSegKind, 4);
         EXPECT_NE(k->keyFlags & kKeyStoreInBase, 0);
       }},
  };
  return rows;
}

class DefTables : public DefTest {
 public:
  void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "0x" << std::hex << row.family << std::dec << " " << row.index);
      ResetDataDictionary();
      ResetLanguageTables();
      ClearRegistrations();
      ClearSourceFiles();
      LogCapture log;
      ASSERT_TRUE(Run(row.text)) << log.text();
      EXPECT_EQ(log.count("has no body"), 0) << log.text();
      if (row.check) row.check(*this);
    }
    ResetLanguageTables();
  }
};

TEST_F(DefTables, Family82) { RunRows(Family82()); }
TEST_F(DefTables, Family87) { RunRows(Family87()); }
TEST_F(DefTables, LaterFamilies) { RunRows(LaterFamilies()); }

// The registration look-ups read what the same run registered: a module
// by its code, a register's title by its name; unknown names answer false
// and the name itself.
TEST_F(DefTables, RegistrationLookUps) {
  ResetLanguageTables();
  ClearRegistrations();
  LogCapture log;
  ASSERT_TRUE(Run("MODULE(\"Mod\", \"Module\", 7, \"modcode\"); REGISTER(\"Customers\", \"All\", \"CUVc\", \"cu\");\n"
                  "IF ModuleExists(\"modcode\") BEGIN LogText(0, \"module there\"); END;\n"
                  "IF ModuleExists(\"nomod\") BEGIN LogText(0, \"nomod there\"); END;\n"
                  "LogText(0, \"title \" & REGISTERINTERFACENAME(\"CUVc\"));\n"
                  "LogText(0, \"unknown \" & REGISTERINTERFACENAME(\"NoVc\"));\n"))
      << log.text();
  EXPECT_EQ(log.count("module there"), 1) << log.text();
  EXPECT_EQ(log.count("nomod there"), 0) << log.text();
  EXPECT_EQ(log.count("title Customers"), 1) << log.text();
  EXPECT_EQ(log.count("unknown NoVc"), 1) << log.text();
  ResetLanguageTables();
}

// The members whose effect is a log line, a result or a file.
TEST_F(DefTables, ResultsAndFiles) {
  ASSERT_EQ(mkdir("qob", 0755), 0);
  Write("short.txt", "x");
  LogCapture log;
  ASSERT_TRUE(Run("IF HasLocalization(\"ZZ\") BEGIN LogText(0, \"has zz\"); END ELSE BEGIN LogText(0, \"no zz\"); END;\n"
                  "IF IsHighResScreen BEGIN LogText(0, \"high res\"); END ELSE BEGIN LogText(0, \"low res\"); END;\n"
                  "IF FileExists(\"short.txt\") BEGIN LogText(0, \"file there\"); END;\n"
                  "IF FileExists(\"none.txt\") BEGIN LogText(0, \"none there\"); END;\n"
                  "IF DirExists(\"qob\") BEGIN LogText(0, \"folder there\"); END;\n"
                  "IF DirExists(\"noqob\") BEGIN LogText(0, \"no folder there\"); END;\n"
                  "LogText(CountFilesInDir(\".\"), \"counted\");\n"
                  "CreateInitObj(7, 300, 0); AddToInitObj(1, \"feature\", false);\n"))
      << log.text();
  for (const char* line : {"no zz", "low res", "file there", "folder there", "counted"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  for (const char* line : {"none there", "no folder there"}) EXPECT_EQ(log.count(line), 0) << line;
  EXPECT_EQ(ReadWholeFile("qob/init.obj").substr(8), std::string("\x00\x01\x00\x07", 4) + "feature");
}

// Paths are taken whole: one longer than the file layer carries is refused
// with a log line, where a cut path would name another file.
TEST_F(DefTables, LongPathsAreRefusedNotCut) {
  Write("short.txt", "x");
  Write("inner.qsl", "LogText(0, \"inner ran\");");
  const std::string longShort = LongPath("short.txt");
  const std::string longInner = LongPath("inner.qsl");
  LogCapture log;
  ASSERT_TRUE(Run("IF FileExists(\"" + longShort + "\") BEGIN LogText(0, \"long path there\"); END;\n"
                  "EXEC_FILE(\"" + longInner + "\");\n"
                  "IF LINK_FILE(\"" + longInner + "\") BEGIN LogText(0, \"linked\"); END;\n"
                  "SOURCEFILE(\"" + longInner + "\", 0);\n"
                  "Compile_File(\"" + longInner + "\", \"out.qob\");\n"
                  "LogText(0, \"went on\");\n"))
      << log.text();
  EXPECT_EQ(log.count("long path there"), 0);
  EXPECT_EQ(log.count("inner ran"), 0);
  EXPECT_EQ(log.count("linked"), 0);
  EXPECT_EQ(log.count("went on"), 1);
  EXPECT_EQ(SourceFileCount(), 0);
  EXPECT_FALSE(Exists("out.qob"));
  for (const char* member : {"FileExists", "EXEC_FILE", "LINK_FILE", "SOURCEFILE", "Compile_File"})
    EXPECT_EQ(log.count(std::string(member) + ": a path of 309 bytes is longer than 255 bytes, refused"), 1)
        << member << "\n" << log.text();
}

// Script files and objects: run, linked, compiled (a compile writes
// nothing; its errors show it ran); code levels outside 0 to 3 refused.
TEST_F(DefTables, ScriptFiles) {
  Write("inner.qsl", "LogText(0, \"inner ran\");");
  Write("broken.qsl", "nosuch(;");
  LogCapture log;
  ASSERT_TRUE(Run("EXEC_FILE(\"inner.qsl\");\n"
                  "IF LINK_FILE(\"inner.qsl\") BEGIN LogText(0, \"linked\"); END;\n"
                  "SOURCEFILE(\"units\", -1);\n"
                  "LinkQOB(\"one.qob\", 9);\n"))
      << log.text();
  EXPECT_EQ(log.count("inner ran"), 2) << log.text();
  EXPECT_EQ(log.count("linked"), 1);
  EXPECT_EQ(SourceFileCount(), 0);
  EXPECT_EQ(log.count("SOURCEFILE: code level -1 is not 0 to 3, refused"), 1);
  EXPECT_EQ(log.count("LinkQOB: code level 9 is not 0 to 3, refused"), 1);

  ASSERT_TRUE(Run("Compile_File(\"broken.qsl\", \"one.qob\");"));
  const int once = log.count("File: broken.qsl");
  EXPECT_GT(once, 0) << log.text();
  ASSERT_TRUE(Run("CompileAndLinkFile(\"broken.qsl\", \"two.qob\", 1);"));
  EXPECT_EQ(log.count("File: broken.qsl"), 2 * once);
  ASSERT_TRUE(Run("CompileAndLinkFile(\"broken.qsl\", \"three.qob\", 4);"));
  EXPECT_EQ(log.count("File: broken.qsl"), 2 * once);
  EXPECT_EQ(log.count("CompileAndLinkFile: code level 4 is not 0 to 3, refused"), 1) << log.text();
}

// Program queries push one result of their declared type each; files,
// shell scripts, the call stack and the address book.
TEST_F(DefTables, ProgramQueriesFilesAndShell) {
  Write("gone.qob", "x");
  Write("gone.qdi", "x");
  Write("kept.txt", "x");
  Write("kept.qdi", "x");
  LogCapture log;
  ASSERT_TRUE(Run("IF PocketVersion BEGIN LogText(0, \"pocket\"); END;\n"
                  "IF Korvelheim BEGIN LogText(0, \"server edition\"); END;\n"
                  "LogText(COMPILETYPE + 1000, \"compile type\");\n"
                  "LogText(PROGRAMTYPE + 2000, \"program type\");\n"
                  "IF DEVELOPERMODE BEGIN LogText(0, \"developer\"); END;\n"
                  "IF SYSTEMSUPPORTSHTMLMAIL OR SYSTEMSUPPORTSHTMLLETTERS BEGIN LogText(0, \"html\"); END;\n"
                  "LogText(0, \"product [\" & ProductName & \"]\");\n"
                  "LogText(SCROLLBARWIDTH + 3000, \"scroll bar\");\n"
                  "LogText(0, \"window file [\" & CURRENTCOMPILINGWINDOWFILENAME & \"]\");\n"
                  "Delete_File(\"gone.qob\"); Delete_File(\"kept.txt\");\n"
                  "RunShellScript(\"echo ran > shell.txt\");\n"
                  "QSLCALLSTACK;\n"
                  "SETRECORDCHECKVC(\"CUVc\");\n"
                  "COPYTOLOCALADDRESSBOOK; IMPORTADDRESSBOOK;\n"
                  "LogText(0, \"me [\" & SystemDefaultEmail & \"]\");\n"))
      << log.text();
  EXPECT_EQ(log.count("pocket"), 0);
  EXPECT_EQ(log.count("1000 compile type"), 1) << log.text();
  EXPECT_EQ(log.count("program type"), 1);
  EXPECT_EQ(log.count("html"), 0);
  EXPECT_EQ(log.count("product ["), 1);
  EXPECT_EQ(log.count("3016 scroll bar"), 1) << log.text();
  EXPECT_EQ(log.count("window file []"), 1);
  EXPECT_EQ(RecordCheckVc(), "") << "this dictionary has no \"CUVc\": no register is chosen";
  EXPECT_EQ(RecordCheckPosition(), 0);
  EXPECT_FALSE(Exists("gone.qob"));
  EXPECT_FALSE(Exists("gone.qdi"));
  EXPECT_FALSE(Exists("kept.txt"));
  EXPECT_TRUE(Exists("kept.qdi"));
  EXPECT_EQ(ReadWholeFile("shell.txt"), "ran\n");
  EXPECT_EQ(log.count("Program requested a call stack printout"), 1);
  // No front window and an empty address book: nothing to copy or import.
  EXPECT_EQ(log.count("me []"), 1) << log.text();
  EXPECT_EQ(log.count("has no body"), 0) << log.text();
}

// Archives: one per execution context, a begin over an open archive ends
// it, members with none open do nothing; each logged.
TEST_F(DefTables, Archives) {
  Write("a.txt", "alpha");
  LogCapture log;
  ASSERT_TRUE(Run("ADDARCHIVEFILE(\"a.txt\", \"a.txt\"); ENDARCHIVE;\n"
                  "BEGINARCHIVETOFILE(\"first.qa\"); BEGINARCHIVEDIR(\"d\"); ADDARCHIVEFILE(\"a.txt\", \"a.txt\");\n"
                  "ENDARCHIVEDIR; ADDARCHIVEDIR(\"sub\", \"qob\");\n"
                  "BEGINARCHIVETOFILE(\"second.qa\"); ENDARCHIVE; ENDARCHIVE;\n"))
      << log.text();
  EXPECT_EQ(log.count("ADDARCHIVEFILE without an open archive, nothing done"), 1) << log.text();
  EXPECT_EQ(log.count("ENDARCHIVE without an open archive, nothing done"), 2) << log.text();
  EXPECT_EQ(log.count("BEGINARCHIVETOFILE over an open archive: the open archive was ended"), 1);
  const std::string first = ReadWholeFile("first.qa");
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first.substr(0, 2), std::string("V\x02", 2));
  EXPECT_EQ(first.back(), 'X');  // ended by the second begin
  EXPECT_NE(first.find("a.txt"), std::string::npos);
  EXPECT_EQ(ReadWholeFile("second.qa").back(), 'X');
}

// A context that ends with its archive open ends the archive (the file
// complete) and keeps no entry for a later context at its address.
TEST_F(DefTables, AContextEndingWithItsArchiveOpenEndsIt) {
  Write("a.txt", "alpha");
  LogCapture log;
  ASSERT_TRUE(Run("BEGINARCHIVETOFILE(\"open.qa\"); ADDARCHIVEFILE(\"a.txt\", \"a.txt\");\n")) << log.text();
  EXPECT_NE(ReadWholeFile("open.qa").back(), 'X');
  RunExecEndHooks(exec);
  EXPECT_EQ(log.count("ended with its archive open"), 1) << log.text();
  EXPECT_EQ(ReadWholeFile("open.qa").back(), 'X');
  ASSERT_TRUE(Run("ENDARCHIVE;\n"));
  EXPECT_EQ(log.count("ENDARCHIVE without an open archive, nothing done"), 1) << log.text();
}

// Compiles the unit, loads it as an object and calls the routine from
// native code; false when it did not compile or the call failed.
bool RunUnitRoutine(DefTest& t, const std::string& unit, const char* routine) {
  std::vector<unsigned char> code;
  const std::string err = CompileUnitText(t.exec, t.comp, unit, &code);
  if (!err.empty()) {
    ADD_FAILURE() << err;
    return false;
  }
  const std::string path =
      t.Write("unit.qob", QobFileBytes({{"qsl/unit.qsl", std::string(code.begin(), code.end()), 0, 0}}));
  if (!MakeQob(path.c_str(), 0, t.exec)) return false;
  const bool ok = CallQsl(routine);
  UnmapQob(path.c_str());
  return ok;
}

// The pen built-ins draw on the current port; FILLRECT's decimal sides are
// saturated to 16 bits and handed over as top, left, bottom, right.
TEST_F(DefTables, PenDrawing) {
  std::vector<OSDrawCall> calls;
  SetOSDrawSink([&](const OSDrawCall& c) { calls.push_back(c); });
  LogCapture log;
  const bool ran = RunUnitRoutine(*this,
                                  "GLOBAL PROCEDURE Pen() BEGIN\n"
                                  "  RECT r;\n"
                                  "  r.left = 6; r.top = 5.9; r.right = -40000; r.bottom = 100000;\n"
                                  "  SETPENPATTERN(3); MOVEPENTO(10, 20); DRAWLINETO(30, 40); FILLRECT(r, 7);\n"
                                  "END;\n",
                                  "Pen");
  SetOSDrawSink(OSDrawSink());
  ASSERT_TRUE(ran) << log.text();
  auto find = [&](const char* kind) -> const OSDrawCall* {
    for (const OSDrawCall& c : calls)
      if (c.kind == kind && c.depth == 0) return &c;
    return nullptr;
  };
  const OSDrawCall* pen = find("PenM4Pat");
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(pen->pattern, 3);
  const OSDrawCall* move = find("MoveM4To");
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->points, (std::vector<int>{10, 20}));
  const OSDrawCall* line = find("LineM4To");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->points, (std::vector<int>{10, 20, 30, 40}));  // from the pen position
  const OSDrawCall* fill = find("FillM4Rect");
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->points, (std::vector<int>{5, 6, 32767, -32768}));
  EXPECT_EQ(fill->pattern, 7);
}

// An archive into an area ends when the area's variable goes: leaving the
// block of the variable ends it (logged), and members after it find no
// open archive rather than writing into the freed area.
TEST_F(DefTables, AreaArchiveEndsWithItsVariable) {
  Write("a.txt", "alpha");
  LogCapture log;
  ASSERT_TRUE(RunUnitRoutine(*this,
                             "PROCEDURE Kept() BEGIN\n"
                             "  AREA kept;\n"
                             "  BEGINARCHIVETOAREA(kept); ADDARCHIVEFILE(\"a.txt\", \"a.txt\");\n"
                             "END;\n"
                             "PROCEDURE Twice() BEGIN\n"
                             "  AREA first, second;\n"
                             "  BEGINARCHIVETOAREA(first); BEGINARCHIVETOAREA(second); ENDARCHIVE;\n"
                             "END;\n"
                             "GLOBAL PROCEDURE AreaArchives() BEGIN\n"
                             "  Kept;\n"
                             "  ADDARCHIVEFILE(\"a.txt\", \"a.txt\"); ENDARCHIVE;\n"
                             "  Twice;\n"
                             "END;\n",
                             "AreaArchives"))
      << log.text();
  EXPECT_EQ(log.count("BEGINARCHIVETOAREA: the area's variable went away, the archive was ended"), 1) << log.text();
  EXPECT_EQ(log.count("ADDARCHIVEFILE without an open archive, nothing done"), 1) << log.text();
  EXPECT_EQ(log.count("ENDARCHIVE without an open archive, nothing done"), 1) << log.text();
  EXPECT_EQ(log.count("BEGINARCHIVETOAREA over an open archive: the open archive was ended"), 1) << log.text();
}

// The build identity and look switches of the global record, and the
// output of a shell script written back to its variable.
TEST_F(DefTables, BuildIdentitySwitchesAndScriptOutput) {
  const int32_t savedType = ggp->programType;
  ggp->windowMode = 2;
  ggp->calendarSwitch = 1;
  ggp->programType = 65;
  LogCapture log;
  const bool ran = RunUnitRoutine(
      *this,
      "GLOBAL PROCEDURE Switches() BEGIN\n"
      "  STRING 255 out; LONGINT status;\n"
      "  LogText(WindowsMode + 100, \"window mode\");\n"
      "  IF HasCalendar BEGIN LogText(0, \"calendar\"); END;\n"
      "  IF WhiteLabel BEGIN LogText(0, \"white label before\"); END;\n"
      "  SETWHITELABELPRODUCT(true);\n"
      "  IF WhiteLabel BEGIN LogText(0, \"white label after\"); END;\n"
      "  IF IsDravnikProduct BEGIN LogText(0, \"bank edition\"); END;\n"
      "  SETBUILDPROGRAMTYPE(42); SETBUILDPRODUCTCODE(\"VantorelCRM\" & \"-x\");\n"
      "  LogText(0, \"set [\" & StringFromStringSet(4, \"code7\") & \"]\");\n"
      "  out = \"old\";\n"
      "  status = RunShellScriptGetStdout(\"echo one; echo two >&2; exit 3\", out);\n"
      "  LogText(status, \"[\" & out & \"]\");\n"
      "END;\n",
      "Switches");
  ggp->programType = savedType;
  ggp->windowMode = 0;
  ggp->calendarSwitch = 0;
  const int whiteLabel = ggp->whiteLabel;
  ggp->whiteLabel = 0;
  ASSERT_TRUE(ran) << log.text();
  for (const char* line : {"102 window mode", "calendar", "white label after", "bank edition", "set [code7]",
                           "3 [one\\ntwo\\n]"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
  EXPECT_EQ(log.count("white label before"), 0);
  EXPECT_EQ(whiteLabel, 1);
  EXPECT_EQ(ggp->buildProgramType, 42);
  hstring code;
  GetBuildProductCode(code);
  EXPECT_EQ(std::string(code.data(), size_t(code.length())), "VantorelCRM-x");
  ggp->buildProgramType = 75;
  SetBuildProductCode(hstring());
}

// A register or block joins the automatic synchronisation for the company
// given, once per company; a block only when it is marked for sync, and
// only once whatever the company.
TEST_F(DefTables, AutoSyncRegistersAndBlocks) {
  ClearAutoSync();
  ASSERT_TRUE(Run(Closed("") + "BlockBegin(\"TBlock\", \"-\", \"tb\"); RecordField(\"Note\", 1, 20, \"\"); "
                               "NEWAUTOSYNCBLOCK(0); EndBlock;"));
  LogCapture log;
  ASSERT_TRUE(RunUnitRoutine(*this,
                             "GLOBAL PROCEDURE Sync() BEGIN\n"
                             "  RECORD TVc r; RECORD TBlock b;\n"
                             "  ADDREGISTERTOAUTOSYNC(r, 3); ADDREGISTERTOAUTOSYNC(r, 3); ADDREGISTERTOAUTOSYNC(r, 4);\n"
                             "  ADDBLOCKTOAUTOSYNC(b, 5); ADDBLOCKTOAUTOSYNC(b, 6);\n"
                             "END;\n",
                             "Sync"))
      << log.text();
  for (int company : {3, 4}) {
    const auto registers = AutoSyncRegisters(company);
    ASSERT_EQ(registers.size(), 1u) << company;
    EXPECT_EQ(registers[0].name, "TVc");
  }
  const auto blocks = AutoSyncBlocks(5);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].name, "TBlock");
  EXPECT_TRUE(AutoSyncBlocks(6).empty());
  EXPECT_EQ(exec->stackSz, 96);
  ClearAutoSync();
}

// Every member with a body has a row in its family's table or is checked
// by one of the tests above.
TEST(DefCoverage, EveryBodyHasARow) {
  std::set<std::pair<int, int>> covered;
  for (const auto* rows : {&Family82(), &Family87(), &LaterFamilies()})
    for (const Row& r : *rows) covered.insert({r.family, r.index});
  for (auto pair : std::initializer_list<std::pair<int, int>>{
           {0x82, 75},  {0x82, 88},  {0x82, 139}, {0x82, 166}, {0x82, 129}, {0x82, 130}, {0x87, 36},
           {0x88, 18},  {0x82, 87},  {0x82, 105}, {0x82, 111}, {0x82, 117}, {0x82, 118}, {0x82, 119},
           {0x82, 120}, {0x82, 121}, {0x82, 122}, {0x82, 125}, {0x82, 136}, {0x82, 143}, {0x82, 158},
           {0x82, 192}, {0x82, 197}, {0x82, 210}, {0x82, 211}, {0x82, 220}, {0x82, 223}, {0x82, 20},  {0x82, 203}, {0x82, 214}, {0x82, 224}, {0x82, 226},
           // The pen built-ins run in DefTables.PenDrawing.
           {0x84, 87}, {0x84, 88}, {0x84, 89}, {0x84, 90},
           // Report progress runs through a report at the server (server/reportlist_test.cpp).
           {0x88, 83},
           // The data observers run through a script (observers_run_test.cpp).
           {0x88, 75},  {0x88, 76},  {0x88, 77},  {0x88, 78},  {0x88, 79},  {0x88, 128}, {0x88, 129}, {0x88, 131},
           {0x82, 240}, {0x87, 25},  {0x87, 37},  {0x87, 39},  {0x87, 48},  {0x84, 148}, {0x85, 129}, {0x82, 221}, {0x82, 222}, {0x84, 114},  {0x84, 97},  {0x84, 98},  {0x84, 113}, {0x86, 157},
           // The report list's members run through a script (server/reportlist_test.cpp).
           {0x85, 106}, {0x88, 140},
           // The read-flag members run through a script (links/readflag_test.cpp).
           {0x83, 182}, {0x83, 191}, {0x88, 151},
           // The chat-bot line runs through a script (links/viewdata_test.cpp).
           {0x88, 196},
           // The report-generator specification window opens through a
           // client process (forms/repgenserver_test.cpp).
           {0x85, 248},
           // MESSAGEBOX runs through the program (amac/messagebox_test.cpp),
           // CHECKMARKBOX too, as the invoice's mail confirms itself
           // (amac/mailinvoice_test.cpp).
           {0x83, 206}, {0x86, 204},
           // SystemDefaultEmail runs in ProgramQueriesFilesAndShell.
           {0x86, 195}})
    covered.insert(pair);
  // The window members are each run by DefWindows.EveryMemberRunsAndAddsItsItem.
  for (int i = 0; i < DefWindowMemberCount(); i++) {
    int family = 0, index = 0;
    DefWindowMemberPops(i, &family, &index);
    covered.insert({family, index});
  }
  // The record members have their own tables (records_test.cpp); the set
  // members run through a script (sets_run_test.cpp), the client members
  // have theirs (client_test.cpp), the database resets run through the
  // program (records/reopen_test.cpp).
  for (BuiltinCases list : {Record83Cases(), Record84Cases(), Record85Cases(), Record86Cases(), Record88Cases(), RecordLinkCases(),
                            RecordStateCases(), RecordBlobCases(), SetCases(), ClientCases(), DatabaseCases(), LoginCases(),
                            RecordTextCases(), RecordFactCases(), RecordProgCases(), RecordAccessCases(), RecordBalanceCases(), RecordPackCases(),
                            Text83Cases(), Text84Cases(), Area84Cases(), Data85Cases(), Files86Cases(),
                            Text88Cases(), Arrays86Cases(),  // text_test.cpp, text88_test.cpp
                            NetWebCases()})  // netweb_test.cpp
    for (int i = 0; i < list.count; i++) covered.insert({list.cases[i].family, list.cases[i].index});
  // The web, socket and device members have theirs (netserved_test.cpp);
  // the window members run in the program (winmgr/binary_test.cpp).
  // The import and export members run through the program and their
  // callees' tables (impex/textbackup_run_test.cpp, impinput_test.cpp,
  // regexportseq_test.cpp).
  // The report, export and import file members have theirs
  // (report_test.cpp); the planner members run through a script
  // (planner/planner_test.cpp), and so do the progress members
  // (progress_run_test.cpp).
  for (BuiltinCases list : {NetServedCases(), NetSocketCases(), DeviceCases(), WindowCases(), ImpexCases(),
                            Report83Cases(), PlannerCases(), Progress88Cases()})
    for (int i = 0; i < list.count; i++) covered.insert({list.cases[i].family, list.cases[i].index});
  for (int i = 0; i < BuiltinCaseCount(); i++) {
    const BuiltinCase& c = BuiltinCaseAt(i);
    EXPECT_TRUE(covered.count({c.family, c.index})) << "no row for 0x" << std::hex << int(c.family) << std::dec
                                                   << " " << int(c.index);
  }
}

}  // namespace
