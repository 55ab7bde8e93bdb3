#include "phone/p4chat.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/u4finduser.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "wire/c4writers.h"

namespace {

struct Chat {
  int32_t number = 0;
  std::vector<int32_t> participants;  // session numbers, in order of joining
  std::vector<ChatLine> lines;
};

std::vector<Chat> g_chats;

Chat* FindChat(int32_t number) {
  for (Chat& c : g_chats)
    if (c.number == number) return &c;
  return nullptr;
}

FileDesc2* LogRegister() { return NameToVc(gdefsp, "ChatLogVc"); }

// Reads the chat's log record into rec; false when there is none.
bool ReadLog(int32_t number, record& rec) {
  FileDesc2* reg = LogRegister();
  if (!reg || RecordFieldNumber(reg, "SerNr") < 0) return false;
  rec = record(reg);
  rec.set_long("SerNr", number);
  return m4_ReadFirstLPMain(reg, rec.get_dpr(), 1, 1, nullptr, nullptr);
}

// A new log record; its "SerNr" (the chat number), or -1 when it cannot
// be stored. Without the register chats are numbered from the open ones.
int32_t NewLog() {
  FileDesc2* reg = LogRegister();
  if (!reg || RecordFieldNumber(reg, "SerNr") < 0) {
    int32_t next = 1;
    for (const Chat& c : g_chats) next = std::max(next, c.number + 1);
    return next;
  }
  // After the last chat logged, those of earlier runs among them.
  const int32_t next = NextSerialNumber(reg);
  record rec(reg);
  rec.set_long("SerNr", next);
  return RecordInsert(reg, rec.get_dpr()) ? next : -1;
}

// The line as a row (user, text) on the chat's log record, when the
// register has rows with those fields: the record is read (made anew
// with the chat's number when it is gone), the row appended and the
// record stored, which reaches the disk before it returns. A line is thus
// in the log before its request is answered, and the lines of a chat are
// there in the order they were said.
void LogLine(int32_t number, const ChatLine& line) {
  FileDesc2* reg = LogRegister();
  if (!reg || !FileMatrix(reg) || RecordFieldNumber(reg, "SerNr") < 0 || RecordRowFieldNumber(reg, "User") < 0 ||
      RecordRowFieldNumber(reg, "Text") < 0)
    return;
  record rec;
  if (!ReadLog(number, rec)) {
    rec = record(reg);
    rec.set_long("SerNr", number);
  }
  hstring text;
  row r(reg);
  r.set_string("User", text.copyc(line.mailbox.c_str()));
  r.set_string("Text", text.copyc(line.text.c_str()));
  rec.add_row(r);
  if (!RecordStore(reg, rec.get_dpr(), true))
    LogCText(("chat " + std::to_string(number) + ": its log record could not be stored").c_str(), kVerbSilent, nullptr);
}

void Push(const Chat& chat, const ChatLine& line, bool flag) {
  m4area* body = NewM4Area();
  ROSendLong(body, chat.number);
  ROSendCStr(body, line.text.c_str());
  ROSendCStr(body, line.mailbox.c_str());
  ROSendInt(body, flag ? 1 : 0);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  for (int32_t session : chat.participants) {
    const m4_slot_id slot = FindSlot(session);
    if (slot >= 0 && SlotUsage(slot) == kSlotNormal) (void)SendServerMessageToSlot(slot, smChatText, bytes);
  }
}

// Keeps, pushes and logs a line from the mailbox. The participants get
// the line first: the log's store waits for the disk, and only the
// request's answer (sent once this returns) waits with it.
void Say(Chat& chat, const std::string& mailbox, const std::string& text, bool flag) {
  ChatLine line{mailbox, text.substr(0, 255)};
  // Memory keeps the newest lines; the log record keeps every one.
  if (chat.lines.size() >= kChatLinesKept) chat.lines.erase(chat.lines.begin());
  chat.lines.push_back(line);
  Push(chat, line, flag);
  LogLine(chat.number, line);
}

}  // namespace

int32_t FindMailboxSession(const std::string& mailbox) {
  if (mailbox.empty()) return -1;
  for (m4_slot_id slot : AllSlots()) {
    if (SlotUsage(slot) != kSlotNormal) continue;
    if (strcasecmp(ChatMailboxOfSlot(slot).c_str(), mailbox.c_str()) == 0) return SlotSessionId(slot);
  }
  return -1;
}

bool UserOnline(const std::string& mailbox) { return FindMailboxSession(mailbox) > 0; }

int32_t CountChatTexts(int32_t chat) {
  const Chat* c = FindChat(chat);
  return c ? int32_t(c->lines.size()) : 0;
}

void GetChatTexts(int32_t chat, int32_t index, std::string& text, std::string& sender) {
  text.clear();
  sender.clear();
  const Chat* c = FindChat(chat);
  if (!c || index < 0 || size_t(index) >= c->lines.size()) return;
  const ChatLine& line = c->lines[c->lines.size() - 1 - size_t(index)];
  text = line.text;
  sender = line.mailbox;
}

std::string ChatMailboxOfSlot(m4_slot_id slot) {
  if (slot < 0 || SlotUsage(slot) != kSlotNormal) return std::string();
  const std::string mailbox = SlotMailboxName(slot);
  return mailbox.empty() ? SlotUser(slot) : mailbox;
}

std::string ChatTimeText() {
  short hour = 0, minute = 0;
  GetCurTime(&hour, &minute, nullptr, nullptr);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", int(hour) % 100, int(minute) % 100);
  return text;
}

