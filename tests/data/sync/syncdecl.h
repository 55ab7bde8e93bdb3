// The registers and blocks of datadef.qsl declared in a process through
// the dictionary's builders, field for field as the data definition
// declares them, so that records this process packs are the server's: for
// the sync tests, the benchmark and the fuzz target. "UserVc" and "RLinkVc"
// only when asked (test fixtures declare their own).
#pragma once

#include "defs/d8build.h"
#include "defs/d8keys.h"
#include "engine/d4types.h"
#include "startup/m4global.h"

namespace syncdata {

inline void Field(const char* name, M4Type type, short length = 0) { Rec2Field(ggp, name, type, length, "", 0); }
inline void Key(const char* name, bool main, std::initializer_list<const char*> segments) {
  Key2Begin(name, main ? 1 : 0, 0, main ? 1 : 0, 0, -1);
  for (const char* s : segments) Key2Seg(s);
}

inline void DeclareSyncDictionary(bool withUsers, bool withLinks) {
  if (withUsers) {
    StRc(ggp, nullptr, "UserVc", 0, "uservc", "-", 0);
    Field("Code", M4Str, 20);
    Field("Name", M4Str, 40);
    Field("NewPassWord", M4Long);
    Field("PassWordHash", M4Str, 100);
    Field("PassWordSalt", M4Str, 60);
    Field("PassWordAlgorithm", M4Int);
    Field("PassWordCost", M4Long);
    Field("AccessGroup", M4Str, 60);
    NewAutosyncHeader(0, 0);
    Key("Code", true, {"Code"});
    EndRc(ggp);
    StRc(ggp, nullptr, "AccessVc", 0, "accessvc", "-", 0);
    Field("Code", M4Str, 20);
    Field("AccessGroup", M4Str, 60);
    Field("Math", M4Matrix);
    StAr("Math", 1);
    Ar2Field(ggp, "stp", M4Int, 0, "");
    Ar2Field(ggp, "AccType", M4Int, 0, "");
    Ar2Field(ggp, "AccName", M4Str, 40, "");
    Ar2Field(ggp, "AccLevel", M4Int, 0, "");
    EndAr();
    Key("Code", true, {"Code"});
    EndRc(ggp);
  }

  StRc(ggp, nullptr, "PollRegWithSyncVc", 0, "pollregwithsyncvc", "-", 0);
  Field("SerNr", M4Long);
  Field("VcName", M4Str, 60);
  Field("FromCompCode", M4Str, 20);
  Field("ServerIP", M4Str, 60);
  Field("ServerPort", M4Long);
  Field("UserCode", M4Str, 20);
  Field("Password", M4Str, 20);
  Field("EnqKey", M4Str, 60);
  Field("Status", M4Str, 200);
  Field("Closedf", M4Int);
  Key("SerNr", true, {"SerNr"});
  EndRc(ggp);
  StRc(ggp, nullptr, "TstSyncVc", 0, "tstsyncvc", "-", 0);
  Field("SerNr", M4Long);
  Field("Code", M4Str, 20);
  Field("Name", M4Str, 40);
  Field("Qty", M4Long);
  Field("Amount", M4Val);
  Field("TransDate", M4Date);
  Field("Comment", M4Str, 60);
  Field("Flag", M4Int);
  Field("Ref", M4Str, 20);
  Field("Note", M4Str, 60);
  NewAutosyncHeader(0, 1);
  Key("SerNr", true, {"SerNr"});
  Key("Code", false, {"Code", "SerNr"});
  EndRc(ggp);

  StRc(ggp, nullptr, "TstMatVc", 0, "tstmatvc", "-", 0);
  Field("SerNr", M4Long);
  Field("Name", M4Str, 40);
  Field("Math", M4Matrix);
  StAr("Math", 1);
  Ar2Field(ggp, "Note", M4Str, 20, "");
  EndAr();
  NewAutosyncHeader(0, 0);
  Key("SerNr", true, {"SerNr"});
  EndRc(ggp);

  StRc(ggp, nullptr, "TstOneWayVc", 0, "tstonewayvc", "-", 0);
  Field("SerNr", M4Long);
  Field("Name", M4Str, 40);
  NewAutosyncHeader(1, 0);
  Key("SerNr", true, {"SerNr"});
  EndRc(ggp);

  StRc(ggp, nullptr, "TstPlainVc", 0, "tstplainvc", "-", 0);
  Field("SerNr", M4Long);
  Field("Name", M4Str, 40);
  Key("SerNr", true, {"SerNr"});
  EndRc(ggp);

  StRc(ggp, nullptr, "Attach2Vc", 0, "attach2vc", "-", 0);
  Field("SerNr", M4Long);
  Field("FileName", M4Str, 200);
  Field("FileSize", M4Long);
  Field("PackTyp", M4Int);
  Field("Uploading", M4Int);
  Field("Comment", M4Str, 60);
  NewAutosyncHeader(0, 0);
  Key("SerNr", true, {"SerNr"});
  EndRc(ggp);

  if (withLinks) {
    StRc(ggp, nullptr, "RLinkVc", 0, "rlinkvc", "-", 0);
    Field("FromRecidStr", M4Str, 120);
    Field("ToRecidStr", M4Str, 120);
    Field("Comment", M4Str, 60);
    Field("LinkType", M4Int);
    Key("MainKey", true, {"FromRecidStr", "ToRecidStr"});
    Key("ToRecKey", false, {"ToRecidStr", "FromRecidStr"});
    EndRc(ggp);
  }

  StRc(ggp, nullptr, "SyncProgressVc", 0, "syncprogressvc", "-", 0);
  Field("Vc", M4Str, 60);
  for (const char* f : {"SyncToServerPos", "SyncFromServerPos", "SyncToServerDelPos", "SyncFromServerDelPos"})
    Field(f, M4ULong64);
  Key("Vc", true, {"Vc"});
  EndRc(ggp);

  StRc(ggp, nullptr, "UUIDHistoryVc", 0, "uuidhistoryvc", "-", 0);
  Field("ForUUID", M4UUID);
  Field("VcName", M4Str, 60);
  Field("HistSeqNo", M4ULong64);
  Field("Op", M4Int);
  Field("OriginalImage", M4Blob);
  Field("Date", M4Date);
  Key("ForUUID", true, {"ForUUID", "HistSeqNo"});
  Key("OpSeqNo", false, {"VcName", "Op", "HistSeqNo"});
  Key("Timestamp", false, {"Date", "Op", "HistSeqNo"});
  EndRc(ggp);

  StRc(ggp, nullptr, "ResolveConflictVc", 0, "resolveconflictvc", "-", 0);
  Field("Vc", M4Str, 60);
  Field("Math", M4Matrix);
  StAr("Math", 1);
  Ar2Field(ggp, "Row", M4Int, 0, "");
  Ar2Field(ggp, "FieldName", M4Str, 60, "");
  Ar2Field(ggp, "LocalValue", M4Str, 250, "");
  Ar2Field(ggp, "RemoteValue", M4Str, 250, "");
  EndAr();
  EndRc(ggp);

  StRc(ggp, nullptr, "ClientSyncProgressVc", 0, "clientsyncprogressvc", "-", 0);
  Field("MachineCode", M4Str, 60);
  Field("Math", M4Matrix);
  StAr("Math", 1);
  Ar2Field(ggp, "vcname", M4Str, 60, "");
  Ar2Field(ggp, "LastAckSeq", M4ULong64, 0, "");
  EndAr();
  Key("MachineCode", true, {"MachineCode"});
  EndRc(ggp);

  StBl("SyncOptionBlock", "syncoptionblock", "-");
  Field("Activate", M4Int);
  Field("SyncItemImages", M4Int);
  Field("Interval", M4Int);
  EndBl();
  StBl("ModuleBlock", "moduleblock", "-");
  Field("ExportSeqNr", M4Int);
  EndBl();
  StBl("TstSyncBlock", "tstsyncblock", "-");
  Field("Text", M4Str, 60);
  Field("Count", M4Long);
  NewAutosyncBlockHeader(0, 1);
  EndBl();
  StBl("TstRowsBlock", "tstrowsblock", "-");
  StAr("Rows", 1);
  Ar2Field(ggp, "Code", M4Str, 10, "");
  EndAr();
  NewAutosyncBlockHeader(0, 0);
  EndBl();
}

}  // namespace syncdata
