// Channel tracking of the Asterisk kinds other than 0, and the call items
// it publishes.
#include <bit>
#include <cctype>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "base/hstring.h"
#include "base/m4log.h"
#include "compiler/q4callin.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "links/l4phonecalls.h"
#include "net/s4listen.h"
#include "phone/p4astcalls.h"
#include "phone/p4astreports.h"
#include "phone/p4astcontrol.h"
#include "phone/p4asterisk.h"
#include "phone/p4callerid.h"
#include "phone/p4callnotify.h"
#include "phone/p4callqueue.h"
#include "phone/p4pbx.h"
#include "records/m4dbread.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "vm/m4exec.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

// Lines about records dropped from a full table, at most one a second of
// each sort, with the count of those held back since.
constexpr int kDroppedChannel = 0, kDroppedBridge = 1;
void LogDropped(int sort, const std::string& text) {
  static LinesPerKind lines;
  if (!lines.Take(sort)) return;
  hstring line;
  line.copyc(text.c_str());
  lines.CatHeldBack(line, sort);
  LogText(line, kVerbSilent, nullptr);
}

struct AstBridge {
  std::string uid1, uid2;
};
std::unordered_map<std::string, AstBridge> g_bridges;
std::deque<std::string> g_bridgeOrder;

bool Starts(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// The names are literals: their lengths are known where they are named.
bool Is(const AstFields& m, std::string_view name) { return m.Is(name); }

std::string Item(const AstFields& m, std::string_view field, size_t size) { return m.Get(field, size); }
// A value only looked up with: read where it lies.
std::string_view Key(const AstFields& m, std::string_view field, size_t size) { return m.View(field, size); }

bool Pre16(const ast_data* d) { return IsPre16AsteriskPbxType(int16_t(d->pbxtype)); }
bool Newest(const ast_data* d) { return IsNewAsteriskPbxType(int16_t(d->pbxtype)); }

bool IsLocal(const AstCall* c) { return c && Starts(c->channel, "Local/"); }

bool IsMasq(std::string_view channel) { return EndsWith(channel, "<MASQ>") || EndsWith(channel, "<ZOMBIE>"); }

// A plain SIP channel: "SIP/" and a peer name, one "-" and its counter:
// no "@", and no second "-" where a "." follows the first. *peer (when
// asked) is then the name up to the first "-", found in the same search.
bool PlainSip(std::string_view channel, std::string_view* peer = nullptr) {
  if (!Starts(channel, "SIP/") || Starts(channel, "SIP/KV_SIPTRUNK_")) return false;
  const std::string_view rest = channel.substr(4);
  if (rest.find('@') != std::string_view::npos) return false;
  const size_t dash = rest.find('-');
  if (peer) *peer = rest.substr(0, dash);
  if (dash == std::string_view::npos) return true;
  const std::string_view after = rest.substr(dash + 1);
  return after.find('.') == std::string_view::npos || after.find('-') == std::string_view::npos;
}

// Links always come in pairs (bridge_to with bridge_from, dial_to with
// dial_from); a record's links are cleared together with the partner's
// link back, so that no record keeps a link to one that went.
void Forget(AstCall*& link, AstCall* self) {
  if (link) {
    for (AstCall** back : {&link->bridge_from, &link->bridge_to, &link->dial_from, &link->dial_to})
      if (*back == self) *back = nullptr;
  }
  link = nullptr;
}

void ClearBridgeLinks(AstCall* c) {
  Forget(c->bridge_from, c);
  Forget(c->bridge_to, c);
}

void ClearDialLinks(AstCall* c) {
  Forget(c->dial_from, c);
  Forget(c->dial_to, c);
}

void ClearLinksTo(ast_data*, AstCall* gone) {
  ClearBridgeLinks(gone);
  ClearDialLinks(gone);
}

// Removes the record of uid; false when there is none.
bool Remove(ast_data* d, std::string_view uid) {
  AstCall* c = d->calls.Find(uid);
  if (!c) return false;
  ClearLinksTo(d, c);
  d->calls.Remove(c);
  return true;
}

// Stores the record that fill makes of an empty one (its Uniqueid
// given). The same Uniqueid again replaces its record in place, which
// becomes the newest.
template <typename Fill>
void Insert(ast_data* d, std::string_view uid, Fill fill) {
  bool added = false;
  AstCall* c = d->calls.FindOrAdd(uid, &added);
  if (!added) {
    ClearLinksTo(d, c);
    d->calls.Renew(c);
    fill(*c);
    return;
  }
  fill(*c);
  // The oldest records go when the table is full, logged at most once a
  // second (a flood of channels would write a line for each).
  while (d->calls.size() > kAstMaxChannels && d->calls.oldest()) {
    LogDropped(kDroppedChannel, "Asterisk: channel table of " + d->host + " full: the oldest channel was dropped");
    AstCall* oldest = d->calls.oldest();
    ClearLinksTo(d, oldest);
    d->calls.Remove(oldest);
  }
}

// The first record of the channel name in bucket order (the buckets of
// AstBucket from 0 to 255, each in the order its records took their
// places): the age order holds every record.
AstCall* ByChannel(ast_data* d, std::string_view channel) {
  AstCall* best = nullptr;
  unsigned bestBucket = 0;
  for (AstCall* c = d->calls.oldest(); c; c = c->newer) {
    if (c->channel != channel) continue;
    const unsigned bucket = AstBucket(c->uniqueid);
    if (!best || bucket < bestBucket || (bucket == bestBucket && c->seq < best->seq)) {
      best = c;
      bestBucket = bucket;
    }
  }
  return best;
}

void LinkDial(AstCall* caller, AstCall* called) {
  for (AstCall* c : {caller, called}) {
    ClearBridgeLinks(c);
    ClearDialLinks(c);
  }
  caller->dial_to = called;
  caller->dial_from = nullptr;
  called->dial_from = caller;
  called->dial_to = nullptr;
  for (AstCall* c : {caller, called}) {
    c->dialling = true;
    c->bridged = false;
    c->peerchannel.clear();
  }
}

void LinkBridge(AstCall* first, AstCall* second) {
  for (AstCall* c : {first, second}) {
    ClearBridgeLinks(c);
    ClearDialLinks(c);
  }
  first->bridge_to = second;
  first->bridge_from = nullptr;
  second->bridge_from = first;
  second->bridge_to = nullptr;
  for (AstCall* c : {first, second}) {
    c->bridged = true;
    c->dialling = false;
  }
}

// Assigns the first n bytes of text in place (the target keeps its room).
void AssignFirst(std::string& out, std::string_view text, size_t n) {
  // Emptied and appended: the text is never the target's own.
  out.clear();
  out.append(text.data(), text.size() < n ? text.size() : n);
}

void SetParty(const ast_data* d, std::string_view number, std::string& outNumber, std::string& outName) {
  // Without a number or a contacts register nothing is found: the number
  // is kept as it is, with no texts made for the search.
  const FileDesc2* cu = ContactsRegister();
  if (number.empty() || !cu || cu->recLength <= 0) {
    AssignFirst(outNumber, number, 64);
    return;
  }
  std::string code, name, matched;
  if (IdentifyCallerWithSettings(std::string(number), &code, &name, AstDialSettings(d), &matched, std::string())) {
    AssignFirst(outNumber, matched, 64);
    AssignFirst(outName, name, 64);
  } else {
    AssignFirst(outNumber, number, 64);
  }
}

void SetCallItemCaller(const ast_data* d, CallItem* item, std::string_view number) {
  SetParty(d, number, item->callerNumber, item->callerName);
}
void SetCallItemRecip(const ast_data* d, CallItem* item, std::string_view number) {
  SetParty(d, number, item->recipientNumber, item->recipientName);
}

void AttachAsteriskRecordingToActivity(const ast_data* d, const CallItem* item) {
  if (!IsCallRecordingAsteriskType(int16_t(d->pbxtype)) || item->activityNumber == -1) return;
  glExecType* exec = GetThreadExec();
  if (!exec || !QslRoutineDefined("AttachAsteriskRecordingToActivity")) return;
  const int32_t before = exec->stackSz;
  hstring code, key;
  code.copy_data(d->code.data(), int(d->code.size()));
  key.copy_data(item->textKey.data(), int(item->textKey.size()));
  Push_hstr(code, exec);
  Push_hstr(key, exec);
  Push_long(item->activityNumber, exec);
  Push_int(item->activityCompany, exec);
  (void)CallQsl("AttachAsteriskRecordingToActivity");
  while (exec->stackSz > before) Pop_nul(exec);
}

// The item of the Uniqueid; made when asked (its template holds only the
// key, so the link's suppression rule has nothing to compare).
CallItem* ItemOf(std::string_view uid, bool make) {
  CallItem* item = M4GetCallFromQueue(2, uid, false);
  if (item || !make) return item;
  return M4QueueKeyedCall(2, uid);
}

// The item of the Uniqueid after a script ran (a hook may have changed the
// queue since the item was found as item, before the queue's count of
// changes stood at seen); null when it went.
CallItem* ItemAfterScript(CallItem* item, uint64_t seen, std::string_view uid) {
  return ServerQueue().Changes() == seen ? item : ItemOf(uid, false);
}

// Ends the item of the Uniqueid uid (a text that outlives the item's).
void EndItem(ast_data* d, CallItem* item, std::string_view uid) {
  const int32_t was = item->status;
  item->status = 8;
  const uint64_t seen = ServerQueue().Changes();
  PhoneCallEnded(item->callerNumber, item->recipientNumber, std::string(), item->activityNumber,
                 item->activityCompany, int16_t(was == 12 ? 7 : 8), 2, item->extraText);
  // The hooks may end the item themselves: then nothing more is told of it.
  if (!(item = ItemAfterScript(item, seen, uid))) return;
  if (was != 12) {
    const uint64_t before = ServerQueue().Changes();
    AttachAsteriskRecordingToActivity(d, item);
    if (!(item = ItemAfterScript(item, before, uid))) return;
  }
  Send_CallItem(*item);
  (void)M4GetCallFromQueue(2, uid, true);
}

std::string_view RecipientOf(const ast_data* d, const AstCall* r, std::string_view otherNumber) {
  const AstCallExtra& x = d->calls.Extra(r);
  if (!x.dialstring.empty() && !x.exten.empty()) return x.exten;
  if (!x.dialstring.empty()) return x.dialstring;
  return otherNumber;
}

enum class Publish { none, normal, end, leave };

// Publishes the change of r; without r, the end of the record of the
// Uniqueid removed.
void PublishCall(ast_data* d, AstCall* r, std::string_view removed, Publish how) {
  if (how == Publish::none) return;
  if (!r) {
    if (!removed.empty())
      if (CallItem* item = ItemOf(removed, false)) EndItem(d, item, removed);
    return;
  }
  if (how == Publish::end) {
    if (d->pbxtype != 4)
      if (CallItem* item = ItemOf(r->uniqueid, false)) EndItem(d, item, r->uniqueid);
    return;
  }
  if (r->queued) {
    r->queued = false;
    CallItem* item = ItemOf(r->uniqueid, true);
    item->status = 12;
    SetCallItemCaller(d, item, r->number);
    const AstCallExtra& x = d->calls.Extra(r);
    AssignFirst(item->recipientName, x.queuetext, 64);
    if (!x.queuename.empty()) AssignFirst(item->extraText, x.queuename, 64);
    Send_CallItem(*item);
    return;
  }
  if (how == Publish::leave) {
    r->queued = false;
    CallItem* item = ItemOf(r->uniqueid, true);
    item->status = 12;
    SetCallItemCaller(d, item, r->number);
    item->recipientName.clear();
    Send_CallItem(*item);
    return;
  }
  if (HasMasqOrZombieChannels(d, r)) return;
  CallItem* item = ItemOf(r->uniqueid, true);
  if (r->dialling && r->dial_to) {
    item->status = 12;
    {
      const ContactsLookupOnce once;
      SetCallItemCaller(d, item, r->number);
      SetCallItemRecip(d, item, RecipientOf(d, r, r->dial_to->number));
    }
    Send_CallItem(*item);
  } else if (r->dialling && r->dial_from) {
    AstCall* c = r->dial_from;
    if (HasMasqOrZombieChannels(d, c)) return;
    CallItem* lead = ItemOf(c->uniqueid, false);
    if (!lead) {
      lead = ItemOf(c->uniqueid, true);
      lead->status = 12;
    }
    {
      const ContactsLookupOnce once;
      SetCallItemCaller(d, lead, c->number);
      SetCallItemRecip(d, lead, RecipientOf(d, c, r->number));
    }
    Send_CallItem(*lead);
  } else if (r->bridged && !r->dialling) {
    item->status = 5;
    AstCall* p = r->bridge_to;
    if (p && r->peerchannel != p->channel && p->peerchannel != r->channel) {
      r->peerchannel.assign(p->channel);
      p->peerchannel.assign(r->channel);
      {
        const ContactsLookupOnce once;
        SetCallItemCaller(d, item, r->number);
        SetCallItemRecip(d, item, RecipientOf(d, r, p->number));
      }
      int16_t company = item->activityCompany;
      // The hooks read the numbers after they ran, and may end the item
      // themselves: the numbers are handed as copies, and the item is
      // found again after them.
      const std::string caller = item->callerNumber, recipient = item->recipientNumber;
      const uint64_t seen = ServerQueue().Changes();
      const int32_t activity =
          PhoneCallDetected3(caller, recipient, std::string(), 6, &company, 2, item->extraText, item->textKey, d->code);
      if (!(item = ItemAfterScript(item, seen, r->uniqueid))) return;
      item->activityNumber = activity;
      item->activityCompany = company;
      Send_CallItem(*item);
    }
  }
}

std::string QueueText(const std::string& queue, const std::string& position, const std::string& count) {
  std::string text = queue;
  if (FileDesc2* reg = NameToVc(gdefsp, "PBXQueueVc"); reg && reg->recLength > 0 && queue.size() > 7) {
    record q(reg);
    SetFieldText(q, "Code", AstCut(queue.substr(7), 20));
    if (m4_ReadFirstLPMain(reg, q.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
      const std::string comment = FieldText(q, "Comment");
      if (!comment.empty()) text = comment;
    }
  }
  text = AstCut(text, 79);
  if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  if (!position.empty()) {
    text += " " + position;
    if (!count.empty()) text += "/" + count;
  }
  return AstCut(text, 79);
}

void BoundBridges() {
  while (g_bridges.size() > kAstMaxChannels && !g_bridgeOrder.empty()) {
    const std::string oldest = g_bridgeOrder.front();
    g_bridgeOrder.pop_front();
    if (g_bridges.erase(oldest)) LogDropped(kDroppedBridge, "Asterisk: bridge table full: the oldest bridge was dropped");
  }
  if (g_bridgeOrder.size() > 2 * kAstMaxChannels + 16) {
    std::deque<std::string> live;
    for (const std::string& b : g_bridgeOrder)
      if (g_bridges.count(b)) live.push_back(b);
    g_bridgeOrder.swap(live);
  }
}

void ExtensionStatus(ast_data* d, const AstFields& m) {
  const std::string exten = Item(m, "Exten", 255);
  const int32_t status = std::atoi(Item(m, "Status", 255).c_str());
  const int32_t session = FindSessionFromSIPUserCode(AstCut(exten + "@" + d->host, 255));
  if (session >= 0) (void)SendNotifyPeerStatus(session, d->host, status);
}

}  // namespace

static_assert(std::is_trivially_destructible_v<AstCall>, "pool records are reused without destruction");

namespace {

// The hash of a Uniqueid's text before its counter. The channels of the
// same second share it: the last one's is kept (on the thread, as the
// tables are the main thread's), a text of up to sixteen bytes compared
// in two overlapping words.
uint32_t PrefixHash(const char* p, size_t n) {
  struct Last {
    uint64_t head, tail;
    size_t size;
    uint32_t hash;
  };
  thread_local Last last{0, 0, 0, 0};
  if (n < 8 || n > 16) return wordbytes::index_hash(p, int(n));
  const uint64_t head = wordbytes::load8(p), tail = wordbytes::load8(p + n - 8);
  if (n != last.size || head != last.head || tail != last.tail)
    last = Last{head, tail, n, wordbytes::index_hash(p, int(n))};
  return last.hash;
}

// A Uniqueid's hash, a word at a time (a Uniqueid is some twenty bytes:
// a byte-wise string hash costs more than the look-up it serves). The
// exchange's Uniqueids are a time, a dot and a counter it raises for
// each channel ("1700000000.41", ".42", ...): the counter (up to nine
// digits) is added to the hash of the text before the last dot, so that
// the channels made one after another in the same second take
// neighbouring slots of the index (its cache lines and pages) instead of
// each reaching one of its own.
uint32_t UidHash(std::string_view uid) {
  // The counter read from the end: at most nine digits, and a dot before
  // them.
  const char* const p = uid.data();
  const size_t n = uid.size();
  size_t at = n;
  uint32_t counter = 0;
  if (std::endian::native == std::endian::little && n >= 8) {
    // The last eight bytes as one word: the digits at its top are the
    // counter's last eight, read together.
    const uint64_t x = wordbytes::load8(p + n - 8) ^ 0x3030303030303030ull;  // a digit's byte: its value
    // The top bit of each byte that is no digit (no carry between bytes).
    const uint64_t other = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    const unsigned digits = other ? unsigned(std::countl_zero(other)) / 8 : 8;
    if (digits > 0) {
      // The bytes before the digits as leading zeros, then pairs, fours
      // and eights of digits joined (the first byte is the highest digit).
      uint64_t v = digits == 8 ? x : x & (~uint64_t(0) << (8 * (8 - digits)));
      v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
      v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
      counter = uint32_t(v * 10000 + (v >> 32));
      at = n - digits;
      if (digits == 8 && at > 0) {
        const unsigned ninth = unsigned(static_cast<unsigned char>(p[at - 1])) - '0';
        if (ninth <= 9) {
          counter += ninth * 100000000u;
          at--;
        }
      }
    }
  } else {
    uint32_t scale = 1;
    for (; at > 0 && n - at < 9; at--) {
      const unsigned digit = unsigned(static_cast<unsigned char>(p[at - 1])) - '0';
      if (digit > 9) break;
      counter += digit * scale;
      scale *= 10;
    }
  }
  if (at < n && at > 0 && p[at - 1] == '.') return PrefixHash(p, at - 1) + counter;
  return wordbytes::index_hash(p, int(n));
}

}  // namespace

void AstCallTable::BlockFree::operator()(AstCall* block) const { ::operator delete(static_cast<void*>(block)); }

size_t AstCallTable::Probe(std::string_view uid, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.place) return i;
    if (s.hash == hash) {
      const std::string_view stored = At(s.place - 1)->uniqueid;
      if (stored.size() == uid.size() && wordbytes::same_bytes(stored.data(), uid.data(), int(uid.size()))) return i;
    }
  }
}

