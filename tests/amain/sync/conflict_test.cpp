// Conflicts: the register's hook and its default, the mail rule on both
// sides, and the conflict window a client opens (here without a display)
// on a record listing every field of both versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/osheadless.h"
#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/sync/syncfixture.h"
#include "base/m4baseenv.h"
#include "engine/d4byteturn.h"
#include "engine/d4pack.h"
#include "files/f4file.h"
#include "qobasm.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "startup/m4seams.h"
#include "sync/y4conflict.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncrecv.h"
#include "vm/m4execarea.h"
#include "vm/m4valapi.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

using namespace synctest;
using namespace dbfixture;

constexpr const char kUnits[] =
    "WINDOW ResolveConflictDClass BEGIN WINDOWBEGIN(\"Conflict\", ResolveConflictDClass, 3, \"\"); "
    "USEVIEW(ResolveConflictVc); EndWindow; END;\n";

std::string ConflictS(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0)); }

int32_t g_answer = 0;
int g_calls = 0;
int AnswerHook(FileDesc2*, void*, void*, int fromClient, int op, int) {
  g_calls++;
  EXPECT_EQ(fromClient, 1);
  EXPECT_EQ(op, kSyncOpDelete);
  return g_answer;
}

int16_t NoServer(int16_t, const m4area*, handle_dummy_struct** reply) {
  *reply = nullptr;
  return kStatusOK;
}

class SyncConflict : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    DeclareSyncRegisters();
    Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Math", M4TextField},
             {RecordField, "ServerSeqno", M4ULong64}, {AutosyncRegister}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    CreateDatabase();
    InstallLayerSeams();
    exec = GetThreadExec();
    if (!exec) exec = NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    glCompType* comp = SetUpCompiler();
    std::vector<unsigned char> code;
    ASSERT_EQ(CompileUnitText(exec, comp, kUnits, &code), "");
    qob_ = tmp.file("conflict.qob");
    WriteBytes(qob_, QobFileBytes({{"qsl/conflict.qsl", std::string(code.begin(), code.end()), 0, 0}}));
    ASSERT_TRUE(MakeQob(qob_.c_str(), 0, exec));
    ClearAutoSync();
    mat = NameToVc(ggp, "TstMatVc");
    mail = NameToVc(ggp, "MailVc");
  }
  void TearDown() override {
    for (int w = 1; w <= 100; w++)
      if (WindowOpen(w)) WClose(short(w), 1);
    HeadlessReset();
    ClearAllWindowDefs();
    UnmapQob(qob_.c_str());
    DoUnmapFilesOnIdle();
    while (exec->stackSz > 96 && exec->top->type != STYP_DV) Pop_nul(exec);
    ClearAutoSync();
    OwnRegistersDbTest::TearDown();
  }
  record Mat(const char* name, int rows) {
    record r(mat);
    r.set_long("SerNr", 1);
    r.set_cstring("Name", name);
    row line(mat);
    for (int i = 0; i < rows; i++) {
      line.set_cstring("Note", (std::string(name) + std::to_string(i)).c_str());
      r.add_row(line);
    }
    return r;
  }
  record Mail(const char* text, uint64_t serverSeqno) {
    record r(mail);
    r.set_long("SerNr", 1);
    hstring t;
    r.set_textfield("Math", t.copyc(text));
    r.set_seqnr("ServerSeqno", serverSeqno);
    return r;
  }
  std::string MathOf(const record& r) {
    hstring t;
    r.get_textfield("Math", t);
    return ConflictS(t);
  }
  glExecType* exec = nullptr;
  std::string qob_;
  FileDesc2* mat = nullptr;
  FileDesc2* mail = nullptr;
};

