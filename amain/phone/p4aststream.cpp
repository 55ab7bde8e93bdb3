// The manager link's byte stream, message routing, the simple event path
// of PBX type 0 and user events.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define P4_AST_AVX2 1
#endif

#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "links/l4phonecalls.h"
#include "net/s4socket.h"
#include "phone/p4astcalls.h"
#include "phone/p4asterisk.h"
#include "phone/p4callerid.h"
#include "phone/p4callnotify.h"
#include "phone/p4callqueue.h"
#include "phone/p4pbx.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4record.h"
#include "vm/m4exec.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

bool Starts(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool OnlyDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The simple path's event item from a message.
CallItem ParseEventMsg(const ast_data* d, const std::string& message) {
  CallItem e;
  e.kind = 2;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find_first_of("\r\n\v", at);
    if (end == std::string::npos) end = message.size();
    const std::string line = message.substr(at, end - at);
    auto value = [&](const char* name) { return AstCut(line.substr(std::strlen(name)), 254); };
    if (Starts(line, "CallerID: ")) {
      std::string v = value("CallerID: ");
      ParseAsteriskPhoneNumber(v);
      e.callerNumber = AstCut(v, 64);
    } else if (Starts(line, "Extension: ")) {
      std::string v = value("Extension: ");
      ParseAsteriskPhoneNumber(v);
      e.recipientNumber = AstCut(v, 64);
    } else if (Starts(line, "Uniqueid: ")) {
      e.textKey = value("Uniqueid: ");
    } else if (Starts(line, "Uniqueid1: ")) {
      e.textKey = value("Uniqueid1: ");
    } else {
      static const char* const kChannels[3] = {"Channel: ", "Channel1: ", "Channel2: "};
      for (int i = 0; i < 3; i++) {
        if (!Starts(line, kChannels[i])) continue;
        std::string raw = value(kChannels[i]);
        e.channel[i] = AstCut(raw, 64);
        ParseAsteriskChannel(d, raw);
        e.channel[3 + i] = AstCut(raw, 64);
      }
    }
    at = end + 1;
  }
  return e;
}

void EndItem(CallItem* item) {
  item->status = 8;
  Send_CallItem(*item);
  (void)M4GetCallFromQueue(2, item->textKey, true);
}

// Identifies one number of an item in place (the simple path).
void IdentifyNumber(const ast_data* d, std::string& number, std::string& name) {
  std::string code, found, matched;
  if (IdentifyCallerWithSettings(number, &code, &found, AstDialSettings(d), &matched, number + "@" + d->host)) {
    number = AstCut(matched, 64);
    name = AstCut(found, 64);
    return;
  }
  if (!number.empty() && number[0] == 'r') {
    number.clear();
    return;
  }
  std::string normalized;
  if (NormalizePhoneNumberWithSettings(number, &normalized, AstDialSettings(d))) {
    if (!d->intprefix.empty() && d->intprefix.size() <= normalized.size())
      normalized = "+" + normalized.substr(d->intprefix.size());
    number = AstCut(normalized, 64);
  }
}

