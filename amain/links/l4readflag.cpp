#include "links/l4readflag.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>

#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "client/m4outstanding.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "links/l4comments.h"
#include "links/l4mailbox.h"
#include "links/l4recid.h"
#include "records/m4dblog.h"
#include "records/m4fields.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "users/m4session.h"
#include "users/u4curuser.h"
#include "values/m4date.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

ReadFlagHooks gReadFlagHooks;

namespace {

std::string FieldName(const FieldDesc& f) { return std::string(reinterpret_cast<const char*>(f.name) + 1, f.name[0]); }

// The flag register with its five leading fields of the expected types.
struct FlagRegister {
  FileDesc2* reg = nullptr;
  std::string serial, mailbox, kind, date, time;
};

bool OpenFlagRegister(const char* name, FlagRegister* out) {
  FileDesc2* reg = NameToVc(gdefsp, name);
  if (!reg || reg->fieldCount < 5 || reg->recLength <= 0) return false;
  const FieldDesc* fields = FileFields(reg);
  if (!fields || fields[0].type != M4Long || fields[1].type != M4Long || fields[2].type != M4Int ||
      fields[3].type != M4Date || fields[4].type != M4Time)
    return false;
  out->reg = reg;
  out->serial = FieldName(fields[0]);
  out->mailbox = FieldName(fields[1]);
  out->kind = FieldName(fields[2]);
  out->date = FieldName(fields[3]);
  out->time = FieldName(fields[4]);
  return true;
}

void Now(m4date* date, M4TimeRec* time) {
  GetCurDate(date);
  short hour = 0, minute = 0, second = 0, ms = 0;
  GetCurTime(&hour, &minute, &second, &ms);
  *time = M4TimeRec{int8_t(hour), int8_t(minute), int8_t(second), int8_t(ms / 10)};
}

// The newest flag of the kind for the serial (and mailbox, on "userCode").
ReadFlagSeen LastFlag(const FlagRegister& fr, int32_t serial, int32_t mailbox, int16_t kind, bool perMailbox) {
  ReadFlagSeen seen;
  record flag(fr.reg);
  flag.set_long(fr.serial.c_str(), serial);
  flag.set_long(fr.mailbox.c_str(), mailbox);
  flag.set_integer(fr.kind.c_str(), kind);
  if (!m4_ReadLastCKey(fr.reg, perMailbox ? "userCode" : "accode", flag.get_dpr(), perMailbox ? 3 : 2, kIxExact,
                       nullptr, nullptr))
    return seen;
  // The key read gave the last record at or before the prefix: check it.
  if (flag.get_long(fr.serial.c_str()) != serial || flag.get_integer(fr.kind.c_str()) != kind ||
      (perMailbox && flag.get_long(fr.mailbox.c_str()) != mailbox))
    return seen;
  seen.exists = true;
  seen.mailbox = flag.get_long(fr.mailbox.c_str());
  flag.get_date(fr.date.c_str(), seen.date);
  flag.get_time(fr.time.c_str(), seen.time);
  return seen;
}

// The mailbox's read flag: kind 0, else kind 7.
ReadFlagSeen ReadFlagOf(const FlagRegister& fr, int32_t serial, int32_t mailbox) {
  ReadFlagSeen p = LastFlag(fr, serial, mailbox, kMailFlagRead, true);
  if (!p.exists) p = LastFlag(fr, serial, mailbox, kMailFlagReadOther, true);
  return p;
}

bool Before(const ReadFlagSeen& a, const ReadFlagSeen& b) {
  const int d = DateComp(&a.date, &b.date);
  return d < 0 || (d == 0 && TimeComp(&a.time, &b.time) < 0);
}

bool RuleA(const ReadFlagSeen& g2, const ReadFlagSeen& g3, const ReadFlagSeen& p4, int32_t mailbox) {
  if (Before(g2, g3)) {
    if (g3.mailbox != mailbox) return true;
    return g3.exists && p4.exists && !Before(p4, g3);
  }
  return g2.mailbox != mailbox;
}

std::atomic<bool> gLockLogged{false};

}  // namespace

