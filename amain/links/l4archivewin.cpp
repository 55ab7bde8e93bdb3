// Archive windows of a client: the id a window lists, the list requests
// (68 waiting, 121 answered later) and the fill of an open window.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "client/m4outstanding.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4archive.h"
#include "links/l4rlinks.h"
#include "records/m4fields.h"
#include "wire/c4memreader.h"
#include "wire/c4outstanding.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "controls/w4control.h"
#include "lists/u4strlist.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool IsClass(const WindDesc* d, const char* cls) { return std::strncmp(d->wclass, cls, sizeof d->wclass) == 0; }

void Body(m4area* body, const hstring& id, const hstring& flag, const hstring& windowClass) {
  unsigned char block[256];
  block[0] = uint8_t(std::min(std::max(id.length(), 0), 255));
  if (block[0]) std::memcpy(block + 1, id.data(), block[0]);
  ROSendSzBlock(body, block, int32_t(block[0]) + 1);
  ROSendStrm(body, flag);
  ROSendStrm(body, windowClass);
}

// The reply's list into the window (a closed window is left alone).
void StoreList(int wn, mem_reader& in) {
  handle_dummy_struct* list = nullptr;
  int32_t size = 0;
  in.get_handle(&list, &size);
  WindDesc* d = WindowDesc(wn);
  if (!d || !in.complete()) {
    if (list) m4free(list);
    return;
  }
  m4free(d->archiveList);
  d->archiveList = list;
  d->update = 1;
  // The rows come after the window asked for them (at a client, when the
  // server answers): the list takes their count and shows them anew, no
  // row chosen among rows that were replaced.
  if (acdesc* rows = WindowAcd(wn, 0)) {
    rows->first = 0;
    rows->last = CountArchiveRows(wn) + 1;
    rows->selectedRow = -1;
  }
  LM4Update(wn);
}

}  // namespace

int Send_FillArchiveW_Callback(m4message* request) {
  if (request) StoreList(request->window, request->reader);
  return 0;
}

void GetRecidStrForArchive(int wn, hstring& out) {
  out = hstring();
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (IsClass(d, "MasterWClass") || IsClass(d, "WebPersonalWClass")) {
    CurUserRecordIdStr(out);
    return;
  }
  out = d->archiveId;
  if (out.length() > 255) out = hstring().copy_data(d->archiveId.data(), 255);
}

bool Send_FillArchiveW(int wn, const hstring& id, const hstring& flag, bool async, handle_dummy_struct** handle,
                       const hstring& windowClass) {
  m4area* body = NewM4Area();
  Body(body, id, flag, windowClass);
  if (async) {
    const bool sent = SendAsyncM4Message(mpFillArchiveWAsync, body, Send_FillArchiveW_Callback, nullptr, wn);
    FreeM4Area(body);
    return sent;
  }
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  bool ok = SendM4Message(mpFillArchiveW, body, &reply, &in);
  FreeM4Area(body);
  if (ok) {
    if (wn < 0 && handle) {
      handle_dummy_struct* list = nullptr;
      int32_t size = 0;
      in.get_handle(&list, &size);
      if (in.complete()) {
        if (*handle) m4free(*handle);
        *handle = list;
      } else if (list) {
        m4free(list);
      }
    } else {
      StoreList(wn, in);
    }
  }
  return EndMessage(in) && ok;
}

void FillArchiveW2(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  // The report archive is listed by the report windows themselves.
  if (d->archiveId.eqc("reports")) return;
  hstring flag, cls;
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (rc && d->ra && WindowFile(wn) == rc) {
    if (const FieldDesc* f = FieldNameDescC(rc, "f2"))
      flag = *reinterpret_cast<const hstring*>(static_cast<const char*>(d->ra) + f->fo);
  }
  if (IsClass(d, "LinkCentralWClass") || IsClass(d, "MasterWClass")) cls.copyc(d->wclass);
  hstring id;
  GetRecidStrForArchive(wn, id);
  if (id.length() <= 0) return;
  if (CompanyProgMode(GetThreadCompno(), 1) == 3) {
    (void)Send_FillArchiveW(wn, id, flag, true, nullptr, cls);
    return;
  }
  handle_dummy_struct* list = static_cast<handle_dummy_struct*>(d->archiveList);
  Do_FillArchiveWindow(&list, id, flag, cls);
  d->archiveList = list;
  d->update = 1;
}
