#include "defs/d8lang.h"

#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"
#include "files/f4log.h"
#include "engine/d4fatal.h"

namespace {

int QctMode(const uint8_t* entry) { return int16_t(uint16_t(entry[0] << 8 | entry[1])); }

// English texts of the messages that can be needed before the language
// tables are loaded (start-up, opening and closing the database, damage
// reports) and of the messages the record windows, their fields, locks and
// stores raise: a language whose definitions lack one still says what
// happened, in English.
struct BuiltInText {
  int number;
  const char* text;
};
constexpr BuiltInText kBuiltInTexts[] = {
    {1006, "There is no such row in the table"},
    {1274, "You have no right to do this: "},
    {1374, "There is no window definition for "},
    {1376, "The last backup of the database did not end: take a new backup"},
    {1378, "Database problem:"},
    {1402, "Only one client may be connected for this, and others are"},
    {1404, "The record was changed by another user; its stored version is shown again"},
    {1406, "Too many records are locked: the record is edited without a lock"},
    {1407, "Too many settings are locked"},
    {1408, "The settings are in use by "},
    {1471, "No answer from the server yet, round "},
    {1498, "Delete this"},
    {1499, " record?"},
    {1512, "This field can be changed only in a new record"},
    {1518, "Save the new record?"},
    {1519, "Save the changes?"},
    {1520, "The record is in use by "},
    {1547, "A record with this key exists already"},
    {1549, "The database is in use by another program or cannot be written."},
    {1555, "The database is of another version."},
    {1556, "Database warning:"},
    {1593, "There is no such date in your date order: "},
    {1650, "Opening database"},
    {1651, "Database closed"},
    {1758, "The synchronisation rules do not allow this change"},
    {1759, "These settings come from the server and are not changed here"},
    {1984, "Printing is not available here"},
    {2196, "The company is locked: nothing is stored now"},
    {2247, "The record is open in another window already"},
    {23121, "Save the new record before a link is dropped on it"},
    {29101, "The password was not changed: only an administrator may set another user's password or one without the old password"},
    {29102, "The password was not changed: too many failed attempts, try again later"},
    {29103, "The password was not changed: the server could not confirm this session's user"},
    {29104, "The password was not changed: there is no such user"},
    {31318, "Records are deleted in their own windows, not in a list"},
    {37110, "No record could be opened for this field"},
    {27234, "Web clients are not set up on this server"},
    {1661, "Mail handed to the sender from"},
    {1541, "Writing the report..."},
    {1054, "document"},
    {1414, "first page"},
    {1533, "Page "},
    {1802, "Tarno"},
    {1889, "Tarno"},
    {40127, "The PDF file could not be written: "},
    {40128, "Writing the backup into "},
    {40129, "The backup is written to "},
    {40130, "No backup was written: "},
    {40131, "at the server"},
    {40981, "The import is done: "},
    {40982, "The file was not imported: "},
    {40983, "The import did not store all of the file: "},
    {30110, "Run statistics"},
    {30111, "Minutes ago"},
    {30112, "Period"},
    {30113, "Server processor %"},
    {30114, "Other processor %"},
    {30115, "Your request network seconds"},
    {30116, "Your requests"},
    {30120, "Event queue"},
    {30121, "Number"},
    {30122, "Age (ms)"},
    {30123, "Kind"},
    {30130, "Received message"},
    {30131, "Null event"},
    {30132, "Disconnect"},
    {30133, "Key"},
    {30134, "Connection ended"},
    {30135, "Web request"},
    {30136, "Report to thread"},
    {30137, "Queued script call"},
    {30138, "Attachment as file"},
    {30139, "Web request"},
    {30141, "Incoming mail"},
    {30142, "Mail line"},
    {30143, "Idle script to thread"},
    {30144, "Document to thread"},
    {30145, "Close connection"},
    {30149, "Search update"},
    {30150, "HTTP update"},
    {30152, "Page script call"},
    {30153, "Page double click"},
    {30154, "Export to thread"},
    {30155, "Reset database cache"},
    {30160, "Log line"},
    {30161, "Finish login"},
    {30163, "Settings update"},
    {30164, "Window variable"},
};

}  // namespace

const char* BuiltInUIText(int n) {
  for (const BuiltInText& t : kBuiltInTexts)
    if (t.number == n) return t.text;
  return nullptr;
}

void UIText(hstring& out, int number, const char* fallback) {
  out = hstring();
  if (GetThreadLangStruct() || gdefsp->mainLangStruct) HSetStr(out, number);
  if (out.empty()) out.copyc(fallback);
}

void HSetStr(hstring& s, int n) {
  s = hstring();
  if (n == 0) return;
  if (!GetThreadLangStruct() && !(gbasep && gdefsp->mainLangStruct)) {
    // Looked up before the language tables exist: the English text.
    const char* text = BuiltInUIText(n);
    if (text) s.copyc(text);
    return;
  }
  if (DoSetStr(n, s, GetThreadLangStruct())) return;
  if (DoSetStr(n, s, gdefsp->mainLangStruct)) return;
  // A language whose definitions lack one of these texts still says what
  // the program does (the database opened and closed) in English.
  if (const char* text = BuiltInUIText(n)) s.copyc(text);
}

std::string UiText(int n) {
  hstring s;
  HSetStr(s, n);
  return Str(s);
}

void CSetStr(char* out, int n) {
  hstring text;
  HSetStr(text, n);
  size_t length = text.data() ? size_t(text.length()) : 0;
  if (length > 255) {
    length = 255;
    // A UTF-8 character is kept whole or left out.
    while (length > 0 && (uint8_t(text.data()[length]) & 0xC0) == 0x80) length--;
  }
  if (length) std::memcpy(out, text.data(), length);
  out[length] = 0;
}

void SetQCTs(int mode) {
  if (!gbasep->qctData || gbasep->qctSize < kQctEntrySize) return;
  m4LangState* state = ExecLangState(nullptr);
  if (!state) {
    LogCText("execp->langstate is NIL in SetQCTs()", kVerbSilent, nullptr);
    return;
  }
  langtables_t* lt = ThreadLangTables();
  // A fresh state reads mode 0 before any tables were set, so the mode
  // alone does not tell that the tables are current.
  if (state->langMode == mode && lt->upper) return;
  if (mode < 0) {
    M4Trace("langmode<0 in SetQCTs(), forcing LangEnglish", &mode, M4Long);
    mode = 0;
  }
  const uint8_t* entry = gbasep->qctData;
  int entries = gbasep->qctSize / kQctEntrySize;
  for (int i = 0; i < entries; i++) {
    const uint8_t* e = gbasep->qctData + i * kQctEntrySize;
    if (QctMode(e) == mode) {
      entry = e;
      break;
    }
  }
  lt->table2 = entry + QctTableOffset(2);
  lt->table3 = entry + QctTableOffset(3);
  lt->upper = entry + QctTableOffset(0);
  lt->table1 = entry + QctTableOffset(1);
  lt->sort1 = entry + QctTableOffset(4);
  lt->sort2 = entry + QctTableOffset(7);
  lt->sort = gbasep->charsetVariant ? lt->sort2 : lt->sort1;
  lt->table5 = entry + QctTableOffset(5);
  lt->table6 = entry + QctTableOffset(6);
  state->langMode = int16_t(mode);
}

namespace collation_override_detail {
constinit thread_local int t_collation_override = -1;
}  // namespace collation_override_detail

void SetThreadCollationOverride(int mode) { collation_override_detail::t_collation_override = mode; }
