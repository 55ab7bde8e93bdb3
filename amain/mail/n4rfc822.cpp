#include "mail/n4rfc822.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

enum ByteClass { kEnd, kAtomByte, kBlank, kSpecial, kBad };

ByteClass Class(unsigned char c) {
  if (c == 0) return kEnd;
  if (c == '\t' || c == ' ') return kBlank;
  if (c < 32) return kBad;
  switch (c) {
    case '"': case '[': case '(': case ')': case ',': case '.': case '/': case ':': case ';': case '<':
    case '>': case '@': case '\\': case ']':
      return kSpecial;
    default:
      break;
  }
  if (c == '!' || (c >= '#' && c <= '\'') || c == '*' || c == '+' || c == '-' || (c >= '0' && c <= '9') ||
      c == '=' || c == '?' || (c >= 'A' && c <= 'Z') || c >= '^')
    return kAtomByte;
  return kBad;  // '$'? no: '$' is within '#'..'\''; remaining: none
}

bool EndsAtom(unsigned char c) {
  if (c <= 32 || c == 127) return true;
  return std::strchr("\"(),.:;<>@[\\]", c) != nullptr;
}

int SpecialToken(unsigned char c) {
  for (int i = 0; i < 18; i++)
    if (hdr_field[i].text[0] == char(c) && hdr_field[i].text[1] == 0) return i + kHdrFirstToken;
  return kLexError;
}

void Put(char* out, int& n, char c) {
  if (out && n < 255) out[n++] = c;
}

// The words the prefix lookup chooses from.
constexpr int kTableWords = 172;

// The prefix lookup: the longest table word at the cursor.
int Lookup(const char** cursor) {
  const char* start = *cursor;
  const char* p = start;
  char prefix[64];
  int depth = 0;
  int found = -1;
  const char* foundAt = nullptr;
  int16_t candidate[kTableWords];
  int candidates = kTableWords;
  for (int i = 0; i < kTableWords; i++) candidate[i] = int16_t(i);
  for (;;) {
    while (*p && static_cast<unsigned char>(*p) <= 32) p++;
    if (!*p || depth >= 63) break;
    prefix[depth] = char(std::tolower(static_cast<unsigned char>(*p)));
    // The words that matched the shorter prefix, kept if they go on with
    // this byte: each step looks at the words still in the race only.
    int matches = 0, complete = -1;
    for (int k = 0; k < candidates; k++) {
      const int i = candidate[k];
      const char* w = hdr_field[i].text;
      if (w[depth] != prefix[depth]) continue;
      candidate[matches++] = i;
      if (w[depth + 1] == 0) complete = i;
    }
    candidates = matches;
    if (matches == 0) break;
    depth++;
    p++;
    if (complete >= 0) {
      found = complete;
      foundAt = p;
      if (matches == 1) break;
    }
  }
  if (found >= 0) {
    *cursor = foundAt;
    return found + kHdrFirstToken;
  }
  const char* c2 = start;
  int r = get_hdr_simple(&c2, nullptr);
  *cursor = c2;
  return r;
}

int Digits(const char** cursor, int minimum, int maximum, int* value) {
  const char* p = *cursor;
  while (*p == ' ' || *p == '\t') p++;
  int n = 0, v = 0;
  while (n < maximum && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    p++;
    n++;
  }
  if (n < minimum) return 0;
  *value = v;
  *cursor = p;
  return 1;
}

int FixYear(int y) {
  if (y < 71) return y + 2000;
  if (y < 100) return y + 1900;
  return y;
}

void SkipWeekday(const char** cursor) {
  const char* p = *cursor;
  int t = Lookup(&p);
  if (t >= kHdrFirstToken) {
    const hdr_field_entry& f = hdr_field[t - kHdrFirstToken];
    const char* w = f.text;
    if (f.value >= 1 && f.value <= 7 && (!std::strcmp(w, "mon") || !std::strcmp(w, "tue") || !std::strcmp(w, "wed") ||
                                         !std::strcmp(w, "thu") || !std::strcmp(w, "fri") || !std::strcmp(w, "sat") ||
                                         !std::strcmp(w, "sun"))) {
      while (std::isalpha(static_cast<unsigned char>(*p))) p++;
      while (*p == ' ' || *p == '\t' || *p == ',') p++;
      *cursor = p;
    }
  }
}

void SkipBlanksComma(const char** p) {
  while (**p == ' ' || **p == '\t') (*p)++;
  if (**p == ',') (*p)++;
  while (**p == ' ' || **p == '\t') (*p)++;
}