// A client's record changed on both sides opens the conflict window on a
// record of every field: rows in both versions with both values, the rows
// of the longer one alone after them.
TEST_F(SyncConflict, AClientOpensTheConflictWindowOnEveryField) {
  AddRegisterToAutoSync(mat, 1);
  record local = Mat("mine", 3);
  m4_uuid_t id{};
  M4RandomBytes(id.bytes, 20);
  local.set_uuid("UUID", &id);
  local.set_long("SyncFlags", kSyncFlagChanged);
  {
    SyncingScope syncing;
    ASSERT_TRUE(RecordInsert(mat, local.get_dpr()));
  }
  record remote = Mat("theirs", 5);
  remote.set_uuid("UUID", &id);
  remote.set_seqnr("ServerSequence", 90);
  const M4Transport saved = SetM4Transport(NoServer);
  const hstring body = Body([&](m4area* b) { RecordBody(b, 1, 0, remote, false, 0); });
  mem_reader in = Reader(body);
  NewReceiveSyncPost(in, 0);
  SetM4Transport(saved);

  const int wn = WNameFind("ResolveConflictDClass", CurCompileType());
  ASSERT_GT(wn, 0);
  FileDesc2* conflicts = NameToVc(ggp, "ResolveConflictVc");
  record shown(conflicts, WindowDesc(wn)->ra, nullptr);
  std::vector<std::string> lines;
  row line(conflicts);
  for (int r = 0; r < shown.count_rows(); r++) {
    shown.get_row(r, line);
    hstring name, a, b;
    line.get_string("FieldName", name);
    line.get_string("LocalValue", a);
    line.get_string("RemoteValue", b);
    lines.push_back(std::to_string(line.get_integer("Row")) + " " + ConflictS(name) + " " + ConflictS(a) + "|" + ConflictS(b));
  }
  shown.abandon();
  // Every field of the record (equal ones too), then the matrix cells.
  ASSERT_EQ(lines.size(), size_t(mat->fieldCount) + 5);
  EXPECT_EQ(lines[0], "-1 SerNr 1|1");
  EXPECT_EQ(lines[1], "-1 Name mine|theirs");
  const size_t cells = size_t(mat->fieldCount);
  EXPECT_EQ(lines[cells], "0 Note mine0|theirs0");
  EXPECT_EQ(lines[cells + 2], "2 Note mine2|theirs2");
  EXPECT_EQ(lines[cells + 3], "3 Note |theirs3");
  EXPECT_EQ(lines[cells + 4], "4 Note |theirs4");
  // The client kept its record.
  record stored(mat);
  ASSERT_TRUE(ReadByUUID(mat, id, stored, nullptr, nullptr, 1));
  EXPECT_EQ(stored.count_rows(), 3);
}

// A program running unattended (here a server following another server)
// keeps the conflict as a conflict and opens no window: no one is there to
// answer it.
TEST_F(SyncConflict, AnUnattendedProgramOpensNoConflictWindow) {
  AddRegisterToAutoSync(mat, 1);
  record local = Mat("mine", 1);
  m4_uuid_t id{};
  M4RandomBytes(id.bytes, 20);
  local.set_uuid("UUID", &id);
  local.set_long("SyncFlags", kSyncFlagChanged);
  {
    SyncingScope syncing;
    ASSERT_TRUE(RecordInsert(mat, local.get_dpr()));
  }
  record remote = Mat("theirs", 1);
  remote.set_uuid("UUID", &id);
  remote.set_seqnr("ServerSequence", 90);
  const bool wasServer = gbasep->cmd.server;
  gbasep->cmd.server = true;
  ResolveConflict(local, remote);
  gbasep->cmd.server = wasServer;
  const int wn = WNameFind("ResolveConflictDClass", CurCompileType());
  EXPECT_LE(wn, 0);
  ResolveConflict(local, remote);
  EXPECT_GT(WNameFind("ResolveConflictDClass", CurCompileType()), 0) << "attended, the window opens";
}

// The register's hook decides; without one every conflict is a conflict
// (1) and the action stays.
TEST_F(SyncConflict, TheRegistersHook) {
  record local = Mat("a", 0), remote = Mat("b", 0);
  kSyncResultAction action = kSyncActionIgnore;
  EXPECT_EQ(AutoResolveConflict(local, remote, kSyncOpDelete, &action, 1), kSyncResultConflict);
  EXPECT_EQ(action, kSyncActionIgnore);
  RegisterNativeHook("TstMatVcRecordAutoresolveConflict", AnswerHook);
  SetAllFideToClosed();
  for (int32_t answer : {0, 7}) {
    g_answer = answer;
    action = kSyncActionIgnore;
    EXPECT_EQ(AutoResolveConflict(local, remote, kSyncOpDelete, &action, 1), answer);
    EXPECT_EQ(action, answer == 0 ? kSyncActionDelete : kSyncActionIgnore);
  }
  EXPECT_EQ(g_calls, 2);
}