void SimpleEvent(ast_data* d, const std::string& message) {
  CallItem e = ParseEventMsg(d, message);
  CallItem* queued = e.textKey.empty() ? nullptr : M4GetCallFromQueue(2, e.textKey, false);
  CallItem* item = nullptr;
  bool connection = false;
  const bool toH = e.callerNumber == "h" || e.recipientNumber == "h";
  auto queueEvent = [&] {
    CallItem tmpl = e;
    tmpl.status = 12;
    CallItem* fresh = M4QueueCall(tmpl, d->ruleflag);
    return fresh;
  };
  if (Starts(message, "Event: Newchannel")) {
    if (!queued) {
      item = queueEvent();
    } else if (toH) {
      EndItem(queued);
      return;
    } else {
      if (queued->callerNumber.empty()) queued->callerNumber = e.callerNumber;
      if (queued->recipientNumber.empty()) queued->recipientNumber = e.recipientNumber;
      CallItem tmpl = *queued;
      item = M4QueueCall(tmpl, d->ruleflag);
    }
  } else if (Starts(message, "Event: Newexten") || Starts(message, "Event: Newcallerid")) {
    if (queued && toH) {
      EndItem(queued);
      return;
    }
    if (queued) {
      if (queued->callerNumber.empty()) queued->callerNumber = e.callerNumber;
      if (queued->recipientNumber.empty()) queued->recipientNumber = e.recipientNumber;
      item = queued;
    } else {
      item = queueEvent();
    }
  } else if (Starts(message, "Event: Link")) {
    if (!queued) return;
    queued->status = 5;
    connection = true;
    item = queued;
  } else if (Starts(message, "Event: Hangup")) {
    if (queued) EndItem(queued);
    return;
  } else if (Starts(message, "Event: UserEvent")) {
    HandleUserEventMsg(d, message);
    return;
  } else {
    return;
  }
  for (int i = 0; i < 3; i++) {
    if (item->channelTaken[i] || e.channel[3 + i].empty()) continue;
    if (IsChannelKnownSIPUser(e.channel[3 + i])) {
      if (i < 2) item->callerNumber = e.channel[3 + i];
      else item->recipientNumber = e.channel[3 + i];
    }
    item->channel[3 + i] = e.channel[3 + i];
    item->channelTaken[i] = true;
  }
  for (int i = 0; i < 3; i++)
    if (!e.channel[i].empty()) item->channel[i] = e.channel[i];
  std::string recipientAsHanded = item->recipientNumber;
  if (!item->callerNumber.empty() && !item->recipientNumber.empty()) {
    IdentifyNumber(d, item->callerNumber, item->callerName);
    recipientAsHanded = item->recipientNumber;
    IdentifyNumber(d, item->recipientNumber, item->recipientName);
  }
  if (connection) {
    int16_t company = item->activityCompany;
    // The hooks read the numbers after they ran, and may end the item
    // themselves: the numbers are handed as copies, and the item (of the
    // event's key, which a connection always has) is found again after
    // them.
    const std::string caller = item->callerNumber, recipient = item->recipientNumber;
    const uint64_t seen = ServerQueue().Changes();
    const int32_t activity = PhoneCallDetected3(caller, recipient, recipientAsHanded, 6, &company, 2, std::string(),
                                                item->textKey, d->code);
    if (ServerQueue().Changes() != seen && !(item = M4GetCallFromQueue(2, e.textKey, false))) return;
    item->activityNumber = activity;
    item->activityCompany = company;
  }
  if (!item->callerNumber.empty() && !item->recipientNumber.empty()) Send_CallItem(*item);
}

}  // namespace

bool IsAstMessage(std::string_view m, const char* name) {
  const size_t n = std::strlen(name);
  return m.size() >= n && m.compare(0, n, name) == 0 && (m.size() == n || m[n] == '\r' || m[n] == '\n');
}

namespace {

// The next line of text from at (ended by CR, LF or VT); at moves past it.
std::string_view NextLine(std::string_view text, size_t* at) {
  const size_t from = *at;
  size_t eol = from;
  while (eol < text.size() && text[eol] != '\r' && text[eol] != '\n' && text[eol] != '\v') eol++;
  *at = eol + 1;
  return text.substr(from, eol - from);
}

// The value of a line "field: value", or false.
bool LineValue(std::string_view line, std::string_view field, std::string_view* value) {
  const size_t n = field.size();
  if (line.size() < n + 2 || line.compare(0, n, field) != 0 || line[n] != ':' || line[n + 1] != ' ') return false;
  *value = line.substr(n + 2);
  return true;
}

std::string_view Cut(std::string_view value, size_t size) {
  if (size == 0) return std::string_view();
  return value.size() < size - 1 ? value : value.substr(0, size - 1);
}

}  // namespace

