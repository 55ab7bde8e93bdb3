#include "links/l4mailbox.h"
#include <algorithm>
#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "records/m4companies.h"
#include "engine/d4desc.h"
#include "links/l4readflag.h"
#include "records/m4fielderr.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "users/m4session.h"
#include "values/m4date.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/u4pwhash.h"

bool FindUserMailboxName(const std::string& code, std::string* number, std::string* name, int16_t* userType,
                         bool* closed) {
  if (number) number->clear();
  if (name) name->clear();
  if (closed) *closed = false;
  FileDesc2* reg = NameToVc(gdefsp, "ConfVc");
  if (code.empty() || !reg || reg->recLength <= 0) return false;
  record r(reg);
  if (!HasField(r, "AddrCode")) return false;
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
    if (FieldText(r, "AddrCode") != code) continue;
    if (number && HasField(r, "SerNr")) *number = std::to_string(r.get_long("SerNr"));
    if (name) *name = FieldText(r, "AddrName");
    if (userType && HasField(r, "UserType")) *userType = r.get_integer("UserType");
    if (closed && HasField(r, "Closed")) *closed = r.get_integer("Closed") != 0;
    return true;
  }
  return false;
}

void StoreUserEvent(int32_t, m4_slot_id, int16_t) {}

MailSyncHooks gMailSyncHooks;

namespace {

void Logm(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

std::string FieldNameOf(const FieldDesc& f) {
  return std::string(reinterpret_cast<const char*>(f.name) + 1, f.name[0]);
}

void PutBE32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xFF));
}
uint32_t GetBE32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The mailbox's mail by the register's walk: its subset index of the
// mailbox where the register has one, else the mail whose address rows
// name the mailbox.
bool MailOfMailbox(record& mail, const std::string& code) {
  if (mail.field_number("Math2") < 0) return false;
  for (int i = 0; i < mail.count_rows(); ++i) {
    row r(mail.get_fnr());
    mail.get_row(i, r);
    if (RecordRowFieldNumber(mail.get_fnr(), "AddrCode") < 0) return false;
    hstring c;
    r.get_string("AddrCode", c);
    if (std::string(c.data() ? c.data() : "", size_t(c.length())) == code) return true;
  }
  return false;
}

// Copies the fields two images share by name and type (skipping the
// fields of dst numbered in skip): fixed fields, texts, the text field and
// the address rows.
void CopyShared(const record& src, record& dst, const std::vector<int>& skip) {
  FileDesc2* from = src.get_fnr();
  FileDesc2* to = dst.get_fnr();
  const FieldDesc* fields = FileFields(to);
  for (int n = 0; fields && n < to->fieldCount; ++n) {
    if (std::find(skip.begin(), skip.end(), n) != skip.end()) continue;
    const FieldDesc& f = fields[n];
    const std::string name = FieldNameOf(f);
    const FieldDesc* g = FieldNameDescC(from, name.c_str());
    if (!g || g->type != f.type) continue;
    char* d = static_cast<char*>(dst.get_dpr()) + f.fo;
    const char* s = static_cast<const char*>(src.get_const_dpr()) + g->fo;
    switch (f.type) {
      case M4Int: std::memcpy(d, s, 2); break;
      case M4Long: std::memcpy(d, s, 4); break;
      case M4Date: std::memcpy(d, s, sizeof(m4date)); break;
      case M4Time: std::memcpy(d, s, sizeof(M4TimeRec)); break;
      case M4Str: {
        hstring t;
        src.get_string(name.c_str(), t);
        dst.set_string(name.c_str(), t);
        break;
      }
      case M4TextField: {
        hstring t;
        src.get_textfield(name.c_str(), t);
        dst.set_textfield(name.c_str(), t);
        break;
      }
      case M4Matrix: {
        dst.delete_all_rows();
        for (int i = 0; i < src.count_rows(); ++i) {
          row in(from), out(to);
          src.get_row(i, in);
          out.clear(0);
          for (const char* rf : {"AddrCode", "AddrName", "RowTyp"}) {
            if (RecordRowFieldNumber(from, rf) < 0 || RecordRowFieldNumber(to, rf) < 0) continue;
            if (std::strcmp(rf, "RowTyp") == 0) out.set_integer(rf, in.get_integer(rf));
            else {
              hstring t;
              in.get_string(rf, t);
              out.set_string(rf, t);
            }
          }
          dst.add_row(out);
        }
        break;
      }
      default: break;
    }
  }
}

}  // namespace

