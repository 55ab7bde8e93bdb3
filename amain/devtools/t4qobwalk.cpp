#include "devtools/t4qobwalk.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4log.h"
#include "vm/q4hash.h"
#include "vm/q4qob.h"

std::vector<DevObject> DevLoadedObjects() {
  std::vector<QobLoadedObject> objects;
  QobLoadedObjects(&objects);
  std::vector<DevObject> out;
  out.reserve(objects.size());
  for (const QobLoadedObject& o : objects) {
    DevObject d;
    d.name = o.name;
    for (const QobLoadedPart& p : o.parts) d.parts.push_back({p.body, p.size, p.level, p.path, o.name});
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<DevPart> DevLoadedParts() {
  std::vector<DevPart> out;
  for (DevObject& o : DevLoadedObjects())
    for (DevPart& p : o.parts) out.push_back(std::move(p));
  return out;
}

const DevPart* DevFindPart(const std::vector<DevPart>& parts, const unsigned char* body) {
  for (const DevPart& p : parts)
    if (p.body == body) return &p;
  return nullptr;
}

int32_t DevCodeEnd(const DevPart& p) { return DevCodeEnd(p.body, p.size); }

int32_t DevCodeEnd(const unsigned char* body, int32_t size) {
  if (!body || size < 8) return size < 0 ? 0 : size;
  const uint32_t tables = QobBE32(body) + 4u;
  return tables <= uint32_t(size) ? int32_t(tables) : size;
}

bool DevReadEntry(const unsigned char* body, int32_t size, int32_t offset, DevEntry* e) {
  return DevReadEntryAt(body, size, offset, e);
}

DevEntryWalk::DevEntryWalk(const unsigned char* body, int32_t size) : body_(body), size_(size) {
  if (!body_ || size_ < 8) {
    Fail(0);
    return;
  }
  cursor_ = int32_t(QobBE32(body_ + 4));
  if (QobBE32(body_ + 4) > uint32_t(size_)) Fail(4);
}

bool DevEntryWalk::Fail(int32_t at) {
  damaged_ = true;
  damageOffset_ = at;
  cursor_ = 0;
  return false;
}

bool DevEntryWalk::Next(DevEntry* e) { return Step(e); }

std::string DevDamageText(int32_t offset, const std::string& source) {
  std::string text = "damaged code at offset " + std::to_string(offset) + " in " + source;
  LogCText(text.c_str(), kVerbSilent, nullptr);
  return text;
}

bool DevWindowList(const unsigned char* body, int32_t size, std::vector<DevWindow>* out, int32_t* damageAt) {
  out->clear();
  if (!body || size < 8) {
    if (damageAt) *damageAt = 0;
    return false;
  }
  int64_t pos = int64_t(QobBE32(body)) + 4;
  while (true) {
    if (pos < 8 || pos + 4 > size) break;
    const uint32_t value = QobBE32(body + pos);
    if (value == 0xFFFFFFFFu) return true;
    pos += 4;
    if (pos >= size || pos + 1 + body[pos] > size) break;
    out->push_back({int32_t(value), std::string(reinterpret_cast<const char*>(body + pos + 1), body[pos])});
    pos += 1 + body[pos];
  }
  if (damageAt) *damageAt = int32_t(pos < 0 ? 0 : pos > size ? size : pos);
  return false;
}

std::string DevWindowName(const std::string& stored) {
  const size_t colon = stored.rfind(':');
  return colon == std::string::npos ? stored : stored.substr(colon + 1);
}

bool DevSameName(const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (DevUpper(char(a[i])) != DevUpper(char(b[i]))) return false;
  return true;
}

bool DevSameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         DevSameName(reinterpret_cast<const unsigned char*>(a.data()), reinterpret_cast<const unsigned char*>(b.data()),
                     a.size());
}

std::string DevUpper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = DevUpper(c);
  return u;
}