void DistributeChatText(int32_t chat, const hstring& line, bool flag) {
  Chat* c = FindChat(chat);
  if (!c) return;
  Say(*c, ChatMailboxOfSlot(GetThreadSlotno()),
      std::string(line.data() ? line.data() : "", size_t(std::max<int32_t>(line.length(), 0))), flag);
}

bool (*gChatMailboxNameHook)(std::string& name) = [](std::string&) { return false; };

namespace {

// The name completed as a known one: a mailbox name (completed in place),
// a user's code (users without a mailbox chat under their code), or the
// name a logged-in session chats under. False for any other name.
bool KnownChatName(std::string& name) {
  if (FindMailboxSession(name) > 0) return true;
  std::string completed = name.substr(0, 255);
  if (gChatMailboxNameHook(completed)) {
    name = completed;
    return true;
  }
  if (!NameToVc(gdefsp, "UserVc")) return false;
  record user("UserVc");
  return FindUser(name, user);
}

}  // namespace

int32_t InviteToChat(int32_t chat, const std::string& asked) {
  if (asked.empty()) return -1;
  // An unknown name is told to the inviter's log and changes nothing.
  std::string mailbox = asked;
  if (!KnownChatName(mailbox)) {
    LogCText(("chat invitation: \"" + asked.substr(0, 255) + "\" is no mailbox or user").c_str(), kVerbSilent,
             nullptr);
    return chat;
  }
  Chat* c = nullptr;
  if (chat == kNewChat) {
    const int32_t own = SlotSessionId(GetThreadSlotno());
    if (own > 0 && ChatsOfSession(own) >= kChatsPerSession) {
      LogCText(("chat not opened: session " + std::to_string(own) + " is in " + std::to_string(kChatsPerSession) +
                " chats")
                   .c_str(),
               kVerbSilent, nullptr);
      return -1;
    }
    const int32_t number = NewLog();
    if (number < 0) return -1;
    Chat opened;
    opened.number = number;
    if (own > 0) opened.participants.push_back(own);
    g_chats.push_back(std::move(opened));
    c = &g_chats.back();
    Say(*c, ChatMailboxOfSlot(GetThreadSlotno()), "Chat opened", false);
  } else {
    c = FindChat(chat);
    if (!c) return -1;
  }
  const int32_t session = FindMailboxSession(mailbox);
  const std::string sender = ChatMailboxOfSlot(GetThreadSlotno());
  if (session > 0) {
    if (std::find(c->participants.begin(), c->participants.end(), session) == c->participants.end())
      c->participants.push_back(session);
    Say(*c, sender, "*** " + mailbox + " invited at " + ChatTimeText() + " ***", true);
  } else {
    Say(*c, sender, "*** " + mailbox + " not online ***", true);
  }
  return c->number;
}

namespace {

// The first date field and the first time field of the log record's head
// take today and now: when the chat ended.
void StampLogEnd(record& rec) {
  FileDesc2* reg = rec.get_fnr();
  const FieldDesc* fields = FileFields(reg);
  bool dated = false, timed = false;
  for (int i = 0; i < reg->fieldCount && !(dated && timed); i++) {
    const std::string name(reinterpret_cast<const char*>(fields[i].name + 1), fields[i].name[0]);
    if (!dated && fields[i].type == M4Date) {
      m4date today{};
      GetCurDate(&today);
      rec.set_date(name.c_str(), today);
      dated = true;
    } else if (!timed && fields[i].type == M4Time) {
      short hour = 0, minute = 0, second = 0, ms = 0;
      GetCurTime(&hour, &minute, &second, &ms);
      rec.set_time(name.c_str(), M4TimeRec{int8_t(hour), int8_t(minute), int8_t(second), 0});
      timed = true;
    }
  }
}

}  // namespace

void KillChat(int32_t chat) {
  const auto it = std::find_if(g_chats.begin(), g_chats.end(), [&](const Chat& c) { return c.number == chat; });
  if (it == g_chats.end()) return;
  record rec;
  if (ReadLog(chat, rec)) {
    StampLogEnd(rec);
    (void)RecordStore(rec.get_fnr(), rec.get_dpr(), true);
  }
  g_chats.erase(it);
}

ChatLeave RemoveChatParticipant(int32_t chat, int32_t session) {
  Chat* c = FindChat(chat);
  if (!c) return ChatLeave::kUnknownChat;
  const auto it = std::find(c->participants.begin(), c->participants.end(), session);
  if (it == c->participants.end()) return ChatLeave::kNotParticipant;
  const bool last = c->participants.size() == 1;
  c->participants.erase(it);
  return last ? ChatLeave::kWasLast : ChatLeave::kRemoved;
}

bool ChatHasParticipant(int32_t chat, int32_t session) {
  const Chat* c = FindChat(chat);
  return c && std::find(c->participants.begin(), c->participants.end(), session) != c->participants.end();
}

size_t ChatsOfSession(int32_t session) {
  size_t n = 0;
  for (const Chat& c : g_chats)
    if (std::find(c.participants.begin(), c.participants.end(), session) != c.participants.end()) n++;
  return n;
}

std::vector<int32_t> OpenChats() {
  std::vector<int32_t> out;
  for (const Chat& c : g_chats) out.push_back(c.number);
  return out;
}

std::vector<int32_t> ChatParticipants(int32_t chat) {
  const Chat* c = FindChat(chat);
  return c ? c->participants : std::vector<int32_t>();
}

std::vector<ChatLine> ChatLines(int32_t chat) {
  const Chat* c = FindChat(chat);
  return c ? c->lines : std::vector<ChatLine>();
}

void ClearChats() { g_chats.clear(); }
