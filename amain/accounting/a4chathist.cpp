// The call and chat history reports: the records of "SMSVc" that the
// telephony integrations and chat scripts store, listed for a user or for
// everyone, or counted.
#include "accounting/a4chathist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "accounting/a4objstr.h"
#include "base/hstring.h"
#include "base/m4datetypes.h"
#include "base/m4thread.h"
#include "phone/p4chat.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "output/r4outops.h"
#include "records/m4dbread.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4curuser.h"
#include "values/m4codec.h"
#include "values/m4date.h"
#include "values/m4datetext.h"
#include "values/m4pack.h"

namespace {

constexpr int16_t kRowHeight = 15;
constexpr int16_t kSameCallerGap = 5;
constexpr int kNewSessionMinutes = 60;
constexpr size_t kChatPiece = 90;
constexpr int16_t kMessageChat = 1;
constexpr int16_t kMessageCall = 2;
// The string sets that name a call's kind and its result.
constexpr short kCallKindSet = 576;
constexpr short kCallResultSet = 582;

struct Period {
  m4date from{}, to{};
};

Period PeriodOf(const record& spec) {
  Period p;
  if (spec.field_offset("sStartDate") >= 0) spec.get_date("sStartDate", p.from);
  if (spec.field_offset("sEndDate") >= 0) spec.get_date("sEndDate", p.to);
  return p;
}

int16_t Int(const record& r, const char* field) { return r.field_offset(field) >= 0 ? r.get_integer(field) : 0; }

void Text(int16_t column, const std::string& text) {
  OutCell cell;
  cell.column = column;
  OutStr(cell, text);
}

void Heading(const char* title, std::initializer_list<std::pair<int16_t, const char*>> columns,
             const std::string& right = {}) {
  StartReportTJob(title, true);
  if (!right.empty()) HdRight(1, right);
  HdEnd();
  StartFormat(kRowHeight);
  for (const auto& [at, text] : columns) Text(at, text);
  End2Format();
  Gray_Divider(1, 0);
}

// A chat text as stored: plain, or ("Encryptedf" 1) Base64 of a block
// packed with the chat store's key; a block that does not unpack gives
// the empty text.
std::string ChatText(const record& r) {
  std::string text = FieldText(r, "Math");
  if (Int(r, "Encryptedf") != 1) return text;
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 4);
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.c_str());
  const int n = decode_base64(&cursor, bytes.data(), int(bytes.size()));
  if (n <= 0) return {};
  std::vector<unsigned char> plain;
  if (!M4UnpackBytesKey(bytes.data(), n, kChatHistoryPackKey, &plain)) return {};
  return std::string(plain.begin(), plain.end());
}

// Minutes from the date and time a to b (negative when b is earlier).
int64_t MinutesBetween(const m4date& aDate, const M4TimeRec& aTime, const m4date& bDate, const M4TimeRec& bTime) {
  int32_t aDays = 0, bDays = 0;
  DateM42Days(&aDate, &aDays);
  DateM42Days(&bDate, &bDays);
  return (int64_t(bDays) - aDays) * 24 * 60 + (bTime.hour - aTime.hour) * 60 + (bTime.minute - aTime.minute);
}

// The gap before a row: none before the first, a full empty row when an
// hour or more passed since the previous printed row, a small one when
// another party speaks.
class RowSeparator {
 public:
  void Before(const record& r) {
    m4date date{};
    M4TimeRec time{};
    r.get_date("TransDate", date);
    r.get_time("TransTime", time);
    const std::string from = FieldText(r, "FromPhoneNo");
    if (any_) {
      int16_t gap = 0;
      if (MinutesBetween(date_, time_, date, time) >= kNewSessionMinutes) gap = kRowHeight;
      else if (from != from_) gap = kSameCallerGap;
      if (gap) {
        StartFormat(gap);
        End2Format();
      }
    }
    any_ = true;
    date_ = date;
    time_ = time;
    from_ = from;
  }