void FindMailboxName(int32_t number, std::string* name) {
  if (!name) return;
  name->clear();
  FileDesc2* reg = NameToVc(gdefsp, "ConfVc");
  if (!reg || reg->recLength <= 0) return;
  record r(reg);
  if (!HasField(r, "SerNr")) return;
  r.set_long("SerNr", number);
  if (m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) *name = FieldText(r, "AddrName");
}

bool FindUserInMailbox(const std::string& name, std::string* numberText, int32_t* number) {
  FileDesc2* reg = NameToVc(gdefsp, "ConfVc");
  if (name.empty() || !reg || reg->recLength <= 0) return false;
  record r(reg);
  if (!HasField(r, "AddrName") || !HasField(r, "SerNr")) return false;
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
    if (FieldText(r, "AddrName") != name) continue;
    if (numberText) *numberText = std::to_string(r.get_long("SerNr"));
    if (number) *number = r.get_long("SerNr");
    return true;
  }
  return false;
}

bool InterNetAddrTest(const hstring& text) {
  for (int i = 0; i < text.length(); ++i)
    if (text.data()[i] == '@') return true;
  return false;
}

int FirstToRow(const record& mail, void* rowImage) {
  const int rows = mail.count_rows();
  if (rows <= 0) return -1;
  row r(mail.get_fnr());
  for (int i = 1; i < rows; ++i) {
    mail.get_row(i, r);
    if (RecordRowFieldNumber(mail.get_fnr(), "RowTyp") >= 0 && r.get_integer("RowTyp") == 0) {
      if (rowImage) mail.get_row(i, *static_cast<row*>(rowImage));
      return i;
    }
  }
  if (rowImage) mail.get_row(0, *static_cast<row*>(rowImage));
  return 0;
}

void SetAttFlags(record& mail) {
  if (mail.field_number("AttachFlag") >= 0) mail.set_integer("AttachFlag", 0);
}

std::vector<MailboxEntry> MailboxEntries(const handle_dummy_struct* list) {
  std::vector<MailboxEntry> entries;
  if (!list) return entries;
  const auto* p = reinterpret_cast<const unsigned char*>(list);
  const int32_t n = m4blocksize(list);
  for (int32_t at = 0; at + kMailboxEntrySize <= n; at += kMailboxEntrySize) {
    MailboxEntry e;
    e.serial = int32_t(GetBE32(p + at));
    e.sequence = (uint64_t(GetBE32(p + at + 4)) << 32) | GetBE32(p + at + 8);
    e.unread = int32_t(GetBE32(p + at + 12));
    entries.push_back(e);
  }
  return entries;
}

void DoGetServerMailboxList(handle_dummy_struct** list) {
  if (!list) return;
  if (*list) m4free(*list);
  *list = nullptr;
  FileDesc2* reg = NameToVc(gdefsp, "MailVc");
  const m4_slot_id slot = GetThreadSlotno();
  const std::string code = CurSlotMailboxCode();
  const int32_t mailbox = SlotMailboxNo(slot);
  if (!reg || reg->recLength <= 0 || code.empty() || mailbox < 0) return;
  std::vector<MailboxEntry> entries;
  record mail(reg);
  if (mail.field_number("SerNr") < 0) return;
  int32_t position = -1, recid = -1;
  uint64_t seq = 0;
  while (m4_LoopCKeyID(reg, MainKeyName(reg), mail.get_dpr(), 0, true, &recid, &position, &seq)) {
    if (!MailOfMailbox(mail, code)) continue;
    const int32_t serial = mail.get_long("SerNr");
    entries.push_back({serial, seq, TestReadFlag(serial, mailbox) ? 1 : 0});
  }
  // The sync walks the list in ascending number.
  std::sort(entries.begin(), entries.end(),
            [](const MailboxEntry& a, const MailboxEntry& b) { return a.serial < b.serial; });
  if (entries.empty()) return;
  std::string bytes;
  for (const MailboxEntry& e : entries) {
    PutBE32(bytes, uint32_t(e.serial));
    PutBE32(bytes, uint32_t(e.sequence >> 32));
    PutBE32(bytes, uint32_t(e.sequence));
    PutBE32(bytes, uint32_t(e.unread));
  }
  *list = static_cast<handle_dummy_struct*>(m4malloc(int(bytes.size())));
  std::memcpy(*list, bytes.data(), bytes.size());
}

