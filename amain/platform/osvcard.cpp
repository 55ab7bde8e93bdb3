#include "platform/osvcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool name_chars(const std::string& s) {
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

std::string unescape(const std::string& v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] == '\r') continue;
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char n = v[++i];
      if (n == '\r') continue;
      out += (n == 'n' || n == 'N') ? '\n' : n;
    } else {
      out += v[i];
    }
  }
  return out;
}

std::string escape(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == ',' || c == ';') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// Splits "group.NAME;P=V;Q=W:value" (outside quoted parameter values).
bool parse_line(const std::string& line, CardProperty& p) {
  size_t colon = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) return false;
  std::string head = line.substr(0, colon);
  p.value = unescape(line.substr(colon + 1));
  std::vector<std::string> parts;
  std::string cur;
  quoted = false;
  for (char c : head) {
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  std::string name = parts[0];
  const size_t dot = name.find('.');
  if (dot != std::string::npos) {
    p.group = name.substr(0, dot);
    name = name.substr(dot + 1);
  }
  p.name = upper(name);
  // Names are letters, digits and dashes; a line with another name is not
  // a property.
  if (p.name.empty() || !name_chars(p.name) || !name_chars(p.group)) return false;
  // BEGIN and END only open and close entries: a line that names them
  // without doing so (".END:", "END;=1:") is no property, or it would be
  // written back as the end of its entry.
  if (p.name == "BEGIN" || p.name == "END") return false;
  for (size_t i = 1; i < parts.size(); i++) {
    const size_t eq = parts[i].find('=');
    std::string key = upper(parts[i].substr(0, eq));
    if (key.empty() || !name_chars(key)) continue;
    std::string raw = eq == std::string::npos ? "" : parts[i].substr(eq + 1);
    std::string value;
    for (char c : raw) {
      if (c != '"' && c != '\r') value += c;
    }
    p.params.emplace_back(key, value);
  }
  return true;
}

// Folds at 75 bytes, never inside a UTF-8 character.
void fold(const std::string& line, std::string& out) {
  size_t at = 0;
  bool first = true;
  while (at < line.size()) {
    size_t room = first ? 75 : 74;
    size_t n = std::min(room, line.size() - at);
    while (n > 1 && at + n < line.size() && (static_cast<unsigned char>(line[at + n]) & 0xc0) == 0x80) n--;
    if (!first) out += ' ';
    out.append(line, at, n);
    out += "\r\n";
    at += n;
    first = false;
  }
  if (line.empty()) out += "\r\n";
}

}  // namespace

std::string CardProperty::param(const std::string& key) const {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return "";
}

const CardProperty* CardEntry::find(const std::string& name) const {
  for (const CardProperty& p : props) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::string CardEntry::text(const std::string& name) const {
  const CardProperty* p = find(name);
  return p ? p->value : "";
}

void CardEntry::set(const std::string& name, const std::string& value, const std::string& type) {
  for (CardProperty& p : props) {
    if (p.name == name && p.param("TYPE") == type) {
      p.value = value;
      return;
    }
  }
  CardProperty p;
  p.name = name;
  if (!type.empty()) p.params.emplace_back("TYPE", type);
  p.value = value;
  props.push_back(p);
}

bool ParseCards(const std::string& text, const std::string& kind, std::vector<CardEntry>& out, std::string& error) {
  out.clear();
  if (text.size() > kMaxCardFileBytes) {
    error = "the file is larger than 16 MiB";
    return false;
  }
  const std::string begin = "BEGIN:" + kind, endTag = "END:" + kind;
  size_t properties = 0;
  int depth = 0;  // nested components inside an entry (VALARM ...)
  bool inEntry = false;
  // Takes one unfolded line; false on an error.
  auto take = [&](const std::string& raw) {
    const std::string line = upper(raw.substr(0, 64));
    if (!inEntry) {
      if (line == begin) {
        out.push_back(CardEntry{kind, {}});
        inEntry = true;
      }
      return true;
    }
    if (line.rfind("BEGIN:", 0) == 0) {
      depth++;
      return true;
    }
    if (line.rfind("END:", 0) == 0) {
      if (depth > 0) {
        depth--;
        return true;
      }
      if (line != endTag) {
        error = "an entry ends with " + raw.substr(0, 40);
        return false;
      }
      inEntry = false;
      return true;
    }
    if (depth > 0) return true;
    CardProperty p;
    if (!parse_line(raw, p)) return true;
    if (++properties > kMaxCardProperties) {
      error = "more than 10,000 properties";
      return false;
    }
    out.back().props.push_back(std::move(p));
    return true;
  };
  // Lines are unfolded as they come: a line starting with a blank or a tab
  // continues the one before.
  std::string pending;
  bool havePending = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t length = end - at;
    if (length > 0 && text[at + length - 1] == '\r') length--;
    const bool continuation = length > 0 && (text[at] == ' ' || text[at] == '\t') && havePending;
    if (continuation) {
      pending.append(text, at + 1, length - 1);
    } else {
      if (havePending && !take(pending)) return false;
      pending.assign(text, at, length);
      havePending = true;
    }
    if (pending.size() > kMaxCardLineBytes) {
      error = "a line is longer than 64 KiB";
      return false;
    }
    at = end + 1;
  }
  if (havePending && !take(pending)) return false;
  const bool open = inEntry;
  if (open) {
    error = "an entry is not closed";
    return false;
  }
  return true;
}

