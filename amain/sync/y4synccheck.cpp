#include "sync/y4synccheck.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "net/s4syncwin.h"
#include "records/m4compare.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "sync/y4conflict.h"
#include "sync/y4syncguard.h"
#include "sync/y4synchelp.h"
#include "sync/y4syncmsg.h"
#include "sync/y4syncserve.h"
#include "users/u4pwhash.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

std::string CheckText(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(std::max(0, h.length()))); }

// The fields the server leaves out: the first three of every register,
// and for point-of-sale invoices and bar tabs what the server changes
// itself (more once the client's record is approved).
void CheckSkipped(FileDesc2* reg, const record& client, std::vector<uint8_t>& fields, std::vector<uint8_t>& columns) {
  fields.assign(size_t(std::max(0, int(reg->fieldCount))), 0);
  const ArDesc* matrix = FileMatrix(reg);
  columns.assign(size_t(matrix ? std::max(0, int(matrix->rowFieldCount)) : 0) + 1, 0);
  for (size_t i = 0; i < 3 && i < fields.size(); i++) fields[i] = 1;
  auto skip = [&](const char* name) {
    const int n = client.field_number(name);
    if (n >= 0 && size_t(n) < fields.size()) fields[size_t(n)] = 1;
  };
  auto skipColumn = [&](const char* name) {
    const int n = RecordRowFieldNumber(reg, name);
    if (n >= 0 && size_t(n) < columns.size()) columns[size_t(n)] = 1;
  };
  const bool approved = client.field_number("OKFlag") >= 0 && client.get_integer("OKFlag") == 1;
  if (std::strcmp(reg->cname, "IVCashVc") == 0) {
    for (const char* f : {"TransTime", "Bagger"}) skip(f);
    if (approved) {
      for (const char* f : {"SDNr", "PUNr", "Points", "TotGP", "TotVolume"}) skip(f);
      skipColumn("rowGP");
    }
  } else if (std::strcmp(reg->cname, "RestAccVc") == 0) {
    for (const char* f : {"TransTime", "PaySerNr"}) skip(f);
    if (approved) {
      for (const char* f : {"StockFileName", "StockTransNr", "KitchenOrdNr", "IVNr"}) skip(f);
      skipColumn("rowGP");
    }
  }
}

}  // namespace

void ReceiveCheckPost(mem_reader& in) {
  SyncingScope syncing;
  SyncCompanyScope companyScope;
  const int16_t company = in.get_int();
  hstring name;
  in.get_string(name);
  const std::string regName = CheckText(name).substr(0, 63);
  FileDesc2* reg = NameToVc(gdefsp, regName.c_str());
  if (!reg) {
    SyncRefused(regName.c_str(), company, "record check of an unknown register");
    return;
  }
  record client(reg);
  (void)in.get_post(reg, client.get_dpr(), 1);
  handle_dummy_struct* file = nullptr;
  int32_t fileSize = 0;
  in.get_handle(&file, &fileSize);
  if (file) m4free(file);
  // The links that follow take no part in the comparison.
  if (in.failed) {
    SyncDropped(in, reg->cname, "record check");
    return;
  }
  // A comparison answers questions about the server's copy: only what the
  // session could be sent anyway, and never a user's password fields.
  if (IsUserRegisterName(reg->cname)) {
    SyncRefused(reg->cname, company, "record check of a user register");
    return;
  }
  if (!SyncMayServe(reg->cname, company, false)) return;
  companyScope.Switch(company != 0 ? company : 1);
  m4_uuid_t id{};
  client.get_uuid("UUID", &id);
  record server(reg);
  int32_t recid = -1;
  m4sequence seq = 0;
  int16_t status = kSyncCheckMissing;
  int field = -1, row = -1;
  if (UUIDIsZero(id) || !ReadByUUID(reg, id, server, &recid, &seq, ActualFileCompany(reg, GetThreadCompno()))) {
    LogActionToUUID(client, "missing record");
    seq = 0;
  } else {
    std::vector<uint8_t> fields, columns;
    CheckSkipped(reg, client, fields, columns);
    if (Comp3Posts(reg, client.get_dpr(), server.get_dpr(), -2, fields.data(), columns.data(), &field, &row, false)) {
      status = kSyncCheckEqual;
      field = row = -1;
    } else {
      status = kSyncCheckDifferent;
      LogActionToUUID(client, "different record");
    }
  }
  m4area* body = NewM4Area();
  ROSendInt(body, status);
  ROSendInt(body, company);
  ROSendStrm(body, name);
  ROSendUUID(body, &id);
  ROSendLong(body, field);
  ROSendLong(body, row);
  ROSendSeqnr(body, uint64_t(seq));
  SyncSendToSlot(GetThreadSlotno(), smCheckPostResult, body);
  UpdateSyncWn();
}