bool GetServerMailboxList(handle_dummy_struct** list) {
  if (!list) return false;
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    DoGetServerMailboxList(list);
    return true;
  }
  if (*list) m4free(*list);
  *list = nullptr;
  m4area* body = NewM4Area();
  StartMessage();
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpGetServerMailboxList, body, &reply);
  FreeM4Area(body);
  bool ok = false;
  if (status == msgOK && reply) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    in.get_handle(list, nullptr);
    ok = in.complete();
    if (!ok && *list) {
      m4free(*list);
      *list = nullptr;
    }
  }
  if (reply) m4free(reply);
  EndMessage();
  return ok;
}

bool GetLocalMailLayout(LocalMailLayout* out) {
  FileDesc2* reg = NameToVc(gdefsp, "LocalMailVc");
  if (!reg || reg->recLength <= 0 || reg->fieldCount < 4) return false;
  const FieldDesc* f = FileFields(reg);
  const int n = reg->fieldCount;
  if (!f || f[0].type != M4Long || f[n - 3].type != M4Long || f[n - 2].type != M4Int || f[n - 1].type != M4Int)
    return false;
  *out = LocalMailLayout{reg, 0, n - 3, n - 2, n - 1};
  return true;
}

namespace {

int32_t LongAt(const record& r, int n) { return r.get_long(n); }
int16_t IntAt(const record& r, int n) {
  int16_t v = 0;
  std::memcpy(&v, static_cast<const char*>(r.get_const_dpr()) + FileFields(r.get_fnr())[n].fo, 2);
  return v;
}
void SetIntAt(record& r, int n, int16_t v) {
  std::memcpy(static_cast<char*>(r.get_dpr()) + FileFields(r.get_fnr())[n].fo, &v, 2);
}

}  // namespace

void CopyMailToLocalMail(const record& mail, record& local) {
  LocalMailLayout lay;
  if (!GetLocalMailLayout(&lay) || local.get_fnr() != lay.reg) return;
  CopyShared(mail, local, {lay.number, lay.sequence, lay.readState, lay.copy});
  local.set_long(lay.number, mail.get_long("SerNr"));
  SetIntAt(local, lay.copy, 0);
}

int WCheckLocalMail(record& mail, const record* oldMail, int mode) {
  LocalMailLayout lay;
  if (!GetLocalMailLayout(&lay) || mail.get_fnr() != lay.reg) return 0;
  // A save marked to pass its check once.
  if (IntAt(mail, lay.readState) == kSkipLocalMailCheck) {
    SetIntAt(mail, lay.readState, 0);
    return 0;
  }
  if (mail.count_rows() <= 0)
    return SetREFErr(1352, "", mail.field_number("Math2"), 0, RecordRowFieldNumber(lay.reg, "AddrCode"));
  if (mode != 2 || LongAt(mail, lay.sequence) <= 0) return 0;
  // A server mail may only be extended: its text must begin with the text
  // the server gave (the snapshot's, else the old image's).
  hstring reference;
  record snap(lay.reg);
  snap.set_long(lay.number, LongAt(mail, lay.number));
  SetIntAt(snap, lay.copy, 1);
  if (m4_ReadFirstLPMain(lay.reg, snap.get_dpr(), 0, kIxExact, nullptr, nullptr)) snap.get_textfield("Math", reference);
  else if (oldMail) oldMail->get_textfield("Math", reference);
  if (reference.length() <= 0) return 0;
  hstring text;
  mail.get_textfield("Math", text);
  if (text.length() >= reference.length() &&
      std::memcmp(text.data(), reference.data(), size_t(reference.length())) == 0)
    return 0;
  return SetEFErr(1621, "", mail.field_number("Math"));
}