bool SetReadFlag(int32_t serial, int16_t kind, const std::string& comment) {
  return SetReadFlagIn(serial, SlotMailboxNo(GetThreadSlotno()), kind, comment);
}

bool SetReadFlagIn(int32_t serial, int32_t mailbox, int16_t kind, const std::string& comment) {
  if (CompanyLockLevel(0) > 0) {
    // Once per lock: the flag is lost, and whoever locked should know.
    if (!gLockLogged.exchange(true))
      LogCText("Read flags are not stored while the database is locked", kVerbSilent, nullptr);
    return false;
  }
  gLockLogged.store(false);
  FlagRegister fr;
  if (!OpenFlagRegister("MailReadVc", &fr)) return false;
  record flag(fr.reg);
  flag.set_long(fr.serial.c_str(), serial);
  flag.set_long(fr.mailbox.c_str(), mailbox);
  flag.set_integer(fr.kind.c_str(), kind);
  if (FieldNameDescC(fr.reg, "Comment")) {
    hstring text;
    text.copy_data(comment.data(), int(comment.size()));
    flag.set_string("Comment", text);
  }
  m4date date{};
  M4TimeRec now{};
  Now(&date, &now);
  // A sent mail's flag comes a second after its queued one.
  if (kind == kMailFlagSent) now.second = int8_t(now.second + 1);
  flag.set_date(fr.date.c_str(), date);
  flag.set_time(fr.time.c_str(), now);
  if (RecordExists(fr.reg, flag.get_dpr())) return false;
  int32_t recid = 0;
  int16_t error = 0;
  return m4_InsertPost1(fr.reg, flag.get_dpr(), &recid, &error, 0);
}

bool MailFlagExists(int32_t serial, int32_t mailbox, int16_t kind) {
  FlagRegister fr;
  if (!OpenFlagRegister("MailReadVc", &fr)) return false;
  record flag(fr.reg);
  flag.set_long(fr.serial.c_str(), serial);
  flag.set_long(fr.mailbox.c_str(), mailbox);
  flag.set_integer(fr.kind.c_str(), kind);
  // The first flag at or after the three: one of them when it has all three.
  return m4_ReadFirstLPMain(fr.reg, flag.get_dpr(), 3, kIxNearest, nullptr, nullptr) &&
         flag.get_long(fr.serial.c_str()) == serial && flag.get_long(fr.mailbox.c_str()) == mailbox &&
         flag.get_integer(fr.kind.c_str()) == kind;
}

bool SetLocalReadFlag(const void* localMail, int16_t kind) {
  LocalMailLayout lay;
  FlagRegister fr;
  if (!localMail || !GetLocalMailLayout(&lay) || !OpenFlagRegister("LocalMailReadVc", &fr)) return false;
  record mail(lay.reg, const_cast<void*>(localMail), nullptr);
  const int32_t number = mail.get_long(lay.number);
  const int32_t sequence = mail.get_long(lay.sequence);
  mail.abandon();
  // Only a copy of a server mail: one written here has no server number.
  if (sequence <= 0) return false;
  record flag(fr.reg);
  flag.set_long(fr.serial.c_str(), number);
  flag.set_long(fr.mailbox.c_str(), SlotMailboxNo(GetThreadSlotno()));
  flag.set_integer(fr.kind.c_str(), kind);
  m4date date{};
  M4TimeRec now{};
  Now(&date, &now);
  flag.set_date(fr.date.c_str(), date);
  flag.set_time(fr.time.c_str(), now);
  if (RecordExists(fr.reg, flag.get_dpr())) return false;
  return RecordInsert(fr.reg, flag.get_dpr());
}

