#include "accounting/a4printgroup.h"

#include <cctype>

#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "net/s4listen.h"
#include "net/s4printsvr.h"
#include "net/s4socket.h"
#include "output/r4jobarea.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"

namespace {

std::string RowText(const row& r, const BlockDesc* block, const char* field) {
  if (BlockRowFieldNumber(block, field) < 0) return {};
  hstring s;
  r.get_string(field, s);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

bool SameCode(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string Cut20(std::string text) {
  if (text.size() > 20) text.resize(20);
  return text;
}

}  // namespace

bool FindPrintGroup(const std::string& code, PrintGroup* out) {
  *out = PrintGroup{};
  if (code.empty()) return false;
  BlockDesc* block = NameToBlock("PrintGroupBlock");
  if (!block || BlockRowFieldNumber(block, "PrintGroupCode") < 0) return false;
  M4Handle rows = nullptr;
  (void)HBlockNGet(&rows, block);
  const int count = rows ? BlockRowCnt(block, rows) : 0;
  bool found = false;
  for (int i = 0; i < count && !found; i++) {
    row r(block);
    BlockRowGet(block, rows, i, r.get_dpr());
    if (!SameCode(RowText(r, block, "PrintGroupCode"), code)) continue;
    found = true;
    out->printer = Cut20(RowText(r, block, "PrinterName"));
    out->escape = Cut20(RowText(r, block, "ESCSeq"));
    for (char c : RowText(r, block, "Location")) out->location += char(std::toupper(static_cast<unsigned char>(c)));
    if (BlockRowFieldNumber(block, "Port") >= 0) out->port = int(r.get_long("Port"));
  }
  DisposeBlock(block, &rows);
  return found;
}

void NewTestPG(const std::string& code) {
  PrintGroup group;
  (void)FindPrintGroup(code, &group);
  PrintJobArea& job = ThreadPrintJob();
  job.JobPort = group.printer;
  job.EscSeq = group.escape;
  job.PrintConnection = -1;
  if (group.port == -1 || group.location.empty()) return;
  if (group.port <= 0 || group.port > 65535) {
    LogCText(("Print group " + code.substr(0, 20) + ": port " + std::to_string(group.port) + " is no port").c_str(),
             kVerbSilent, nullptr);
    return;
  }
  socket_ref slot = FindConnection(group.location.c_str(), group.port, -1);
  if (slot < 0) {
    hstring host;
    host.copy_data(group.location.data(), int(group.location.size()));
    slot = OpenConnection(host, group.port, false, s_server_from_ps, 10);
  }
  if (slot < 0)
    LogCText(("Print group " + code.substr(0, 20) + ": " + group.location + ":" + std::to_string(group.port) +
              " could not be reached")
                 .c_str(),
             kVerbSilent, nullptr);
  job.PrintConnection = int32_t(slot);
}

short PrintGroupMedium(const std::string& printer) {
  if (printer == "F") return 16;
  if (printer == "S") return 6;
  if (printer == "1" || printer == "5") return 10;
  return 1;
}