bool SyncMail() {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) return false;
  LocalMailLayout lay;
  FileDesc2* mails = NameToVc(gdefsp, "MailVc");
  if (!GetLocalMailLayout(&lay) || !mails || mails->recLength <= 0) return false;
  FileDesc2* reg = lay.reg;
  const int window = gMailSyncHooks.openWindow();
  m4date today{};
  GetCurDate(&today);
  M4TimeRec now{};
  GetCurM4Time(&now);

  // 1. Mail written on the client becomes server mail.
  {
    record local(reg);
    int32_t position = -1, positionRecid = -1;
    while (m4_LoopMain(reg, local.get_dpr(), 0, true, &position, &positionRecid)) {
      if (LongAt(local, lay.sequence) != -1 || IntAt(local, lay.copy) != 0) continue;
      record mail(mails);
      m4_NewPost(mails, mail.get_dpr());
      CopyShared(local, mail, {});
      if (mail.field_number("TransDate") >= 0) mail.set_date("TransDate", today);
      if (mail.field_number("TransTime") >= 0) mail.set_time("TransTime", now);
      mail.set_long("SerNr", -1);
      if (!RecordStore(mails, mail.get_dpr(), false)) Logm("Mail sync: a new local mail was not stored at the server");
    }
  }
  // 2. Server mail extended here: the added text goes to the server.
  {
    record snap(reg);
    std::vector<int32_t> numbers;
    int32_t position = -1, positionRecid = -1;
    while (m4_LoopMain(reg, snap.get_dpr(), 0, true, &position, &positionRecid))
      if (IntAt(snap, lay.copy) != 0) numbers.push_back(LongAt(snap, lay.number));
    for (int32_t number : numbers) {
      record s(reg), w(reg);
      s.set_long(lay.number, number);
      SetIntAt(s, lay.copy, 1);
      if (!m4_ReadFirstLPMain(reg, s.get_dpr(), 0, kIxExact, nullptr, nullptr)) continue;
      w.set_long(lay.number, number);
      SetIntAt(w, lay.copy, 0);
      hstring old, cur;
      s.get_textfield("Math", old);
      if (m4_ReadFirstLPMain(reg, w.get_dpr(), 0, kIxExact, nullptr, nullptr)) {
        w.get_textfield("Math", cur);
        if (cur.length() > old.length()) {
          record mail(mails);
          mail.set_long("SerNr", number);
          if (m4_ReadFirstLPMain(mails, mail.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
            hstring text;
            mail.get_textfield("Math", text);
            std::string joined(text.data() ? text.data() : "", size_t(text.length()));
            joined += "\r\n\r\n";
            joined.append(cur.data() + old.length(), size_t(cur.length() - old.length()));
            hstring t;
            t.copy_data(joined.data(), int(joined.size()));
            mail.set_textfield("Math", t);
            if (mail.field_number("TransDate") >= 0) mail.set_date("TransDate", today);
            if (mail.field_number("TransTime") >= 0) mail.set_time("TransTime", now);
            if (RecordStore(mails, mail.get_dpr(), true)) (void)SetReadFlag(number, kMailFlagUnreadMark, "");
            else Logm("Mail sync: the text added to mail " + std::to_string(number) + " was not stored");
          }
        }
      }
      m4_DeletePost(reg, s.get_dpr());
    }
  }
  // 3. Local read flags go to the server.
  if (FileDesc2* localFlags = NameToVc(gdefsp, "LocalMailReadVc"); localFlags && localFlags->recLength > 0) {
    FileDesc2* flags = NameToVc(gdefsp, "MailReadVc");
    std::vector<record> handed;
    record f(localFlags);
    int32_t position = -1, positionRecid = -1;
    while (m4_LoopMain(localFlags, f.get_dpr(), 0, true, &position, &positionRecid)) handed.push_back(f);
    for (record& lf : handed) {
      bool stored = false;
      if (flags && flags->recLength > 0 && flags->fieldCount >= 5 && localFlags->fieldCount >= 5) {
        record sf(flags);
        const FieldDesc* from = FileFields(localFlags);
        const FieldDesc* to = FileFields(flags);
        for (int n = 0; n < 5; ++n) {
          if (from[n].type != to[n].type) continue;
          const int size = from[n].type == M4Date ? int(sizeof(m4date)) : from[n].type == M4Time ? 4
                           : from[n].type == M4Int ? 2 : 4;
          std::memcpy(static_cast<char*>(sf.get_dpr()) + to[n].fo,
                      static_cast<const char*>(lf.get_const_dpr()) + from[n].fo, size_t(size));
        }
        stored = RecordStore(flags, sf.get_dpr(), false) || RecordExists(flags, sf.get_dpr());
      }
      // A flag the server did not take stays for the next sync.
      if (stored) m4_DeletePost(localFlags, lf.get_dpr());
    }
  }
  // 4. The local copies follow the mailbox list.
  handle_dummy_struct* list = nullptr;
  if (!GetServerMailboxList(&list)) {
    Logm("Mail sync: the mailbox list could not be had from the server; no local mail was changed");
    gMailSyncHooks.closeWindow(window);
    return false;
  }
  const std::vector<MailboxEntry> entries = MailboxEntries(list);
  if (list) m4free(list);
  // The working copies (copy flag 0) by number.
  std::vector<int32_t> have;
  {
    record local(reg);
    int32_t position = -1, positionRecid = -1;
    while (m4_LoopMain(reg, local.get_dpr(), 0, true, &position, &positionRecid))
      if (IntAt(local, lay.copy) == 0) have.push_back(LongAt(local, lay.number));
    std::sort(have.begin(), have.end());
  }
  auto removeLocal = [&](int32_t number) {
    record r(reg);
    r.set_long(lay.number, number);
    SetIntAt(r, lay.copy, 0);
    m4_DeletePost(reg, r.get_dpr());
  };
  bool whole = true;
  size_t next = 0;
  for (const MailboxEntry& e : entries) {
    while (next < have.size() && have[next] < e.serial) removeLocal(have[next++]);
    const bool exists = next < have.size() && have[next] == e.serial;
    if (exists) next++;
    record local(reg);
    local.set_long(lay.number, e.serial);
    SetIntAt(local, lay.copy, 0);
    // The local copy keeps the low 32 bits of the server's sequence.
    const int32_t seq = int32_t(uint32_t(e.sequence));
    if (exists) {
      if (!m4_ReadFirstLPMain(reg, local.get_dpr(), 0, kIxExact, nullptr, nullptr)) continue;
      const bool seqDiffers = LongAt(local, lay.sequence) != seq;
      const bool stateDiffers = IntAt(local, lay.readState) != int16_t(e.unread);
      if (!seqDiffers && !stateDiffers) continue;
      if (seqDiffers) {
        record mail(mails);
        mail.set_long("SerNr", e.serial);
        if (!m4_ReadFirstLPMain(mails, mail.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
          Logm("Mail sync: mail " + std::to_string(e.serial) + " could not be read; its local copy is kept");
          whole = false;
          continue;
        }
        CopyMailToLocalMail(mail, local);
        local.set_long(lay.sequence, seq);
      }
      SetIntAt(local, lay.readState, int16_t(e.unread));
      (void)RecordStore(reg, local.get_dpr(), true);
    } else {
      record mail(mails);
      mail.set_long("SerNr", e.serial);
      if (!m4_ReadFirstLPMain(mails, mail.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
        Logm("Mail sync: mail " + std::to_string(e.serial) + " could not be read; it is not copied");
        whole = false;
        continue;
      }
      CopyMailToLocalMail(mail, local);
      local.set_long(lay.sequence, seq);
      SetIntAt(local, lay.readState, int16_t(e.unread));
      (void)RecordStore(reg, local.get_dpr(), false);
    }
  }
  while (next < have.size()) removeLocal(have[next++]);
  gMailSyncHooks.updateBrowses(mails);
  gMailSyncHooks.updateBrowses(reg);
  gMailSyncHooks.closeWindow(window);
  return whole;
}