std::string GetAstMessageItem(std::string_view message, const char* field, size_t size) {
  // Read in place: a line "field: value" gives the value, nothing is
  // copied before the line is found.
  for (size_t at = 0; at < message.size();) {
    std::string_view value;
    if (LineValue(NextLine(message, &at), field, &value)) return std::string(Cut(value, size));
  }
  return std::string();
}

namespace {

// The bytes of one stretch of 64 that matter to a message's lines, one
// bit per byte in memory order.
struct StretchBits {
  uint64_t breaks = 0;  // CR or LF
  uint64_t ends = 0;    // CR, LF or VT: a line's end
  uint64_t closes = 0;  // ">" (asked for TrixBox only)
};

// The bits of the 64 bytes from p.
[[gnu::always_inline]] inline StretchBits Classify64(const char* p, bool closes) {
  StretchBits b;
#if defined(__SSE2__)
  for (int k = 0; k < 4; k++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    const __m128i ends = _mm_or_si128(breaks, _mm_cmpeq_epi8(v, _mm_set1_epi8('\v')));
    const unsigned shift = unsigned(16 * k);
    b.breaks |= uint64_t(uint32_t(_mm_movemask_epi8(breaks))) << shift;
    b.ends |= uint64_t(uint32_t(_mm_movemask_epi8(ends))) << shift;
    if (closes)
      b.closes |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('>'))))) << shift;
  }
#else
  for (unsigned i = 0; i < 64; i++) {
    const uint64_t bit = uint64_t(1) << i;
    const char c = p[i];
    if (c == '\r' || c == '\n') b.breaks |= bit;
    if (c == '\r' || c == '\n' || c == '\v') b.ends |= bit;
    if (closes && c == '>') b.closes |= bit;
  }
#endif
  return b;
}

struct ClassifySse2 {
  [[gnu::always_inline]] static StretchBits Run(const char* p, bool closes) { return Classify64(p, closes); }
};

#if P4_AST_AVX2
// Classify64 in two steps of 32 bytes.
struct ClassifyAvx2 {
  [[gnu::target("avx2")]] static inline StretchBits Run(const char* p, bool closes) {
    StretchBits b;
    for (int k = 0; k < 2; k++) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      const __m256i breaks =
          _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
      const __m256i ends = _mm256_or_si256(breaks, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\v')));
      const unsigned shift = unsigned(32 * k);
      b.breaks |= uint64_t(uint32_t(_mm256_movemask_epi8(breaks))) << shift;
      b.ends |= uint64_t(uint32_t(_mm256_movemask_epi8(ends))) << shift;
      if (closes)
        b.closes |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('>'))))) << shift;
    }
    return b;
  }
};
#endif

// A stretch's bits moved k places up, the top k bits of the stretch before
// it coming in below (k from 1 to 3).
inline uint64_t Up(uint64_t bits, uint64_t before, unsigned k) { return (bits << k) | (before >> (64 - k)); }

}  // namespace

bool AstFields::Scan(std::string_view data, size_t start, bool cut, bool trixbox, size_t* next) {
#if P4_AST_AVX2
  static const bool kAvx2 = __builtin_cpu_supports("avx2");
  if (kAvx2) return ScanAvx2(data, start, cut, trixbox, next);
#endif
  return ScanSse2(data, start, cut, trixbox, next);
}

// Apart from Scan: the choice between the two passes is then a jump, with
// no frame of its own.
[[gnu::noinline]] bool AstFields::ScanSse2(std::string_view data, size_t start, bool cut, bool trixbox,
                                           size_t* next) {
  return ScanWith<ClassifySse2>(data, start, cut, trixbox, next);
}