void OptionalTime(const char** p, DateM4TimeZoneRec* r) {
  int h = 0, m = 0, s = 0;
  int32_t z = 0;
  const char* q = *p;
  if (getTime(&q, &h, &m, &s, &z)) {
    r->hour = int16_t(h);
    r->minute = int16_t(m);
    r->second = int16_t(s);
    r->zone = z;
    *p = q;
  }
}

}  // namespace

int get_hdr_simple(const char** cursor, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  int n = 0;
  if (out) out[0] = 0;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == ')') p++;
    const unsigned char c = *p;
    ByteClass k = Class(c);
    if (k == kEnd) {
      *cursor = reinterpret_cast<const char*>(p);
      return kLexEnd;
    }
    if (k == kBad) {
      *cursor = reinterpret_cast<const char*>(p + 1);
      return kLexError;
    }
    if (k == kAtomByte) {
      // The first byte always belongs to the atom (DEL is an atom byte
      // that would end one): every token moves the cursor on.
      Put(out, n, char(*p++));
      while (*p && !EndsAtom(*p)) Put(out, n, char(*p++));
      if (out) out[n] = 0;
      *cursor = reinterpret_cast<const char*>(p);
      return kLexAtom;
    }
    if (c == '"' || c == '[') {
      const unsigned char close = c == '"' ? '"' : ']';
      p++;
      for (;;) {
        if (!*p) {
          *cursor = reinterpret_cast<const char*>(p);
          if (out) out[n] = 0;
          return kLexError;
        }
        if (*p == '\\') {
          p++;
          if (!*p) continue;
          Put(out, n, char(*p++));
          continue;
        }
        if (*p == close) {
          p++;
          break;
        }
        Put(out, n, char(*p++));
      }
      if (out) out[n] = 0;
      *cursor = reinterpret_cast<const char*>(p);
      return c == '"' ? kLexQuoted : kLexDomainLiteral;
    }
    if (c == '(') {
      int depth = 0;
      for (;;) {
        if (!*p) {
          *cursor = reinterpret_cast<const char*>(p);
          return kLexError;
        }
        if (*p == '\\') {
          p++;
          if (*p) p++;
          continue;
        }
        if (*p == '(') depth++;
        if (*p == ')') {
          depth--;
          if (depth == 0) {
            p++;
            break;
          }
        }
        p++;
      }
      continue;
    }
    Put(out, n, char(c));
    if (out) out[n] = 0;
    *cursor = reinterpret_cast<const char*>(p + 1);
    return SpecialToken(c);
  }
}

namespace {

int StreamByte(byte_stream* s) {
  if (s->pending != -2) {
    int c = s->pending;
    s->pending = -2;
    return c;
  }
  if (s->count > 0) {
    s->count--;
    return *s->next++;
  }
  if (s->refill) return s->refill(s);
  return -1;
}

void Room(std::vector<char>& buffer, int at) {
  if (buffer.empty()) buffer.resize(256);
  while (int(buffer.size()) - at < 5) buffer.resize(buffer.size() + 256);
}

}  // namespace

int get_line(byte_stream* stream, int start, bool unfold, std::vector<char>& buffer, bool* crlf) {
  if (stream->pending == -3) return -3;
  int at = start < 0 ? 0 : start;
  Room(buffer, at);
  bool any = false;
  if (crlf) *crlf = false;
  for (;;) {
    int c = StreamByte(stream);
    if (c == -3) {
      stream->pending = -3;
      if (!any) return -3;
      break;
    }
    if (c < 0) {
      if (!any) {
        stream->pending = -1;
        if (at == start) {
          buffer[at] = 0;
          return -1;
        }
      }
      break;
    }
    any = true;
    if (c == 0) break;
    if (c == '\r' || c == '\n') {
      if (c == '\r') {
        int d = StreamByte(stream);
        if (d == '\n') {
          if (crlf && !unfold) *crlf = true;
        } else {
          stream->pending = d;
        }
      }
      if (unfold && at > start) {
        int d = StreamByte(stream);
        if (d == ' ' || d == '\t') {
          while (d == ' ' || d == '\t') d = StreamByte(stream);
          stream->pending = d;
          Room(buffer, at);
          buffer[at++] = ' ';
          continue;
        }
        stream->pending = d;
      }
      break;
    }
    Room(buffer, at);
    buffer[at++] = char(c);
  }
  Room(buffer, at);
  buffer[at] = 0;
  return at;
}