// A mail changed on both sides: on a server the client's additions to
// "Math" are kept on top of the server's mail, an earlier change is a
// conflict; on a client the server's copy is ignored, and a conflict only
// when the client has nothing unsent.
TEST_F(SyncConflict, TheMailRule) {
  // The mail as the client got it at 10; changed on the server at 15.
  record base = Mail("hello", 10);
  m4_uuid_t id{};
  M4RandomBytes(id.bytes, 20);
  base.set_uuid("UUID", &id);
  FileDesc2* hist = NameToVc(ggp, "UUIDHistoryVc");
  for (uint64_t seq : {10, 15}) {
    record h(hist);
    h.set_uuid("ForUUID", &id);
    h.set_cstring("VcName", "MailVc");
    h.set_seqnr("HistSeqNo", seq);
    if (seq == 15) {
      record copy = base;
      Do_ByteTurnPost(mail, copy.get_dpr(), kTurnToStored);
      h.set_blob_no_dup("OriginalImage", D4RecordPack(mail, copy.get_dpr()));
    }
    ASSERT_TRUE(RecordInsert(hist, h.get_dpr()));
  }
  record local = Mail("hello, and the server's reply", 15);
  local.set_uuid("UUID", &id);
  struct Row {
    const char* what;
    const char* remote;
    int32_t result;
    kSyncResultAction action;
    const char* math;  // of the remote record afterwards
  };
  const Row rows[] = {
      {"appended", "hello world", 0, kSyncActionUpdate, "hello, and the server's reply world"},
      {"changed earlier text", "HELLO", 1, kSyncActionIgnore, "HELLO"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    record remote = Mail(row.remote, 10);
    remote.set_uuid("UUID", &id);
    kSyncResultAction action = kSyncActionIgnore;
    EXPECT_EQ(AutoResolveConflict(local, remote, kSyncOpUpdate, &action, 1), row.result);
    EXPECT_EQ(action, row.action);
    EXPECT_EQ(MathOf(remote), row.math);
  }
  // No history at the client's sequence: a conflict.
  record unknown = Mail("hello world", 11);
  unknown.set_uuid("UUID", &id);
  kSyncResultAction action = kSyncActionUpdate;
  EXPECT_EQ(AutoResolveConflict(local, unknown, kSyncOpUpdate, &action, 1), 1);

  for (int32_t flags : {0, int32_t(kSyncFlagChanged), int32_t(kSyncFlagSent), int32_t(kSyncFlagConflict)}) {
    local.set_long("SyncFlags", flags);
    action = kSyncActionUpdate;
    const bool unsent = (flags & (kSyncFlagChanged | kSyncFlagSent)) != 0;
    EXPECT_EQ(AutoResolveConflict(local, unknown, kSyncOpUpdate, &action, 0), unsent ? 0 : 1) << flags;
    EXPECT_EQ(action, kSyncActionIgnore);
  }
}

// The decision line with "--debug-autosync": at most 255 bytes, the
// trailing pieces left out.
TEST_F(SyncConflict, TheDecisionLine) {
  const uint8_t saved = ggp->cmd.debugAutosync;
  ggp->cmd.debugAutosync = 1;
  const int verbosity = ggp->verbosity;
  ggp->verbosity = 0;
  record r = Mat("short", 0);
  r.set_seqnr("ServerSequence", 0);
  LogCapture log;
  LogActionToUUID(r, "a decision");
  LogActionToUUID(r, std::string(300, 'x').c_str());
  ggp->verbosity = verbosity;
  ggp->cmd.debugAutosync = saved;
  const std::string text = log.text();
  EXPECT_NE(text.find("TstMatVc server sequence: 0 main key: \"1\" --- " + UUIDText(UUIDOf(r)) + " --- a decision --- 0"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(std::string(300, 'x')), std::string::npos);
  EXPECT_EQ(log.count("TstMatVc server sequence: 0"), 2) << text;
}

}  // namespace