#if P4_AST_AVX2
[[gnu::target("avx2"), gnu::flatten]] bool AstFields::ScanAvx2(std::string_view data, size_t start, bool cut, bool trixbox,
                                                 size_t* next) {
  return ScanWith<ClassifyAvx2>(data, start, cut, trixbox, next);
}
#else
bool AstFields::ScanAvx2(std::string_view data, size_t start, bool cut, bool trixbox, size_t* next) {
  return ScanWith<ClassifySse2>(data, start, cut, trixbox, next);
}
#endif

template <typename Classify>
[[gnu::always_inline]] inline bool AstFields::ScanWith(std::string_view data, size_t start, bool cut, bool trixbox,
                                                      size_t* next) {
  const char* const p = data.data();
  const size_t n = data.size();
  size_t firstEnd = std::string_view::npos;
  // The stretch before's CR or LF and ">" bits: a row of line breaks may
  // run across two stretches. Nothing before start counts.
  uint64_t breaksBefore = 0, closesBefore = 0;
  // The top bit of the stretch before's line ends; the text's first byte
  // counts as following one (it starts a line unless it ends one).
  uint64_t endBefore = 1;
  size_t starts = 0;  // lines started so far
  // The line starts among the bits of keep, from base.
  const auto list = [&](uint64_t lineEnds, uint64_t keep, size_t base) {
    const uint64_t e = lineEnds & keep;
    const uint64_t begins = ~e & ((e << 1) | endBefore) & keep;
    endBefore = e >> 63;
    const uint32_t from = uint32_t(base - start);
    for (uint64_t x = begins; x; x &= x - 1) {
      lineStart_[starts < kLines ? starts : kLines] = from + uint32_t(std::countr_zero(x));
      starts++;
    }
  };
  // The lines listed once the text is known; the text's end closes the
  // list (a look-up finds a line's end before the next line's start).
  const auto finish = [&](size_t length) {
    lines_ = starts < kLines ? starts : kLines;
    lineStart_[lines_] = uint32_t(length);
    long_ = starts > kLines || length > UINT32_MAX;
  };
  // One stretch's bits from base taken in: true when the message's end is
  // among them (the fields are then set).
  const auto take = [&](const StretchBits& b, size_t base) {
    if (firstEnd == std::string_view::npos && b.breaks) firstEnd = base + size_t(std::countr_zero(b.breaks));
    if (cut) {
      // Where the message's end is seen: the fourth of four CR or LF bytes
      // in a row, or for TrixBox the second of two right after a ">".
      const uint64_t two = b.breaks & Up(b.breaks, breaksBefore, 1);
      const uint64_t four = two & Up(b.breaks, breaksBefore, 2) & Up(b.breaks, breaksBefore, 3);
      const uint64_t seen = trixbox ? four | (two & Up(b.closes, closesBefore, 2)) : four;
      if (seen) {
        const unsigned at = unsigned(std::countr_zero(seen));
        // The bytes up to the end seen: the row of breaks that ends the
        // text starts no line.
        list(b.ends, seen ^ (seen - 1), base);
        const size_t end = (four >> at & 1) ? base + at - 3 : base + at - 1;
        text_ = data.substr(start, end - start);
        first_ = data.substr(start, std::min(firstEnd, end) - start);
        finish(text_.size());
        *next = base + at + 1;
        return true;
      }
    }
    list(b.ends, n - base >= 64 ? ~uint64_t(0) : (uint64_t(1) << (n - base)) - 1, base);
    breaksBefore = b.breaks;
    closesBefore = b.closes;
    return false;
  };
  // The whole stretches with no call between them (the classification's
  // constants stay in their registers), then the last bytes.
  // A start past the text reads nothing (base stays within it).
  size_t base = start < n ? start : n;
  for (; n - base >= 64; base += 64)
    if (take(Classify::Run(p + base, trixbox), base)) return true;
  if (base < n) {
    // The last bytes in a zeroed copy: a zero byte has no bit.
    char tail[64] = {};
    std::memcpy(tail, p + base, n - base);
    if (take(Classify::Run(tail, trixbox), base)) return true;
  }
  if (cut) return false;
  text_ = data.substr(start);
  first_ = data.substr(start, std::min(firstEnd, n) - start);
  finish(text_.size());
  return true;
}