int addr_spec(const char** cursor, std::string* out) {
  const char* start = *cursor;
  const char* p = start;
  char tok[256];
  std::string local;
  int t = get_hdr_simple(&p, tok);
  if (t != kLexAtom && t != kLexQuoted) {
    *cursor = start;
    return 0;
  }
  local = tok;
  for (;;) {
    const char* q = p;
    if (get_hdr_simple(&q, tok) != 12) break;
    const char* r = q;
    int w = get_hdr_simple(&r, tok);
    if (w != kLexAtom && w != kLexQuoted) break;
    local += ".";
    local += tok;
    p = r;
  }
  const char* q = p;
  if (get_hdr_simple(&q, tok) != 21) {
    *cursor = start;
    return 0;
  }
  std::string domain;
  int w = get_hdr_simple(&q, tok);
  if (w != kLexAtom && w != kLexDomainLiteral) {
    *cursor = start;
    return 0;
  }
  domain = tok;
  for (;;) {
    const char* r = q;
    if (get_hdr_simple(&r, tok) != 12) break;
    int x = get_hdr_simple(&r, tok);
    if (x != kLexAtom && x != kLexDomainLiteral) break;
    domain += ".";
    domain += tok;
    q = r;
  }
  if (out) *out = local + "@" + domain;
  *cursor = q;
  return 1;
}

int mailbox(const char** cursor, std::string* out) {
  const char* start = *cursor;
  const char* p = start;
  if (addr_spec(&p, out)) {
    // A bare address ends here unless an angle address follows the phrase.
    const char* q = p;
    char tok[256];
    if (get_hdr_simple(&q, tok) != 18) {
      *cursor = p;
      return 1;
    }
    p = start;
  }
  char tok[256];
  // The phrase: atoms, quoted strings (encoded words are atoms here).
  for (;;) {
    const char* q = p;
    int t = get_hdr_simple(&q, tok);
    if (t == kLexAtom || t == kLexQuoted || t == 12) {
      p = q;
      continue;
    }
    break;
  }
  if (get_hdr_simple(&p, tok) != 18) {
    *cursor = start;
    return 0;
  }
  {
    // An optional route: @domain[,@domain]*:
    const char* q = p;
    int domains = 0;
    for (;;) {
      const char* r = q;
      if (get_hdr_simple(&r, tok) != 21) break;
      int t = get_hdr_simple(&r, tok);
      if (t != kLexAtom && t != kLexDomainLiteral) break;
      domains++;
      while (true) {
        const char* s = r;
        if (get_hdr_simple(&s, tok) != 12) break;
        int u = get_hdr_simple(&s, tok);
        if (u != kLexAtom && u != kLexDomainLiteral) break;
        r = s;
      }
      q = r;
      const char* s = q;
      if (get_hdr_simple(&s, tok) == 10) {
        q = s;
        continue;
      }
      break;
    }
    const char* s = q;
    if (domains > 0 && get_hdr_simple(&s, tok) == 16) p = s;
  }
  if (!addr_spec(&p, out)) {
    *cursor = start;
    return 0;
  }
  if (get_hdr_simple(&p, tok) != 20) {
    *cursor = start;
    return 0;
  }
  *cursor = p;
  return 1;
}

int addresses(const char** cursor, int minimum, std::vector<std::string>* list) {
  int count = 0;
  char tok[256];
  for (;;) {
    const char* item = *cursor;
    const char* p = item;
    std::string one;
    if (mailbox(&p, &one)) {
      if (list) list->push_back(one);
    } else {
      // A group: phrase ':' mailboxes ';'
      p = item;
      int words = 0;
      for (;;) {
        const char* q = p;
        int t = get_hdr_simple(&q, tok);
        if (t == kLexAtom || t == kLexQuoted) {
          p = q;
          words++;
          continue;
        }
        break;
      }
      bool ok = words > 0 && get_hdr_simple(&p, tok) == 16;
      std::vector<std::string> members;
      if (ok) {
        for (;;) {
          const char* q = p;
          std::string m;
          if (!mailbox(&q, &m)) break;
          members.push_back(m);
          p = q;
          const char* r = p;
          if (get_hdr_simple(&r, tok) == 10) {
            p = r;
            continue;
          }
          break;
        }
        ok = get_hdr_simple(&p, tok) == 17;
      }
      if (!ok) {
        *cursor = item;
        break;
      }
      if (list) list->insert(list->end(), members.begin(), members.end());
    }
    *cursor = p;
    count++;
    const char* q = p;
    if (get_hdr_simple(&q, tok) == 10) {
      *cursor = q;
      continue;
    }
    break;
  }
  return count >= minimum ? 1 : 0;
}