AstCall* AstCallTable::Find(std::string_view uid) const {
  if (count_ == 0) return nullptr;
  const Slot& s = slots_[Probe(uid, UidHash(uid))];
  return s.place ? At(s.place - 1) : nullptr;
}

void AstCallTable::Put(Slot slot) {
  const size_t mask = slots_.size() - 1;
  size_t i = slot.hash & mask;
  while (slots_[i].place) i = (i + 1) & mask;
  slots_[i] = slot;
}

void AstCallTable::AppendAge(AstCall* c) {
  c->newer = nullptr;
  c->older = newest_;
  if (newest_) newest_->newer = c;
  else oldest_ = c;
  newest_ = c;
}

void AstCallTable::UnlinkAge(AstCall* c) {
  if (c->older) c->older->newer = c->newer;
  else oldest_ = c->newer;
  if (c->newer) c->newer->older = c->older;
  else newest_ = c->older;
  c->older = c->newer = nullptr;
}

void AstCallTable::Grow() {
  if ((count_ + 1) * 4 <= slots_.size()) return;
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  for (const Slot& s : old)
    if (s.place) Put(s);
}

AstCall* AstCallTable::Make(std::string_view uid, uint32_t hash, size_t slot) {
  AstCall* c = free_;
  uint32_t place;
  if (c) {
    free_ = c->newer;
    place = c->place;
  } else {
    if (made_ % kBlock == 0)
      blocks_.emplace_back(static_cast<AstCall*>(::operator new(sizeof(AstCall) * kBlock)));
    place = made_++;
    c = At(place);
  }
  // Default-initialised: the texts' bytes are left as they are, only
  // their lengths and the record's links and flags are set.
  new (c) AstCall;
  c->place = place;
  c->seq = nextSeq_++;
  c->hash = hash;
  c->uniqueid.assign(uid);
  slots_[slot] = Slot{hash, place + 1};
  count_++;
  AppendAge(c);
  return c;
}