AstFields::AstFields(std::string_view message) {
  size_t next = 0;
  (void)Scan(message, 0, false, false, &next);
}

bool AstFields::ReadMessage(std::string_view data, size_t start, bool trixbox, size_t* next) {
  return Scan(data, start, true, trixbox, next);
}

std::string_view AstFields::ViewInText(std::string_view name, size_t size) const {
  for (size_t at = 0; at < text_.size();) {
    std::string_view value;
    if (LineValue(NextLine(text_, &at), name, &value)) return Cut(value, size);
  }
  return std::string_view();
}

void ParseAsteriskPhoneNumber(std::string& text) {
  if (text.empty()) return;
  static const char* const kSpecial[] = {"a", "i", "o", "s", "t", "T", "failed", "fax", "talk"};
  for (const char* s : kSpecial)
    if (text == s) {
      text.clear();
      return;
    }
  std::string inner = text;
  const size_t lt = text.find('<');
  if (lt != std::string::npos) {
    const size_t gt = text.find('>', lt + 1);
    inner = text.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
  }
  if (OnlyDigits(inner)) {
    text = inner;
    return;
  }
  if (!inner.empty() && inner[0] == '+' && OnlyDigits(inner.substr(1))) {
    text = inner;
    return;
  }
  std::string quoted = text;
  const size_t q = text.find('"');
  if (q != std::string::npos) {
    const size_t q2 = text.find('"', q + 1);
    quoted = text.substr(q + 1, q2 == std::string::npos ? std::string::npos : q2 - q - 1);
  }
  if (!quoted.empty()) {
    const size_t cut = quoted.find('<');
    if (cut != std::string::npos) quoted.resize(cut);
    while (!quoted.empty() && quoted.front() == ' ') quoted.erase(0, 1);
    while (!quoted.empty() && quoted.back() == ' ') quoted.pop_back();
  }
  text = quoted;
}

void ParseAsteriskChannel(const ast_data* d, std::string& text) {
  if (text.empty()) return;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) text.erase(0, slash + 1);
  const size_t dash = text.rfind('-');
  if (dash != std::string::npos) text.resize(dash);
  text = AstCut(text + "@" + d->host, 255);
}

bool IsChannelKnownSIPUser(const std::string& parsed) {
  int saved = -1;
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    hstring h;
    int company = 0;
    if (M4BlockGetText(GetThreadCompno(), "GlobalCRMBlock", "UserContactCompany", h) && h.length() > 0)
      company = std::atoi(std::string(h.data(), size_t(h.length())).substr(0, 20).c_str());
    else if (M4BlockGetText(GetThreadCompno(), "GlobalCRMBlock", "MainCRMCompany", h) && h.length() > 0)
      company = std::atoi(std::string(h.data(), size_t(h.length())).substr(0, 20).c_str());
    if (company >= 1) {
      saved = GetThreadCompno();
      SetServCompany(company);
    }
  }
  bool found = false;
  if (FileDesc2* cu = NameToVc(gdefsp, "CUVc"); cu && cu->recLength > 0) {
    record contact(cu);
    found = LookForUser(contact.get_dpr(), "SIPCode", "SIPCode", parsed);
  }
  if (saved >= 0) SetServCompany(saved);
  AstLog("Asterisk: Channel \"" + AstShown(parsed) + "\"" + (found ? " is a known SIP user." : " is not a known SIP user."),
      kVerbDebug);
  return found;
}