bool ReadFlagSaysUnread(const ReadFlagSeen& g2, const ReadFlagSeen& g3, const ReadFlagSeen& p,
                        const ReadFlagSeen& p4, int32_t mailbox) {
  if (p.exists) {
    if (g2.exists && !Before(g2, p)) {
      if (p4.exists || g3.exists) return RuleA(g2, g3, p4, mailbox);
      return g2.mailbox != mailbox;
    }
    if (!g3.exists || Before(g3, p)) return p4.exists && !Before(p4, p);
    if (g2.exists) return RuleA(g2, g3, p4, mailbox);
    return g3.mailbox != mailbox;
  }
  if (!g2.exists && !g3.exists) return true;
  if (g2.exists) {
    if (p4.exists || g3.exists) return RuleA(g2, g3, p4, mailbox);
    return g2.mailbox != mailbox;
  }
  return g3.mailbox != mailbox;
}

bool TestReadFlag(int32_t serial, int32_t mailbox) {
  FlagRegister fr;
  if (!OpenFlagRegister("MailReadVc", &fr)) return false;
  const ReadFlagSeen g2 = LastFlag(fr, serial, 0, kMailFlagNew, false);
  const ReadFlagSeen g3 = LastFlag(fr, serial, 0, kMailFlagChanged, false);
  const ReadFlagSeen p = ReadFlagOf(fr, serial, mailbox);
  const ReadFlagSeen p4 = LastFlag(fr, serial, mailbox, kMailFlagUnreadMark, true);
  return ReadFlagSaysUnread(g2, g3, p, p4, mailbox);
}

bool LocalReadFlagSaysUnread(const ReadFlagSeen& g2, const ReadFlagSeen& g3, const ReadFlagSeen& p,
                             const ReadFlagSeen& p4, int32_t mailbox) {
  auto later = [&]() -> const ReadFlagSeen& {
    if (!g3.exists) return g2;
    if (!g2.exists) return g3;
    return Before(g2, g3) ? g3 : g2;
  };
  if (p.exists) {
    if ((g2.exists && !Before(g2, p)) || (g3.exists && !Before(g3, p))) return later().mailbox != mailbox;
    return p4.exists && !Before(p4, p);
  }
  if (!g2.exists && !g3.exists) return true;
  return later().mailbox != mailbox;
}

bool TestLocalReadFlag(int32_t number, int32_t mailbox) {
  FlagRegister fr;
  if (!OpenFlagRegister("LocalMailReadVc", &fr)) return false;
  const ReadFlagSeen g2 = LastFlag(fr, number, 0, kMailFlagNew, false);
  const ReadFlagSeen g3 = LastFlag(fr, number, 0, kMailFlagChanged, false);
  const ReadFlagSeen p = ReadFlagOf(fr, number, mailbox);
  const ReadFlagSeen p4 = LastFlag(fr, number, mailbox, kMailFlagUnreadMark, true);
  return LocalReadFlagSaysUnread(g2, g3, p, p4, mailbox);
}

bool TestRecentFlag(int32_t serial, int32_t mailbox) {
  FlagRegister fr;
  if (!OpenFlagRegister("MailReadVc", &fr)) return true;
  const ReadFlagSeen p = ReadFlagOf(fr, serial, mailbox);
  if (!p.exists) return true;
  ReadFlagSeen dayBack;
  m4date today{};
  Now(&today, &dayBack.time);
  AddDate(&today, -1, &dayBack.date);
  return !Before(p, dayBack);
}

bool RLrFilter(const FileDesc2* reg, const void* image) {
  if (!reg || !image || std::strcmp(GetView2Name(const_cast<FileDesc2*>(reg)), "MailVc") != 0) return true;
  record mail(const_cast<FileDesc2*>(reg), const_cast<void*>(image), nullptr);
  const bool sent = mail.field_number("SendFlag") >= 0 && mail.get_integer("SendFlag") != 0;
  const int32_t serial = mail.field_number("SerNr") >= 0 ? mail.get_long("SerNr") : 0;
  mail.abandon();
  if (!sent) return true;
  const int32_t mailbox = SlotMailboxNo(GetThreadSlotno());
  return TestRecentFlag(serial, mailbox) || TestReadFlag(serial, mailbox);
}

bool RegisterTracksReadFlag(const FileDesc2* reg) {
  const LogRuleSet* rules = reg ? RegisterLogRules(reg) : nullptr;
  return rules && rules->count > 0;
}