 private:
  bool any_ = false;
  m4date date_{};
  M4TimeRec time_{};
  std::string from_;
};

// Walks the records of the subset (the whole register in main-key order
// for an empty subset key), calling each that lies in the period and is of
// the message type.
template <typename Each>
void Walk(const char* subsetKey, const Period& period, int16_t type, Each each) {
  FileDesc2* reg = NameToVc(gdefsp, "SMSVc");
  if (!reg) return;
  record r(reg);
  int32_t position = -1, recid = -1;
  while (subsetKey ? m4_LoopCKey(reg, subsetKey, r.get_dpr(), 0, true, &position, &recid)
                   : m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &recid)) {
    if (GetThreadRepCancel()) break;
    m4date date{};
    r.get_date("TransDate", date);
    if (!DateInRange(&date, &period.from, &period.to) || Int(r, "MessageType") != type) continue;
    each(r);
  }
}

std::string PersonsKey(const std::string& sign) { return "Persons:" + sign; }

// The record's date at 20 and its time at the column given.
void DateTimeCells(const record& r, int16_t timeAt = 60) {
  m4date date{};
  M4TimeRec time{};
  r.get_date("TransDate", date);
  r.get_time("TransTime", time);
  OpM42(20, nullptr, &date, M4Date, false);
  OpM42(timeAt, nullptr, &time, M4Time, false);
}

std::string SetText(short set, int16_t value) {
  hstring h;
  GetSetFromID(set, value, nullptr, h);
  return h.length() > 0 && h.data() ? std::string(h.data(), size_t(h.length())) : std::string();
}

// Where the chat history's columns start. Each leaves room for the
// widest text it holds in the screen report font ("Time (UTC)", a date of
// ten characters, a user's sign), so that a line's cells never overlap
// and each line reads on one line, where the time ran into "From" and
// pushed it to a line of its own.
constexpr int16_t kChatDateAt = 20, kChatTimeAt = 90, kChatFromAt = 160, kChatTextAt = 240;

void Chats(record& spec, bool everyone) {
  Heading("Chat History",
          {{kChatDateAt, "Date"}, {kChatTimeAt, "Time (UTC)"}, {kChatFromAt, "From"}, {kChatTextAt, "Chat Text"}});
  const std::string sign = CurrentUserSign();
  if (everyone || !sign.empty()) {
    const std::string parties = FieldText(spec, "f1");
    const std::string key = PersonsKey(sign);
    RowSeparator gap;
    Walk(everyone ? nullptr : key.c_str(), PeriodOf(spec), kMessageChat, [&](const record& r) {
      if (!OldSetInSet(parties, FieldText(r, "SkypeChatParties"))) return;
      gap.Before(r);
      StartFormat(kRowHeight);
      DateTimeCells(r, kChatTimeAt);
      Text(kChatFromAt, FieldText(r, "FromPhoneNo"));
      const std::string text = ChatText(r);
      for (size_t at = 0; at < text.size(); at += kChatPiece) Text(kChatTextAt, text.substr(at, kChatPiece));
      End2Format();
    });
  }
  End2Job();
}

std::string DateText(const m4date& d) {
  unsigned char out[256] = {0};
  DateToStr(&d, out);
  return std::string(reinterpret_cast<const char*>(out + 1), out[0]);
}

}  // namespace

// Where the call history's columns start: as the chat history's, each
// leaves room for the widest text it holds in the screen report font (a
// date, "Time (UTC)", a number of an international call of 13 digits and
// more), where a caller's number ran into the number called.
constexpr int16_t kCallDateAt = 20, kCallTimeAt = 90, kCallFromAt = 160, kCallToAt = 290, kCallTypeAt = 400,
                  kCallResultAt = 470;

