#include "net/s4serveruuid.h"

#include <cstring>
#include <optional>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4datetypes.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"

namespace {

constexpr const char* kHistoryBlock = "SvrUUIDHistBlock";

std::optional<m4_uuid_t> g_testId;

bool AllZero(const m4_uuid_t& id) {
  for (uint8_t b : id.bytes)
    if (b) return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 40 hexadecimal digits, "-" ignored; false for anything else.
bool ParseId(const hstring& text, m4_uuid_t* out) {
  std::memset(out->bytes, 0, sizeof out->bytes);
  int digits = 0;
  for (int i = 0; i < text.length(); i++) {
    const char c = text.data()[i];
    if (c == '-') continue;
    const int v = HexValue(c);
    if (v < 0 || digits >= 40) return false;
    out->bytes[digits / 2] = uint8_t(out->bytes[digits / 2] | (digits % 2 ? v : v << 4));
    digits++;
  }
  return digits == 40;
}

// The history block when it is declared as a row block with the field.
BlockDesc* HistoryBlock() {
  BlockDesc* block = NameToBlock(kHistoryBlock);
  if (!block || block->kind != 0 || BlockRowFieldNumber(block, "ServerUUID") < 0) return nullptr;
  return block;
}

}  // namespace

bool ServerUUID(m4_uuid_t* out) {
  std::memset(out->bytes, 0, sizeof out->bytes);
  if (g_testId) {
    *out = *g_testId;
  } else if (gbasep && !gbasep->cmd.serverUuid.empty() && !ParseId(gbasep->cmd.serverUuid, out)) {
    std::memset(out->bytes, 0, sizeof out->bytes);
  }
  return !AllZero(*out);
}

void SetServerUUIDForTest(const m4_uuid_t* id) {
  if (id) g_testId = *id;
  else g_testId.reset();
}

bool ServerUUIDInHistory(const m4_uuid_t* id) {
  BlockDesc* block = HistoryBlock();
  if (!block || !gbasep || !BlockDatabaseOpen(int16_t(GetThreadCompno()))) return false;
  M4Handle rows = nullptr;
  (void)HBlockNGet(&rows, block);
  bool found = false;
  const int count = rows ? BlockRowCnt(block, rows) : 0;
  for (int i = 0; i < count && !found; i++) {
    row r(block);
    BlockRowGet(block, rows, i, r.get_dpr());
    m4_uuid_t stored{};
    r.get_uuid("ServerUUID", &stored);
    found = std::memcmp(stored.bytes, id->bytes, sizeof stored.bytes) == 0;
  }
  DisposeBlock(block, &rows);
  return found;
}

bool AddServerUUIDToHistory(const m4_uuid_t* id) {
  BlockDesc* block = HistoryBlock();
  if (!block || !gbasep || !BlockDatabaseOpen(int16_t(GetThreadCompno()))) return false;
  M4Handle rows = nullptr;
  (void)HBlockNGet(&rows, block);
  {
    row r(block);
    r.set_uuid("ServerUUID", id);
    if (BlockRowFieldNumber(block, "Date") >= 0) {
      m4date today{};
      GetCurDate(&today);
      r.set_date("Date", today);
    }
    if (BlockRowFieldNumber(block, "Time") >= 0) {
      short h = 0, m = 0, s = 0, ms = 0;
      GetCurTime(&h, &m, &s, &ms);
      r.set_time("Time", M4TimeRec{int8_t(h), int8_t(m), int8_t(s), int8_t(ms / 10)});
    }
    BlockRowPut(block, &rows, rows ? BlockRowCnt(block, rows) : 0, r.get_dpr());
  }
  const int16_t status = m4_BlockUpdate(block, rows, rows ? HandleSize(rows) : 0, false);
  DisposeBlock(block, &rows);
  if (status != 0) return false;
  hstring line;
  line.copyc("Added ").catuuid(*id).catc(" to server UUID history");
  LogText(line, kVerbSilent, nullptr);
  return true;
}

void NoteServerUUIDInHistory() {
  m4_uuid_t own{};
  if (ServerUUID(&own) && !ServerUUIDInHistory(&own)) (void)AddServerUUIDToHistory(&own);
}
