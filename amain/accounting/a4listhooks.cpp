#include "accounting/a4listhooks.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "compiler/q4callin.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4slots.h"
#include "engine/d4types.h"
#include "forms/g4pastespec.h"
#include "phone/p4chat.h"
#include "records/m4blockcache.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "accounting/a4serial.h"
#include "server/s4serverenv.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4userslist.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/q4hash.h"
#include "wire/c4writers.h"

namespace {

// Runs routine with a result cell and the record; the stack is restored on
// every path. True when the routine ran and left its result on top.
template <typename Take>
bool CallWithRecord(const char* routine, FileDesc2* reg, void* image, VarPool* pool, bool textResult, Take take) {
  glExecType* exec = GetThreadExec();
  if (!exec || !routine || !*routine) return false;
  const int32_t before = exec->stackSz;
  const int depth = StackDepth(exec);
  VarPool* savedPool = exec->varPool;
  if (pool) exec->varPool = pool;
  if (textResult) Push_hstr(hstring(), exec);
  else Push_int(0, exec);
  Push_C_record(reg, image, exec);
  const bool ran = CallQsl(routine) && !LastExecQslFailed() && StackDepth(exec) == depth + 1;
  if (ran) take(exec);
  while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  exec->varPool = savedPool;
  return ran;
}

}  // namespace

int16_t CalcRowColor(const char* windowName, FileDesc2* reg, void* image, VarPool* pool) {
  if (!windowName || !*windowName) return 0;
  int16_t colour = 0;
  // Most windows have no row colour routine: whether this one has is
  // looked up once for the routines loaded, not at each row of a list (nor
  // is the routine's name put together at each row).
  constexpr std::string_view kSuffix = "RowColor";
  thread_local std::string known;
  thread_local uint32_t knownGeneration = 0;
  thread_local bool knownExists = false;
  const uint32_t generation = QslHashGeneration();
  const std::string_view window(windowName);
  const bool same = known.size() == window.size() + kSuffix.size() && known.compare(0, window.size(), window) == 0;
  if (generation != knownGeneration || !same) {
    known.assign(window).append(kSuffix);
    VmRoutine found{};
    knownExists = QslRoutine(known.c_str(), &found, nullptr);
    knownGeneration = generation;
  }
  if (!knownExists) return 0;
  const std::string routine = known;
  CallWithRecord(routine.c_str(), reg, image, pool, false, [&](glExecType* exec) { colour = Pop_int(exec); });
  return colour;
}

void ListRoutineText(const char* routine, FileDesc2* reg, void* image, hstring& out, VarPool* pool) {
  out.copyc("");
  CallWithRecord(routine, reg, image, pool, true, [&](glExecType* exec) { Pop_m4str(out, exec); });
}

void WriteSysListRow(m4area* out, std::string_view text, std::string_view second, int16_t value) {
  unsigned char a[256], b[256];
  a[0] = uint8_t(text.size() > 255 ? 255 : text.size());
  if (a[0]) std::memcpy(a + 1, text.data(), a[0]);
  b[0] = uint8_t(second.size() > 255 ? 255 : second.size());
  if (b[0]) std::memcpy(b + 1, second.data(), b[0]);
  ROSendBool(out, 1);
  ROSendStrp(out, a);
  ROSendStrp(out, b);
  ROSendInt(out, value);
}

