#include "web/h4args.h"

#include <strings.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "web/h4analyse.h"

namespace {

// The register's key of that name; null when it has none.
const KeyDesc* KeyNamed(const FileDesc2* reg, const char* name) {
  const KeyDesc* k = FirstKey(reg);
  for (int i = 0; k && i <= reg->lastKey; i++, k = NextKey(k))
    if (k->name[0] == std::strlen(name) && std::memcmp(k->name + 1, name, k->name[0]) == 0) return k;
  return nullptr;
}

int Hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return (c - '0') & 15;  // other characters are not checked
}

// Decodes a value: "%hh" a byte (a '%' near the end reads nothing past
// the text: it is kept as it is), '+' a blank, a LF right after a copied
// byte is skipped.
std::string Decode(const char* p, int n) {
  std::string out;
  out.reserve(size_t(n));
  for (int i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '%' && i + 2 < n) {
      out += char(Hex(static_cast<unsigned char>(p[i + 1])) * 16 + Hex(static_cast<unsigned char>(p[i + 2])));
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += char(c);
      if (i + 1 < n && p[i + 1] == '\n') i++;
    }
  }
  return out;
}

// The first place from at on, below end, whose byte is the ASCII letter
// folded (lower case) in either case or a byte beyond ASCII; end when
// none is. Sixteen bytes at a time where the machine allows.
size_t NextLetterPlace(const char* text, size_t at, size_t end, unsigned char folded) {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(0x20);
  const __m128i wanted = _mm_set1_epi8(char(folded));
  for (; at + 16 <= end; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    // A byte's top bit: the folded byte is the letter, or the byte is
    // beyond ASCII.
    const unsigned hits = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, blank), wanted), v)));
    if (hits != 0) return at + size_t(__builtin_ctz(hits));
  }
#endif
  for (; at < end; at++) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if ((c | 0x20) == folded || c >= 0x80) return at;
  }
  return end;
}

const char* const kEntities[] = {"&quot;", "&apos;", "&amp;", "&lt;", "&gt;"};

}  // namespace

bool WebEntityAt(const char* text, int length) {
  for (const char* e : kEntities) {
    const int n = int(std::strlen(e));
    if (n <= length && std::memcmp(text, e, size_t(n)) == 0) return true;
  }
  return false;
}

int WebAmpersandInString(const char* text, int length) {
  for (int i = 0; i < length; i++)
    if (text[i] == '&' && !WebEntityAt(text + i, length - i)) return i;
  return -1;
}

void GetCodeArgument(const char* text, int length, const hstring& name, hstring& out) {
  out.copyc("");
  if (!text || length <= 0 || name.length() <= 0) return;
  const std::string wanted = std::string(name.data(), size_t(name.length())) + "=";
  const int n = int(wanted.size());
  // As for a header: only the name's first letter in either case (or a
  // byte beyond ASCII) can start it.
  const unsigned char first = static_cast<unsigned char>(wanted[0]);
  const bool letter = (first | 0x20) >= 'a' && (first | 0x20) <= 'z';
  const size_t places = length >= n ? size_t(length - n + 1) : 0;  // where the name fits
  for (int at = 0; at + n <= length; at++) {
    if (letter) {
      at = int(NextLetterPlace(text, size_t(at), places, first | 0x20));
      if (at + n > length) break;
    }
    // A name starts the text or follows a separator: other places are
    // passed over before their bytes are compared.
    if (at > 0) {
      const char before = text[at - 1];
      if (before != '\r' && before != '\n' && before != '&' && before != '?') continue;
    }
    if (strncasecmp(text + at, wanted.data(), size_t(n)) != 0) continue;
    const int from = at + n;
    if (from + 5 <= length && std::memcmp(text + from, " HTTP", 5) == 0) return;
    int end = length;
    const int amp = WebAmpersandInString(text + from, length - from);
    if (amp >= 0) end = from + amp;
    for (int i = from; i + 1 < end; i++) {
      if (text[i] == '\r' && text[i + 1] == '\n') {
        end = i;
        break;
      }
    }
    const std::string value = Decode(text + from, end - from);
    out.copy_data(value.data(), int(value.size()));
    return;
  }
}