AstCall* AstCallTable::Add(std::string_view uid) {
  bool added = false;
  return FindOrAdd(uid, &added);
}

AstCall* AstCallTable::FindOrAdd(std::string_view uid, bool* added) {
  Grow();
  // The record keeps the Uniqueid as cut to its room: the index holds the
  // hash of what it keeps.
  const std::string_view kept = uid.substr(0, 49);
  const uint32_t hash = UidHash(kept);
  const size_t slot = Probe(kept, hash);
  *added = slots_[slot].place == 0;
  return *added ? Make(kept, hash, slot) : At(slots_[slot].place - 1);
}

AstCallExtra& AstCallTable::MakeExtra(AstCall* c) {
  if (c->extra) return extras_[c->extra - 1];
  if (freeExtras_.empty()) {
    extras_.emplace_back();
    c->extra = uint32_t(extras_.size());
  } else {
    c->extra = freeExtras_.back();
    freeExtras_.pop_back();
    extras_[c->extra - 1] = AstCallExtra();
  }
  return extras_[c->extra - 1];
}

void AstCallTable::DropExtra(AstCall* c) {
  if (!c->extra) return;
  freeExtras_.push_back(c->extra);
  c->extra = 0;
}

void AstCallTable::Renew(AstCall* c) {
  DropExtra(c);
  UnlinkAge(c);
  const uint32_t place = c->place, hash = c->hash;
  const uint64_t seq = c->seq;
  char uid[64];
  const std::string_view was = c->uniqueid;
  std::memcpy(uid, was.data(), was.size());
  new (c) AstCall;
  c->place = place;
  c->hash = hash;
  c->seq = seq;
  c->uniqueid.assign(std::string_view(uid, was.size()));
  AppendAge(c);
}

