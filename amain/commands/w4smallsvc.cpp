#include "commands/w4smallsvc.h"

#include <string>
#include <vector>

#include "platform/osaddrbook.h"
#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "records/m4companies.h"
#include "commands/w4cmdutil.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "planner/p4todo.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "sync/y4resync.h"
#include "sync/y4syncglue.h"
#include "vm/m4valapi.h"
#include "winmgr/w4window.h"
#include "base/pstring.h"
#include "controls/w4repaint.h"
#include "defs/d8lang.h"
#include "lists/u4strlist.h"
#include "net/s4bonjour.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"

#include "base/m4thread.h"
#include "lists/u4rlselect.h"
#include "records/m4blocks.h"
#include "records/m4progtype.h"

namespace {

int64_t BiometricDevice() {
  int64_t device = 0;
  if (!M4BlockGetInt(GetThreadCompno(), "LocalLoginOptBlock", "BiometricDevice", &device)) device = 0;
  return device;
}

}  // namespace

int32_t QSLRLGetSelectionID(short wn, int n) {
  if (n < 1 || !RLTestSelection(wn)) return -1;
  const std::vector<int32_t> ids = RLGetSelectionIDs(wn);
  return size_t(n) <= ids.size() ? ids[size_t(n - 1)] : -1;
}

namespace {

std::string BlockText(const char* field) {
  hstring value;
  if (!M4BlockGetText(kInstallationBlocks, "ProgramStatusBlock", field, value) || !value.data()) return std::string();
  return std::string(value.data(), size_t(value.length()));
}

}  // namespace

int DisplayDynamicServers(int wn) {
  LM4DelAllRows(wn);
  ServerListContext context;
  context.configured_address = BlockText("Serv1Addr");
  context.configured_port = BlockText("Serv1Port");
  hstring label;
  UIText(label, 22015, nullptr);
  if (label.data()) context.configured_label.assign(label.data(), size_t(label.length()));
  context.front_compile_type = CurCompileType();
  context.welcome_screen = iOSHasWelcomeScreen();
  for (const char* cls : {"ServerAddressTClass", "DemoServerAddressTClass"})
    if (WindowIsNamedClass(short(wn), cls)) context.window_class = cls;
  context.in_request = GetThreadSendLevel() != 0;
  for (const ServerListRow& row : DynamicServerRows(context)) {
    unsigned char text[256], tag[256];
    m4c2pstr(row.text.substr(0, 255).c_str(), text);
    m4c2pstr(row.value.substr(0, 255).c_str(), tag);
    LSetStr(wn, 0, text, tag, int16_t(row.flag));
  }
  return 0;
}

void ShowFoundServers() {
  int wn = WNameFind("ServerAddressTClass", CurCompileType());
  if (wn <= 0) wn = WNameFind("QuiloExistingInstallWClass", CurCompileType());
  if (wn <= 0) return;
  DisplayDynamicServers(wn);
  SetUpdate(short(wn));
}

bool iOSHasWelcomeScreen() {
  switch (ProgramType()) {
    case 14: case 33: case 34: case 36: case 41: case 67: case 69: case 70: case 71: case 72:
      return true;
    default:
      return false;
  }
}

int ShowFingerprintEnrollmentUI() { return int(BiometricDevice()); }

int ShowFingerprintVerificationUI() {
  (void)BiometricDevice();
  return 0;
}

bool GetToDoItem(short wn, to_do_item& item, int row, int* subRow) {
  if (subRow) *subRow = 0;
  handle_dummy_struct** slot = ToDoWItems(wn);
  if (!slot || !*slot || row < 0) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(*slot);
  const int32_t size = m4blocksize(*slot);
  if (size < 4) return false;
  const int32_t count = int32_t(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]);
  if (count < 0) return true;
  int32_t pos = 4;
  int first = 0;
  for (int32_t i = 0; i < count; i++) {
    const int length = item.read(data + pos, pos, size - pos);
    if (length <= 0) return false;
    const int rows = item.rows();
    if (row < first + rows) {
      if (subRow) *subRow = row - first;
      return true;
    }
    first += rows;
    pos += length;
  }
  // Past the last item's rows: no item holds the row.
  return false;
}

bool ToDoFirstMarkRec(short wn, void* activity) {
  const WindDesc* d = WindowDesc(wn);
  FileDesc2* act = gdefsp ? NameToVc(gdefsp, "ActVc") : nullptr;
  if (!d || !act || !activity || d->selrow < 0) return false;
  to_do_item item;
  int sub = 0;
  if (!GetToDoItem(wn, item, d->selrow, &sub) || item.serial < 1) return false;
  F4SetLong(act, activity, "SerNr", item.serial);
  return m4_ReadFirstLPMain(act, activity, 1, kIxExact, nullptr, nullptr);
}

void GetVtlIDStatusForLiveSync(hstring& token) {
  const bool liveSync = CompanyProgMode(GetThreadCompno(), 1) == 4 || MixedModeSync(true);
  if (!liveSync || !LiveSyncSingleSignOn()) return;
  (void)cmdutil::RunRoutine("GetVtlIDLoginStatusforLiveSync", [&](glExecType* exec) { Push_hstr(token, exec); },
                            nullptr);
}

void CopyToLocalAddressBook() { AddWnContactToAddressBook(); }