std::string WriteCard(const CardEntry& entry) {
  std::string out = "BEGIN:" + entry.kind + "\r\n";
  if (entry.kind == "VCARD" && !entry.find("VERSION")) out += "VERSION:4.0\r\n";
  for (const CardProperty& p : entry.props) {
    std::string line = p.group.empty() ? p.name : p.group + "." + p.name;
    for (const auto& [k, v] : p.params) {
      const bool quote = v.find_first_of(":;,") != std::string::npos;
      std::string safe;
      for (char c : v) {
        if (c != '"' && c != '\r' && c != '\n') safe += c;
      }
      line += ";" + k + "=" + (quote ? "\"" + safe + "\"" : safe);
    }
    line += ":" + escape(p.value);
    fold(line, out);
  }
  out += "END:" + entry.kind + "\r\n";
  return out;
}

std::string WriteCardFile(const std::vector<CardEntry>& cards) {
  std::string out;
  for (const CardEntry& c : cards) out += WriteCard(c);
  return out;
}

std::string WriteCalendarFile(const std::vector<CardEntry>& events) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Korvelheim//Calendar//EN\r\n";
  for (const CardEntry& e : events) out += WriteCard(e);
  out += "END:VCALENDAR\r\n";
  return out;
}

bool ReadCardFile(const std::string& path, const std::string& kind, std::vector<CardEntry>& out, std::string& error) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return true;
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    text.append(buffer, n);
    if (text.size() > kMaxCardFileBytes) {
      std::fclose(f);
      error = "the file is larger than 16 MiB";
      return false;
    }
  }
  std::fclose(f);
  return ParseCards(text, kind, out, error);
}

bool WriteFileReplacing(const std::string& path, const std::string& content) {
  std::string temp = path + ".tmpXXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t w = write(fd, content.data() + done, content.size() - done);
    if (w <= 0) ok = false;
    else done += size_t(w);
  }
  ok = ok && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool ValidCardUUID(const std::string& text) {
  if (text.size() != 44) return false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (i % 9 == 8) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool UpsertCard(const std::string& path, const CardEntry& card, std::string& error) {
  std::vector<CardEntry> cards;
  if (!ReadCardFile(path, "VCARD", cards, error)) return false;
  const std::string id = card.text(kCardUUIDProperty);
  bool replaced = false;
  if (ValidCardUUID(id)) {
    for (CardEntry& c : cards) {
      if (c.text(kCardUUIDProperty) == id) {
        c = card;
        replaced = true;
        break;
      }
    }
  }
  if (!replaced) cards.push_back(card);
  if (!WriteFileReplacing(path, WriteCardFile(cards))) {
    error = "the address book could not be written";
    return false;
  }
  return true;
}

bool UpsertEvent(const std::string& path, CardEntry event, std::string& uid, std::string& error) {
  std::vector<CardEntry> events;
  if (!ReadCardFile(path, "VEVENT", events, error)) return false;
  uid = event.text("UID");
  if (uid.empty()) {
    unsigned char bytes[16];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, bytes, sizeof bytes) != ssize_t(sizeof bytes)) {
      if (fd >= 0) close(fd);
      error = "no random source";
      return false;
    }
    close(fd);
    char text[64];
    for (int i = 0; i < 16; i++) std::snprintf(text + 2 * i, 3, "%02X", bytes[i]);
    uid = std::string(text) + "@korvelheim";
    event.set("UID", uid);
  }
  bool replaced = false;
  for (CardEntry& e : events) {
    if (e.text("UID") == uid) {
      e = event;
      replaced = true;
      break;
    }
  }
  if (!replaced) events.push_back(event);
  if (!WriteFileReplacing(path, WriteCalendarFile(events))) {
    error = "the calendar could not be written";
    return false;
  }
  return true;
}