void AstCallTable::Remove(AstCall* c) {
  const size_t mask = slots_.size() - 1;
  // The record's own slot, found by its place: no text is compared.
  size_t i = c->hash & mask;
  while (slots_[i].place != c->place + 1) i = (i + 1) & mask;
  // The slots after it that would no longer be reached move back into
  // the gap (linear probing keeps no tombstones).
  for (size_t j = (i + 1) & mask; slots_[j].place; j = (j + 1) & mask) {
    const size_t home = slots_[j].hash & mask;
    // Whether home lies cyclically in (i, j]: then the slot stays.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Slot{};
  count_--;
  DropExtra(c);
  UnlinkAge(c);
  c->uniqueid.clear();
  c->newer = free_;
  free_ = c;
}

void AstCallTable::Clear() {
  blocks_.clear();
  extras_.clear();
  freeExtras_.clear();
  made_ = 0;
  free_ = nullptr;
  slots_.clear();
  count_ = 0;
  oldest_ = newest_ = nullptr;
}

unsigned AstBucket(std::string_view uid) {
  // h * 33 + byte, kept to 0..255 (the text's bytes signed, and a closing
  // zero byte); the low eight bits of the two's complement sum are that
  // remainder.
  unsigned h = 0;
  for (const char c : uid) h = (h * 33u + unsigned(int(static_cast<signed char>(c)))) & 255u;
  return (h * 33u) & 255u;
}

AstCall* GetAstCall(ast_data* d, std::string_view uid) { return d ? d->calls.Find(uid) : nullptr; }

namespace {

bool EqualsNoCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); i++)
    if (char(std::tolower(static_cast<unsigned char>(text[i]))) != lower[i]) return false;
  return true;
}

}  // namespace