namespace {

std::string g_sysListParameter;

std::string Text(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

bool BlankDate(const m4date& d) { return d.year == 0 && d.month == 0 && d.day == 0; }

// Kind 0: the series rows of the register valid on the system-list date.
// False when the number series block cannot be read.
bool NumberSeriesRows(m4area* out, const char* registerName) {
  FileDesc2* reg = registerName && *registerName ? NameToVc(gdefsp, registerName) : nullptr;
  if (!reg || reg->recLength <= 0 || !reg->serialNoBlock[0]) return true;
  BlockDesc* block = NameToBlock(reg->serialNoBlock);
  if (!block || block->kind == 1) return true;
  m4date date = gserverp->sysListDate;
  if (date.year == 0) GetCurDate(&date);
  void* loaded = BlockLoad(block);
  if (!loaded) return false;
  const M4Handle handle = *static_cast<M4Handle*>(loaded);
  if (handle == NotLoadedMarker()) return false;
  const int count = handle ? BlockRowCnt(block, handle) : 0;
  struct Series {
    int32_t start, end;
    std::string comment;
  };
  std::vector<Series> valid;
  row r(block);
  for (int i = 0; i < count; i++) {
    BlockRowGet(block, handle, i, r.get_dpr());
    m4date from{}, to{};
    r.get_date("StartDate", from);
    r.get_date("EndDate", to);
    if (!BlankDate(from) && DateComp(&date, &from) < 0) continue;
    if (!BlankDate(to) && DateComp(&date, &to) > 0) continue;
    hstring comment;
    r.get_string("TSerCom", comment);
    valid.push_back({r.get_long("TSerStart"), r.get_long("TSerEnd"), Text(comment)});
  }
  // The block cache may be refilled by the reads below: rows were copied first.
  for (const Series& s : valid)
    WriteSysListRow(out, std::to_string(NextFreeInTSer(reg, s.start, s.end)) + "          " + s.comment);
  return true;
}

// Kind 6: the "DIVc" records of the code, in key order.
void DiRows(m4area* out, const std::string& code) {
  FileDesc2* reg = NameToVc(gdefsp, "DIVc");
  if (!reg || reg->recLength <= 0 || RecordFieldNumber(reg, "DICode") < 0) return;
  record r(reg);
  r.set_cstring("DICode", code.c_str());
  bool hasKey = false;
  KeyDesc* k = FirstKey(reg);
  for (int i = 0; k && i <= reg->lastKey && !hasKey; i++, k = NextKey(k))
    hasKey = k->name[0] == 6 && std::memcmp(k->name + 1, "DICode", 6) == 0;
  const bool longColumn = BaseType(GetRecordFieldType(reg, "colnr")) == M4Long;
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopCKey(reg, hasKey ? "DICode" : nullptr, r.get_dpr(), 1, true, &position, &positionRecid)) {
    hstring found, name;
    r.get_string("DICode", found);
    if (Text(found) != code) {
      if (hasKey) break;
      continue;
    }
    r.get_string("Name", name);
    const int32_t column = longColumn ? r.get_long("colnr") : r.get_integer("colnr");
    WriteSysListRow(out, Text(name) + " " + std::to_string(column));
  }
}

}  // namespace

void ListChatUsers(m4area* out, int32_t chat) {
  std::vector<std::string> written;
  for (m4_slot_id slot : AllSlots()) {
    const std::string mailbox = ChatMailboxOfSlot(slot);
    if (mailbox.empty() || ChatHasParticipant(chat, SlotSessionId(slot))) continue;
    bool seen = false;
    for (const std::string& w : written) seen = seen || w == mailbox;
    if (seen) continue;
    written.push_back(mailbox);
    WriteSysListRow(out, mailbox);
  }
}

void SetSysListParameter(const unsigned char* text) {
  g_sysListParameter.assign(text ? reinterpret_cast<const char*>(text + 1) : "", text ? text[0] : 0);
}

std::string SysListParameter() { return g_sysListParameter; }

bool FillSysListRows(m4area* out, int kind, const char* registerName) {
  switch (kind) {
    case 0:
      return NumberSeriesRows(out, registerName);
    case 2:
      ListChatUsers(out, int32_t(std::strtol(g_sysListParameter.c_str(), nullptr, 10)));
      return true;
    case 5:
      for (m4_slot_id slot : AllSlots()) {
        const std::string id = GetClientID(slot, nullptr);
        if (!id.empty()) WriteSysListRow(out, id);
      }
      return true;
    case 6:
      DiRows(out, g_sysListParameter);
      return true;
    case 8:
      ListPasteSpecWindows(out);
      return true;
    case 1:
      break;
    default:
      return true;
  }
  int16_t number = 0;
  for (int c = 1; c <= NumberOfCompanies(); c++) {
    const CompanyEntry* e = CompanyEntryOf(c);
    if (!e || e->activeStatus != 0) continue;
    WriteSysListRow(out, e->compName, e->compCode, ++number);
  }
  return true;
}