void HandleUserEventMsg(ast_data*, const std::string& message) {
  const std::string code = GetAstMessageItem(message, "Code", 255);
  const std::string type = GetAstMessageItem(message, "Type", 255);
  const std::string caller = GetAstMessageItem(message, "Caller", 255);
  const std::string event = GetAstMessageItem(message, "UserEvent", 255);
  std::string contact, name;
  (void)IdentifyCaller(caller, &contact, &name);
  glExecType* exec = GetThreadExec();
  if (!exec || !QslRoutineDefined("HandleAsteriskUserEvent")) return;
  const int32_t before = exec->stackSz;
  const std::string* const args[] = {&event, &type, &code, &caller, &contact};
  for (const std::string* s : args) {
    hstring h;
    h.copy_data(s->data(), int(s->size()));
    Push_hstr(h, exec);
  }
  (void)CallQsl("HandleAsteriskUserEvent");
  while (exec->stackSz > before) Pop_nul(exec);
}

std::string ConvertTaggedAstMessage(const std::string& m) {
  std::string out = "Event: ";
  size_t i = 0;
  while (i < m.size() && m[i] != '<') out += m[i++];
  if (i >= m.size()) return out;
  i++;  // the first "<"
  out += "\r\n";
  while (i < m.size()) {
    // A tag name up to ">".
    std::string tag;
    while (i < m.size() && m[i] != '>') tag += m[i++];
    if (i >= m.size()) break;
    i++;
    out += tag + ": ";
    // The value up to a "</".
    while (i < m.size() && !(m[i] == '<' && i + 1 < m.size() && m[i + 1] == '/')) out += m[i++];
    if (i >= m.size()) break;
    while (i < m.size() && m[i] != '>') i++;
    if (i < m.size()) i++;
    out += "\r\n";
    if (i < m.size() && m[i] == '<') {
      i++;
      continue;
    }
    break;
  }
  return out;
}

void HandleSingleAstMessage(ast_data* d, std::string_view message) { HandleSingleAstMessage(d, AstFields(message)); }

namespace {

// The message's routes that copy it, apart from the followed events' route:
// that one then keeps no frame of theirs. True when the message was
// handled here.
[[gnu::noinline]] bool HandleCopiedAstMessage(ast_data* d, std::string_view message) {
  if (d->pbxtype == 4) {
    const size_t lt = message.find('<');
    const size_t colon = message.find(':');
    if (lt != std::string::npos && (colon == std::string::npos || lt < colon)) {
      HandleSingleAstMessage(d, ConvertTaggedAstMessage(std::string(message)));
      return true;
    }
  }
  if (message.starts_with("Event: ")) {
    if (d->pbxtype == 0) {
      SimpleEvent(d, std::string(message));
      return true;
    }
    return false;
  }
  if (message.starts_with("Response: ")) HandleAstResponse(d, std::string(message));
  return true;
}

}  // namespace

void HandleSingleAstMessage(ast_data* d, const AstFields& fields) {
  const std::string_view message = fields.text();
  if (d->pbxtype == 4 || d->pbxtype == 0 || !message.starts_with("Event: ")) {
    if (HandleCopiedAstMessage(d, message)) return;
  }
  if (IsAsteriskPbxType(int16_t(d->pbxtype))) HandleSingleEvent(d, fields);
}