int16_t ReadFlagHistoryAction(int kind) {
  switch (kind) {
    case 0: return 7;
    case 1: return 2;
    case 2: return 0;
    case 3: return 1;
    default: return -1;
  }
}

void SetReadFlagGeneric(const record& rec, int kind) {
  FileDesc2* reg = rec.get_fnr();
  if (!reg) return;
  const int16_t action = ReadFlagHistoryAction(kind);
  const std::string user = CurrentUserSign();
  const int company = GetThreadCompno();
  void* image = const_cast<void*>(rec.get_const_dpr());
  if (!IsRemoteRegister(reg)) {
    (void)Do_LogRecordHistory(reg, image, company, user, action, false);
  } else {
    // The server logs it under its session's user; no reply is read.
    // The server knows the record's company by its own number.
    const int32_t serverCompany = ClientServerCompany() > 0 ? ClientServerCompany() : company;
    (void)ClientRequest(
        mpLogRecordHistory, reg,
        [&](m4area* a) {
          ROSendPost(a, reg, image);
          ROSendLong(a, serverCompany);
          hstring sign;
          sign.copyc(user.c_str());
          ROSendStrm(a, sign);
          ROSendInt(a, action);
          ROSendBool(a, 0);
        },
        [](mem_reader&) {});
  }
  if (kind == 0) {
    hstring id;
    if (BuildRecordIdStrH(reg, company, image, id)) gReadFlagHooks.pipelineRecordRead(id);
  }
}

int32_t GetLastActionOfType(const hstring& id, int16_t action, const std::string& user) {
  FileDesc2* hist = NameToVc(gdefsp, "RHistVc");
  if (!hist || hist->recLength <= 0 || id.length() <= 0) return -1;
  record entry(hist);
  if (entry.field_number("accode") < 0 || entry.field_number("SerNr") < 0) return -1;
  entry.set_string("RecidStr", id);
  entry.set_long("SerNr", INT32_MAX);
  int32_t position = -1, positionRecid = -1;
  for (bool more = m4_LoopBackCKey(hist, "RecidStr", entry.get_dpr(), 0, true, &position, &positionRecid); more;
       more = m4_LoopBackCKey(hist, "RecidStr", entry.get_dpr(), 0, true, &position, &positionRecid)) {
    hstring at;
    entry.get_string("RecidStr", at);
    if (!at.eq(id)) break;
    if (entry.get_integer("accode") != action) continue;
    if (entry.field_number("User") >= 0) {
      hstring who;
      entry.get_string("User", who);
      if (std::string(who.data() ? who.data() : "", size_t(who.length())) == user) continue;
    }
    return entry.get_long("SerNr");
  }
  return -1;
}

bool TestReadFlagGeneric(const hstring& id) {
  const std::string sign = CurrentUserSign();
  const int32_t a0 = GetLastActionOfType(id, 0, sign);
  const int32_t a1 = GetLastActionOfType(id, 1, sign);
  int32_t read = -1;
  FileDesc2* hist = NameToVc(gdefsp, "RHistVc");
  if (hist && hist->recLength > 0) {
    record entry(hist);
    if (entry.field_number("accode") >= 0 && entry.field_number("User") >= 0) {
      entry.set_string("RecidStr", id);
      entry.set_long("SerNr", INT32_MAX);
      int32_t position = -1, positionRecid = -1;
      for (bool more = m4_LoopBackCKey(hist, "RecidStr", entry.get_dpr(), 0, true, &position, &positionRecid); more;
           more = m4_LoopBackCKey(hist, "RecidStr", entry.get_dpr(), 0, true, &position, &positionRecid)) {
        hstring at, who;
        entry.get_string("RecidStr", at);
        if (!at.eq(id)) break;
        entry.get_string("User", who);
        if (entry.get_integer("accode") == 7 &&
            std::string(who.data() ? who.data() : "", size_t(who.length())) == sign) {
          read = entry.get_long("SerNr");
          break;
        }
      }
    }
  }
  return read < a0 || read < a1;
}