std::string GetCodeArgumentText(const std::string& text, const std::string& name) {
  hstring n, out;
  n.copy_data(name.data(), int(name.size()));
  GetCodeArgument(text.data(), int(text.size()), n, out);
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

std::string GetCodeArgumentWeb(const std::string& request, const char* name, int max) {
  const size_t n = std::strlen(name);
  // A place whose first byte can not start the name is passed over before
  // the name is compared: for a name starting with a letter only the
  // letter in either case (or a byte beyond ASCII, which the comparison
  // folds as the locale says) can.
  const unsigned char first = static_cast<unsigned char>(name[0]);
  const bool letter = (first | 0x20) >= 'a' && (first | 0x20) <= 'z';
  const char* text = request.data();
  const size_t places = request.size() >= n ? request.size() - n + 1 : 0;  // where the name fits
  for (size_t at = 0; at < places; at++) {
    if (letter) {
      at = NextLetterPlace(text, at, places, first | 0x20);
      if (at >= places) break;
    }
    if (at > 0) {
      const char before = text[at - 1];
      if (before != '\t' && before != '\n' && before != '\r' && before != ' ') continue;
    }
    if (strncasecmp(text + at, name, n) != 0) continue;
    size_t from = at + n;
    if (from < request.size()) from++;  // the blank after the colon
    size_t end = request.find("\r\n", from);
    if (end == std::string::npos) end = request.size();
    std::string value = Decode(request.data() + from, int(end - from));
    if (int(value.size()) > max) value.resize(size_t(max));
    return value;
  }
  return std::string();
}

std::vector<http_argument> GetHTTPArguments(const std::string& text) {
  std::vector<http_argument> list;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of("?&\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    const size_t eq = part.find('=');
    if (eq != std::string::npos) {
      http_argument a;
      a.name.copy_data(part.data(), int(eq));
      a.value.copy_data(part.data() + eq + 1, int(part.size() - eq - 1));
      list.push_back(a);
    }
    at = end + 1;
  }
  return list;
}

void AppendArgsToPath(const std::string& arguments, std::string& path) {
  if (arguments.empty()) return;
  if (arguments[0] == '&') path += "?" + arguments.substr(1);
  else if (arguments[0] == '?') path += arguments;
  else path += "?" + arguments;
}

std::string ExtractSession(std::string& path) {
  const size_t at = path.find("session-");
  if (at == std::string::npos) return std::string();
  size_t end = path.find('/', at + 8);
  if (end == std::string::npos) end = path.size();
  std::string id = path.substr(at + 8, end - at - 8);
  size_t cut = at;
  if (cut > 0 && path[cut - 1] == '/') cut--;
  path.erase(cut, end - cut);
  return id;
}

std::string ReplaceParameterConversion(const std::string& segment) {
  std::string s = segment.size() > 255 ? segment.substr(0, 255) : segment;
  for (size_t i = 1; i + 3 <= s.size(); i++) {
    if (s.compare(i, 3, "___") == 0) return s.substr(0, i) + "=" + s.substr(i + 3);
  }
  const std::string parameter = ConvertedToParameter(s);
  return parameter.empty() ? s : parameter;
}

std::string ConvertedToParameter(const std::string& converted) {
  if (converted.empty() || !gdefsp) return std::string();
  FileDesc2* reg = NameToVc(gdefsp, "WebParamConvVc");
  if (!reg || !FieldNameDescC(reg, "Converted") || !FieldNameDescC(reg, "Paramf") ||
      !FieldNameDescC(reg, "Parameter") || !KeyNamed(reg, "Converted"))
    return std::string();
  std::string parameter;
  RunWebWork([&](glExecType*) {
    // Web requests work in company 1.
    const int before = GetThreadCompno();
    SetThreadCompno(1);
    hstring wanted;
    wanted.copy_data(converted.data(), int(converted.size()));
    record r(reg);
    r.set_string("Converted", wanted);
    int32_t position = -1, positionRecid = -1;
    while (m4_LoopCKey(reg, "Converted", r.get_dpr(), 1, true, &position, &positionRecid)) {
      hstring found;
      r.get_string("Converted", found);
      if (!found.eq(wanted)) break;
      if (r.get_integer("Paramf") != 0) continue;
      hstring value;
      r.get_string("Parameter", value);
      parameter.assign(value.data() ? value.data() : "", size_t(value.length()));
      break;
    }
    SetThreadCompno(before);
  });
  return parameter;
}

void ConvertParameter(std::string& path, std::string& extra) {
  extra.clear();
  const bool conv = path.size() >= 15 && path.compare(path.size() - 15, 15, "kvconvindex.htm") == 0;
  if (!conv) {
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    return;
  }
  std::string p = path.size() > 255 ? path.substr(0, 255) : path;
  // The whole converted path may name a parameter of its own.
  if (p.size() >= 2) {
    const std::string parameter = ConvertedToParameter(p.substr(1, p.size() - 2));
    if (!parameter.empty()) p = "/" + parameter + "/";
  }
  // Normalise: '\' as '/', "../" after '/' removes the segment before it.
  for (char& c : p)
    if (c == '\\') c = '/';
  for (size_t at = p.find("/../"); at != std::string::npos; at = p.find("/../")) {
    size_t before = at == 0 ? std::string::npos : p.rfind('/', at - 1);
    const size_t from = before == std::string::npos ? 0 : before + 1;
    p.erase(from, at + 4 - from);
  }
  if (p == "/") p.clear();
  // Segments up to the first empty one: the first is the new path, the
  // rest extra arguments.
  std::string first;
  size_t at = 0;
  bool isFirst = true;
  while (at <= p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) end = p.size();
    if (end == at) break;
    const std::string segment = ReplaceParameterConversion(p.substr(at, end - at));
    if (isFirst) {
      first = segment;
      isFirst = false;
    } else if (extra.size() + 1 + segment.size() <= 253) {
      extra += "&" + segment;
    }
    at = end + 1;
  }
  if (!isFirst) path = first;
  else path = p;
}