namespace {

// How a run over a text of the stream ended.
enum class StreamEnd { all, partial, closed };

// Where the stream's text first holds a message: past the exchange's
// greeting line and any line breaks.
size_t FirstMessageAt(std::string_view data) {
  size_t pos = 0;
  static const char kGreeting[] = "Asterisk Call Manager";
  if (data.compare(0, sizeof kGreeting - 1, kGreeting) == 0) {
    const size_t crlf = data.find("\r\n");
    if (crlf != std::string::npos) pos = crlf + 2;
  }
  return pos;
}

// The first byte from pos that is not a line break.
size_t PastLineBreaks(std::string_view data, size_t pos) {
  while (pos < data.size() && (data[pos] == '\r' || data[pos] == '\n')) pos++;
  return pos;
}

// Handles the whole messages of data from pos; *rest is where a message
// begins that does not end in data (partial).
StreamEnd HandleMessages(ast_data* d, std::string_view data, size_t pos, size_t* rest) {
  const socket_ref socket = d->sockidx;
  const bool trixbox = d->pbxtype == 4;
  AstFields message;
  for (;;) {
    pos = PastLineBreaks(data, pos);
    size_t next = 0;
    if (pos >= data.size() || !message.ReadMessage(data, pos, trixbox, &next)) break;
    HandleSingleAstMessage(d, message);
    // A message that closed the link ends the reading of its bytes.
    if (socket >= 0 && d->sockidx != socket) return StreamEnd::closed;
    pos = next;
  }
  *rest = pos;
  return pos >= data.size() ? StreamEnd::all : StreamEnd::partial;
}

// Keeps the unended message of data from rest for the next read, or
// closes the link when it ran past the bound.
void KeepRest(ast_data* d, StreamEnd end, std::string_view data, size_t rest) {
  if (end != StreamEnd::partial) {
    d->inbuf.clear();
    return;
  }
  if (data.size() - rest > kAstMaxMessage) {
    AstLog("Asterisk: Error: a message from " + d->host + " ran past 64 KiB without its end: link closed",
        kVerbSilent);
    if (d->sockidx >= 0) CloseSocketFn(d->sockidx, "HandleAstEvent");
    CloseAsteriskSocket(d->sockidx);
    d->inbuf.clear();
    return;
  }
  d->inbuf.assign(data.substr(rest));
}

}  // namespace

void DispatchAsteriskMessage(ast_data* d, const char* bytes, size_t count) {
  const CallQueueChangeBatch batch;
  const std::string_view data(bytes, count);
  size_t pos = 0;
  if (!d->inbuf.empty()) {
    // The remainder of the last read is completed in a copy with as few of
    // the new bytes as its message needs (taken in doubling steps); the
    // messages after it are read where they lie.
    std::string joined;
    joined.swap(d->inbuf);
    const size_t kept = joined.size();
    size_t used = 0, next = 0;
    AstFields first;
    for (size_t step = 512;; step *= 2) {
      const size_t add = std::min(count - used, step);
      joined.append(bytes + used, add);
      used += add;
      if (used == count) break;
      const size_t start = PastLineBreaks(joined, FirstMessageAt(joined));
      if (start < joined.size() && first.ReadMessage(joined, start, d->pbxtype == 4, &next) && next >= kept) break;
    }
    if (used == count) {
      size_t rest = 0;
      const StreamEnd end = HandleMessages(d, joined, FirstMessageAt(joined), &rest);
      if (end == StreamEnd::closed) {
        d->inbuf.clear();
        return;
      }
      KeepRest(d, end, joined, rest);
      return;
    }
    // The loop stopped at a first message that ends in the new bytes: it
    // is handled as read there, and the messages after it where they lie.
    const socket_ref socket = d->sockidx;
    HandleSingleAstMessage(d, first);
    if (socket >= 0 && d->sockidx != socket) {
      d->inbuf.clear();
      return;
    }
    // The remainder's room serves the next rest (at most a bounded
    // message and one read).
    joined.clear();
    d->inbuf.swap(joined);
    assert(next >= kept && next - kept <= count);
    pos = next - kept;
  } else {
    pos = FirstMessageAt(data);
  }
  size_t rest = 0;
  const StreamEnd end = HandleMessages(d, data, pos, &rest);
  if (end == StreamEnd::closed) {
    d->inbuf.clear();
    return;
  }
  KeepRest(d, end, data, rest);
}

void HandleAstEvent(socket_ref socket, const char* data, size_t count) {
  if (socket < 0) return;
  for (auto& d : AsteriskConnections())
    if (d->sockidx == socket) {
      DispatchAsteriskMessage(d.get(), data, count);
      return;
    }
}