void ParseAstCallNumber(const ast_data* d, AstCall* call, std::string_view callerId, bool combined, bool force) {
  if (!force && !call->number.empty() && call->number[0] != '<') return;
  if (std::string_view peer; PlainSip(call->channel, &peer)) {
    bool rule = false;
    for (const std::string& r : d->rules)
      if (r == peer) rule = true;
    if (!rule) {
      // Read before the number is written: the peer is a view of the
      // channel, the number another field.
      const size_t room = d->host.size() < 78 ? 78 - d->host.size() : 0;
      call->number.assign(peer.substr(0, room));
      call->number.append("@");
      call->number.append(d->host);
      return;
    }
  }
  std::string_view number = callerId;
  if (combined) {
    const size_t lt = callerId.find('<');
    std::string_view inner;
    if (lt != std::string::npos) {
      const size_t gt = callerId.rfind('>');
      inner = callerId.substr(lt + 1, gt == std::string::npos || gt < lt ? std::string::npos : gt - lt - 1);
    }
    if (!inner.empty()) number = inner;
  }
  if (EqualsNoCase(number, "unknown") || EqualsNoCase(number, "unavailable")) number = std::string_view();
  call->number.assign(number.substr(0, 79));
}

bool HasMasqOrZombieChannels(const ast_data* d, const AstCall* r) {
  if (d->pbxtype == 10) return false;
  if (IsMasq(r->channel)) return true;
  const AstCall* partner = nullptr;
  if (r->bridged) partner = r->bridge_to ? r->bridge_to : r->bridge_from;
  else if (r->dialling) partner = r->dial_to ? r->dial_to : r->dial_from;
  return partner && IsMasq(partner->channel);
}