void SkypeCallHistoryRn(record& spec) {
  Heading("Skype Call History", {{kCallDateAt, "Date"},
                                 {kCallTimeAt, "Time (UTC)"},
                                 {kCallFromAt, "From"},
                                 {kCallToAt, "To"},
                                 {kCallTypeAt, "Type"},
                                 {kCallResultAt, "Result"}});
  const std::string sign = CurrentUserSign();
  if (!sign.empty()) {
    const std::string numbers = FieldText(spec, "f1");
    RowSeparator gap;
    Walk(PersonsKey(sign).c_str(), PeriodOf(spec), kMessageCall, [&](const record& r) {
      const std::string to = FieldText(r, "PhoneNo"), from = FieldText(r, "FromPhoneNo");
      if (!OldSetInSet(numbers, to + "," + from)) return;
      gap.Before(r);
      StartFormat(kRowHeight);
      DateTimeCells(r, kCallTimeAt);
      Text(kCallFromAt, from);
      Text(kCallToAt, to);
      Text(kCallTypeAt, SetText(kCallKindSet, Int(r, "SubMessageType")));
      Text(kCallResultAt, SetText(kCallResultSet, Int(r, "CallStatus")));
      End2Format();
    });
  }
  End2Job();
}

void ChatHistoryRn(record& spec) { Chats(spec, false); }

void GlobalChatHistoryRn(record& spec) { Chats(spec, true); }

void SkypeMessageCountRn(record& spec) {
  const Period period = PeriodOf(spec);
  Heading("Skype Chat Message Count", {{20, "Count"}},
          "Period: " + DateText(period.from) + ":" + DateText(period.to));
  std::string person = FieldText(spec, "f2");
  if (person.empty()) person = CurrentUserSign();
  int32_t count = 0;
  if (!person.empty()) {
    const std::string parties = FieldText(spec, "f1");
    Walk(PersonsKey(person).c_str(), period, kMessageChat, [&](const record& r) {
      if (OldSetInSet(parties, FieldText(r, "SkypeChatParties"))) count++;
    });
  }
  StartFormat(kRowHeight);
  OpM42(20, nullptr, &count, M4Long, false);
  End2Format();
  End2Job();
}

namespace {

constexpr int kChatReportTitle = 1592;

// The participant's slot when it is in normal use; -1 otherwise.
m4_slot_id LiveSlot(int32_t session) {
  const m4_slot_id slot = FindSlot(session);
  return slot >= 0 && SlotUsage(slot) == kSlotNormal ? slot : -1;
}

}  // namespace

void ChatReport(record&) {
  StartReportJob(kChatReportTitle);
  HdEnd();
  // The newest chat first, and in each the newest participant first.
  const std::vector<int32_t> chats = OpenChats();
  for (auto chat = chats.rbegin(); chat != chats.rend(); ++chat) {
    Gray_Divider(0, 1);
    StartFormat(kRowHeight);
    OpM42(0, nullptr, &*chat, M4Long, false);
    End2Format();
    const std::vector<int32_t> participants = ChatParticipants(*chat);
    for (auto session = participants.rbegin(); session != participants.rend(); ++session) {
      StartFormat(kRowHeight);
      const m4_slot_id slot = LiveSlot(*session);
      if (slot >= 0) {
        Text(100, ChatMailboxOfSlot(slot));
      } else {
        const int16_t number = int16_t(FindSlot(*session));
        OpM42(140, nullptr, &number, M4Int, false);
      }
      End2Format();
    }
  }
  Gray_Divider(0, 1);
  End2Job();
}

void ChatWhosOnReport(record& spec) {
  StartReportJob(kChatReportTitle);
  HdEnd();
  const int32_t chat = int32_t(std::strtol(FieldText(spec, "f1").c_str(), nullptr, 10));
  if (chat != -1) {
    const std::vector<int32_t> participants = ChatParticipants(chat);
    for (auto session = participants.rbegin(); session != participants.rend(); ++session) {
      const m4_slot_id slot = LiveSlot(*session);
      if (slot < 0) continue;
      StartFormat(kRowHeight);
      Text(0, ChatMailboxOfSlot(slot));
      End2Format();
    }
  }
  End2Job();
}