bool get_ContentType(const char** cursor, ContentType* content) {
  const char* p = *cursor;
  char tok[256];
  const int major = Lookup(&p);
  if (major == kLexError || major == kLexEnd) return false;
  const char* q = p;
  if (get_hdr_simple(&q, tok) != 13) return false;
  p = q;
  int sub = Lookup(&p);
  if (sub == kLexError || sub == kLexEnd) return false;
  // A word longer than the table word is part of the subtype.
  if (sub >= kHdrFirstToken) {
    if (*p && !EndsAtom(static_cast<unsigned char>(*p))) {
      while (*p && !EndsAtom(static_cast<unsigned char>(*p))) p++;
      sub = kLexAtom;
    }
  }
  content->type = major;
  content->subtype = sub;
  const int application = HdrToken("application");
  for (;;) {
    const char* r = p;
    int t = get_hdr_simple(&r, tok);
    if (t == 17) {
      p = r;
      const char* nameAt = p;
      int name = Lookup(&p);
      // The name must be whole: a longer word is no table word.
      if (*p && !EndsAtom(static_cast<unsigned char>(*p)) && *p != '=') {
        while (*p && !EndsAtom(static_cast<unsigned char>(*p)) && *p != '=') p++;
        name = -1;
      }
      (void)nameAt;
      while (*p == ' ' || *p == '\t') p++;
      if (*p != '=') break;
      p++;
      while (*p == ' ' || *p == '\t') p++;
      if (*p == '"') {
        const char* v = p;
        if (get_hdr_simple(&v, tok) != kLexQuoted) break;
        p = v;
      } else {
        int n = 0;
        while (*p && *p != ';' && static_cast<unsigned char>(*p) > 32 && *p != '"') {
          if (n < 255) tok[n++] = *p;
          p++;
        }
        tok[n] = 0;
        if (n == 0) break;
      }
      const char* word = name >= kHdrFirstToken ? hdr_field[name - kHdrFirstToken].text : "";
      if (!std::strcmp(word, "boundary")) {
        // Unterminated when it fills the field (readers take its length
        // with strnlen).
        const size_t n = strnlen(tok, sizeof content->boundary);
        std::memset(content->boundary, 0, sizeof content->boundary);
        std::memcpy(content->boundary, tok, n);
      } else if (!std::strcmp(word, "charset")) {
        std::strncpy(content->charset, tok, 63);
        content->charset[63] = 0;
      } else if (!std::strcmp(word, "name")) {
        std::strncpy(content->name, tok, 201);
        content->name[201] = 0;
      } else if (!std::strcmp(word, "x-mac-type") || !std::strcmp(word, "x-mac-creator")) {
        const char* h = tok;
        while (*h == ' ') h++;
        uint32_t value = 0;
        int digits = 0;
        while (std::isxdigit(static_cast<unsigned char>(*h))) {
          value = value * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(*h)) ? *h - '0'
                                                                                      : (std::tolower(*h) - 'a' + 10));
          h++;
          digits++;
        }
        if (digits) (word[6] == 't' ? content->mac_type : content->mac_creator) = value;
      }
      continue;
    }
    if (major == application && (t == kLexAtom || t == 12)) {
      p = r;
      continue;
    }
    break;
  }
  *cursor = p;
  return true;
}

int getNamedMonth(const char** cursor, int* month) {
  const char* p = *cursor;
  while (*p == ' ' || *p == '\t') p++;
  int t = Lookup(&p);
  if (t < kHdrFirstToken) return 0;
  const char* w = hdr_field[t - kHdrFirstToken].text;
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; i++) {
    if (!std::strcmp(w, months[i])) {
      while (std::isalpha(static_cast<unsigned char>(*p))) p++;
      *month = i + 1;
      *cursor = p;
      return 1;
    }
  }
  return 0;
}