// A caller joins a queue: the channel's call carries the queue's name and
// its position text and is published; an unknown channel or a join without
// a queue publishes nothing.
void HandleJoin(ast_data* d, const AstFields& m, AstCall*& current, Publish& how) {
  AstCall* r = ByChannel(d, Key(m, "Channel", 50));
  if (!r) return;
  const std::string queue = Item(m, "Queue", 80);
  current = r;
  if (queue.empty()) return;
  r->queued = true;
  const std::string text = QueueText(queue, Item(m, "Position", 255), Item(m, "Count", 255));
  AstCallExtra& x = d->calls.MakeExtra(r);
  x.queuename.assign(queue);
  x.queuetext.assign(text);
  how = Publish::normal;
}

void HandleSingleEvent(ast_data* d, std::string_view message) { HandleSingleEvent(d, AstFields(message)); }

void HandleSingleEvent(ast_data* d, const AstFields& m) {
  const std::string_view message = m.text();
  AstCall* current = nullptr;
  Publish how = Publish::none;
  if (Is(m, "Event: ExtensionStatus")) {
    ExtensionStatus(d, m);
  } else if (Is(m, "Event: Newstate")) {
    AstCall* r = GetAstCall(d, Key(m, "Uniqueid", 50));
    if (!r) return;
    const std::string state = Item(m, Pre16(d) ? "State" : "ChannelStateDesc", 15);
    if (state == r->state) return;
    r->state.assign(state);
    if ((state == "Ringing" || state == "Ring") && !IsLocal(r)) {
      current = r;
      how = Publish::normal;
      // A ringing call may be picked up: its leading channel is listed.
      const AstCall* lead = r->dial_from ? r->dial_from : r;
      AddPickupEntry(lead->uniqueid, lead->channel);
    }
  } else if (Is(m, "Event: Newchannel")) {
    const std::string_view uid = Key(m, "Uniqueid", 50);
    if (uid.empty()) return;
    Insert(d, uid, [&](AstCall& fresh) {
      fresh.channel.assign(Key(m, "Channel", 80));
      if (Pre16(d)) {
        fresh.state.assign(Key(m, "ChannelStateDesc", 15));
        if (const std::string_view exten = Key(m, "Exten", 30); !exten.empty())
          d->calls.MakeExtra(&fresh).exten.assign(exten);
        ParseAstCallNumber(d, &fresh, Key(m, "CallerIDNum", 255), false, true);
      } else {
        fresh.state.assign(Key(m, "State", 15));
        ParseAstCallNumber(d, &fresh, Key(m, "CallerID", 255), true, true);
      }
    });
    return;
  } else if (Is(m, "Event: Newcallerid")) {
    if (d->pbxtype == 10) return;
    AstCall* r = GetAstCall(d, Key(m, "Uniqueid", 50));
    if (!r) return;
    if (Pre16(d)) ParseAstCallNumber(d, r, Key(m, "CallerID", 255), true, true);
    else ParseAstCallNumber(d, r, Key(m, "CallerIDNum", 255), false, true);
    current = r;
    how = Publish::normal;
  } else if (Is(m, "Event: Hangup")) {
    const std::string_view uid = Key(m, "Uniqueid", 50);
    if (!Remove(d, uid)) return;
    // Only the ended record's identifier is published.
    RemovePickupEntry(uid);
    PublishCall(d, nullptr, uid, Publish::normal);
    return;
  } else if (Is(m, "Event: DialBegin")) {
    if (!Newest(d)) return;
    AstCall* caller = GetAstCall(d, Key(m, "Uniqueid", 50));
    AstCall* called = GetAstCall(d, Key(m, "DestUniqueid", 50));
    if (!caller || !called) return;
    LinkDial(caller, called);
    ParseAstCallNumber(d, caller, Key(m, "CallerIDNum", 255), false, false);
    ParseAstCallNumber(d, called, Key(m, "Exten", 30), false, false);
    current = caller;
    how = Publish::normal;
  } else if (Is(m, "Event: Dial")) {
    if (Key(m, "SubEvent", 255) == "End") return;
    std::string dialstring;
    AstCall* caller = nullptr;
    if (Pre16(d)) {
      caller = GetAstCall(d, Key(m, "SrcUniqueID", 50));
    } else {
      caller = GetAstCall(d, Key(m, "UniqueID", 50));
      dialstring = Item(m, "Dialstring", 30);
      const size_t slash = dialstring.rfind('/');
      if (slash != std::string::npos) dialstring.erase(0, slash + 1);
      const size_t at = dialstring.rfind('@');
      if (at != std::string::npos) dialstring.resize(at);
    }
    if (!caller) return;
    AstCall* called = GetAstCall(d, Key(m, "DestUniqueID", 50));
    if (!called) return;
    LinkDial(caller, called);
    if (!Pre16(d) && (!dialstring.empty() || caller->extra)) d->calls.MakeExtra(caller).dialstring.assign(dialstring);
    ParseAstCallNumber(d, caller, Key(m, Pre16(d) ? "CallerID" : "CallerIDNum", 255), false, false);
    current = caller;
    if (!IsLocal(caller) && !IsLocal(called)) how = Publish::normal;
  } else if (Is(m, "Event: Link") || (Is(m, "Event: Bridge") && !Pre16(d) && Key(m, "Bridgestate", 255) == "Link")) {
    AstCall* first = GetAstCall(d, Key(m, "Uniqueid1", 50));
    AstCall* second = GetAstCall(d, Key(m, "Uniqueid2", 50));
    if (!first || !second || first == second) return;
    LinkBridge(first, second);
    current = first;
    if (!IsLocal(first) && !IsLocal(second)) how = Publish::normal;
  } else if (Is(m, "Event: BridgeEnter")) {
    if (!Newest(d)) return;
    const std::string id = Item(m, "BridgeUniqueid", 255);
    auto found = g_bridges.find(id);
    if (found == g_bridges.end()) {
      found = g_bridges.emplace(id, AstBridge{}).first;
      g_bridgeOrder.push_back(id);
      BoundBridges();
      found = g_bridges.find(id);
      if (found == g_bridges.end()) return;
    }
    AstBridge& b = found->second;
    const std::string uid = Item(m, "Uniqueid", 50);
    if (Item(m, "BridgeNumChannels", 255) == "1") b.uid2 = uid;
    else b.uid1 = uid;
    if (b.uid1.empty() || b.uid2.empty()) return;
    AstCall* first = GetAstCall(d, b.uid1);
    AstCall* second = GetAstCall(d, b.uid2);
    if (!first || !second || first == second) return;
    LinkBridge(first, second);
    current = first;
    how = Publish::normal;
  } else if (Is(m, "Event: BridgeDestroy")) {
    if (!Newest(d)) return;
    auto found = g_bridges.find(Item(m, "BridgeUniqueid", 255));
    if (found == g_bridges.end()) return;
    const AstBridge b = found->second;
    g_bridges.erase(found);
    if (b.uid1.empty() || b.uid2.empty()) return;
    AstCall* first = GetAstCall(d, b.uid1);
    AstCall* second = GetAstCall(d, b.uid2);
    for (AstCall* c : {first, second}) {
      if (!c) continue;
      c->bridged = c->dialling = false;
      ClearBridgeLinks(c);
      ClearDialLinks(c);
    }
    if (second && first) {
      current = first;
      how = Publish::normal;
    }
  } else if (Is(m, "Event: Unlink")) {
    AstCall* first = GetAstCall(d, Key(m, "Uniqueid1", 50));
    if (!first) return;
    AstCall* second = GetAstCall(d, Key(m, "Uniqueid2", 50));
    if (!second) return;
    for (AstCall* c : {first, second}) {
      c->bridged = false;
      ClearBridgeLinks(c);
    }
    current = first;
    if (!IsLocal(first) && !IsLocal(second)) how = Publish::end;
  } else if (Is(m, "Event: Rename")) {
    AstCall* r = GetAstCall(d, Key(m, "Uniqueid", 50));
    if (!r) return;
    std::string oldName = r->channel.str(), oldState = r->state.str(), oldNumber = r->number.str();
    r->channel.assign(Key(m, "Newname", 80));
    if (r->channel == d->oldchanname) {
      r->state.assign(d->oldchanstate);
      r->number.assign(d->oldchannumber);
    }
    d->oldchanname = std::move(oldName);
    d->oldchanstate = std::move(oldState);
    d->oldchannumber = std::move(oldNumber);
    r->peerchannel.clear();
    if (r->bridge_to) r->bridge_to->peerchannel.clear();
    if (IsLocal(r)) return;
    if (!HasMasqOrZombieChannels(d, r) && PlainSip(r->channel)) ParseAstCallNumber(d, r, std::string(), false, true);
    if (r->bridged) current = r->bridge_from ? r->bridge_from : r;
    else if (r->dialling) current = r->dial_from ? r->dial_from : r;
    else return;
    how = Publish::normal;
  } else if (Is(m, "Event: QueueCallerJoin") || Is(m, "Event: Join")) {
    HandleJoin(d, m, current, how);
  } else if (Is(m, "Event: Leave")) {
    AstCall* r = ByChannel(d, Key(m, "Channel", 50));
    if (!r) return;
    if (r->extra) d->calls.MakeExtra(r).queuetext.clear();
    current = r;
    how = Publish::leave;
  } else if (Is(m, "Event: UserEvent")) {
    HandleUserEventMsg(d, std::string(message));
    return;
  } else {
    // Queue-status and peer-list report data; every other event is not
    // followed.
    (void)CollectAstReportEvent(d, std::string(message));
    return;
  }
  PublishCall(d, current, std::string_view(), how);
}

void ClearAstCalls(ast_data* d) { d->calls.Clear(); }

size_t AstBridgeCount() { return g_bridges.size(); }
void ClearAstBridges() {
  g_bridges.clear();
  g_bridgeOrder.clear();
}