int getTime(const char** cursor, int* hour, int* minute, int* second, int32_t* zone) {
  const char* p = *cursor;
  int h = 0, m = 0, s = 0;
  auto fail = [&] {
    *hour = *minute = *second = 0;
    *zone = 0;
    return 0;
  };
  if (!Digits(&p, 1, 2, &h)) return fail();
  if (*p == ':' || *p == '.') p++;
  if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')) return fail();
  m = (p[0] - '0') * 10 + (p[1] - '0');
  p += 2;
  if (*p == ':' || *p == '.') {
    if (!(p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9')) return fail();
    s = (p[1] - '0') * 10 + (p[2] - '0');
    p += 3;
  }
  int32_t z = 0;
  const char* q = p;
  while (*q == ' ' || *q == '\t') q++;
  if (*q) {
    const char* w = q;
    int t = std::isalpha(static_cast<unsigned char>(*w)) ? Lookup(&w) : -99;
    const char* word = t >= kHdrFirstToken ? hdr_field[t - kHdrFirstToken].text : nullptr;
    if (word && !std::strcmp(word, "am")) {
      if (h == 12) h = 0;
      p = w;
    } else if (word && !std::strcmp(word, "pm")) {
      if (h == 12) h = 0;
      h += 12;
      p = w;
    } else if (word && (!std::strcmp(word, "est") || !std::strcmp(word, "edt") || !std::strcmp(word, "cst") ||
                        !std::strcmp(word, "cdt") || !std::strcmp(word, "mst") || !std::strcmp(word, "mdt") ||
                        !std::strcmp(word, "pst") || !std::strcmp(word, "pdt") || !std::strcmp(word, "gmt") ||
                        !std::strcmp(word, "ut"))) {
      z = hdr_field[t - kHdrFirstToken].value;
      p = w;
    } else if (*q == '+' || *q == '-') {
      const int sign = *q == '-' ? -1 : 1;
      q++;
      int v = 0, n = 0;
      while (n < 4 && *q >= '0' && *q <= '9') {
        v = v * 10 + (*q - '0');
        q++;
        n++;
      }
      if (n == 0) return fail();
      z = sign * v;
      p = q;
    } else if (*q == 'Z' || *q == 'z') {
      p = q + 1;
    }
  }
  *hour = h;
  *minute = m;
  *second = s;
  *zone = z;
  *cursor = p;
  return 1;
}

int date_time(const char** cursor, DateM4TimeZoneRec* record) {
  const char* start = *cursor;
  DateM4TimeZoneRec r;
  // 1. [weekday] day month year [,] time
  {
    const char* p = start;
    SkipWeekday(&p);
    int d = 0, mo = 0, y = 0;
    if (Digits(&p, 1, 2, &d) && getNamedMonth(&p, &mo) && Digits(&p, 2, 4, &y)) {
      r = DateM4TimeZoneRec{};
      r.day = int16_t(d);
      r.month = int16_t(mo);
      r.year = int16_t(FixYear(y));
      SkipBlanksComma(&p);
      OptionalTime(&p, &r);
      *record = r;
      *cursor = p;
      return 1;
    }
  }
  // 2. a/b/year time
  {
    const char* p = start;
    int a = 0, b = 0, y = 0;
    if (Digits(&p, 1, 2, &a) && *p == '/' && (++p, Digits(&p, 1, 2, &b)) && *p == '/' && (++p, Digits(&p, 2, 4, &y))) {
      r = DateM4TimeZoneRec{};
      if (a > 12) {
        r.day = int16_t(a);
        r.month = int16_t(b);
      } else {
        r.month = int16_t(a);
        r.day = int16_t(b);
      }
      r.year = int16_t(FixYear(y));
      OptionalTime(&p, &r);
      *record = r;
      *cursor = p;
      return 1;
    }
  }
  // 3. year-month-day time
  {
    const char* p = start;
    int y = 0, mo = 0, d = 0;
    if (Digits(&p, 2, 4, &y) && *p == '-' && (++p, Digits(&p, 1, 2, &mo)) && *p == '-' &&
        (++p, Digits(&p, 1, 2, &d))) {
      r = DateM4TimeZoneRec{};
      r.year = int16_t(FixYear(y));
      r.month = int16_t(mo);
      r.day = int16_t(d);
      OptionalTime(&p, &r);
      *record = r;
      *cursor = p;
      return 1;
    }
  }
  // 4. [weekday] month day time year
  {
    const char* p = start;
    SkipWeekday(&p);
    int mo = 0, d = 0, y = 0;
    if (getNamedMonth(&p, &mo) && Digits(&p, 1, 2, &d)) {
      DateM4TimeZoneRec t{};
      const char* q = p;
      OptionalTime(&q, &t);
      if (q != p && Digits(&q, 2, 4, &y)) {
        t.month = int16_t(mo);
        t.day = int16_t(d);
        t.year = int16_t(FixYear(y));
        *record = t;
        *cursor = q;
        return 1;
      }
      // 5. [weekday] month day [,] year [,] time
      q = p;
      SkipBlanksComma(&q);
      if (Digits(&q, 2, 4, &y)) {
        if (*q == 0) return 0;
        r = DateM4TimeZoneRec{};
        r.month = int16_t(mo);
        r.day = int16_t(d);
        r.year = int16_t(FixYear(y));
        SkipBlanksComma(&q);
        OptionalTime(&q, &r);
        *record = r;
        *cursor = q;
        return 1;
      }
    }
  }
  return 0;
}
