#include "defs/d8usererr.h"

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4exit.h"
#include "base/m4log.h"
#include "defs/d8lang.h"

namespace {

struct ThreadCollection {
  bool on = false;
  CollectedUserError error;
};

ThreadCollection& Collection() {
  thread_local ThreadCollection collection;
  return collection;
}

// The bytes of text that fit in max without splitting a UTF-8 character.
size_t CutUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return n;
}

std::string Cut255(const std::string& text) { return text.substr(0, CutUtf8(text, 255)); }

std::string PText(const unsigned char* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

void Show(const std::string& text, bool notice) {
  unsigned char p[256];
  p[0] = uint8_t(text.size());
  std::memcpy(p + 1, text.data(), text.size());
  // A notice (a check-mark message) is the information alert with the
  // check mark; the rest are error alerts.
  if (notice)
    CheckmarkStr(p);
  else
    ErrorStr(p);
}

void Raise(int message, const std::string& text, bool notice) {
  if (message == 1546 && ErrorModes().documentPrinting) return;
  if (CollectUserError(message, text.c_str())) return;
  Show(UserErrorText(message, text.c_str()), notice);
}

}  // namespace

UserErrorModes& ErrorModes() {
  static UserErrorModes modes;
  return modes;
}

std::string UserErrorText(int message, const char* text) {
  std::string out;
  if (message != 0) {
    hstring m;
    HSetStr(m, message);
    if (m.length() > 0)
      out.assign(m.data(), size_t(m.length()));
    else
      out = "Internal error " + std::to_string(message) + " ";
  }
  out += text ? text : "";
  return Cut255(out);
}

bool CollectUserError(int message, const char* text) {
  ThreadCollection& c = Collection();
  if (!c.on) return false;
  const std::string t = Cut255(text ? text : "");
  if (c.error.number == -1) {
    c.error.number = message;
    c.error.text = t;
  }
  c.error.messages.push_back(CollectedMessage{message, t});
  if (c.error.messages.size() > kMaxCollectedMessages) {
    const CollectedMessage& old = c.error.messages.front();
    char line[320];
    std::snprintf(line, sizeof line, "Collected message dropped (over %zu in one request): %d %.255s",
                  kMaxCollectedMessages, old.number, old.text.c_str());
    LogCText(line, kVerbSilent, nullptr);
    c.error.messages.pop_front();
    c.error.dropped++;
  }
  return true;
}

void Error1(int message, const char* text) { Raise(message, Cut255(text ? text : ""), false); }

void Error1(int message, const unsigned char* ptext) { Raise(message, PText(ptext), false); }

void Error1(int message, const hstring& text) {
  Raise(message, Cut255(std::string(text.data() ? text.data() : "", size_t(text.length()))), false);
}

void Error0(int message) { Raise(message, std::string(), false); }

void ErrorC1(int message, const char* text) { Error1(message, text); }

void Checkmark1(int message, const unsigned char* ptext) { Raise(message, PText(ptext), true); }

UserErrorCollection::UserErrorCollection() : savedOn_(Collection().on), saved_(Collection().error) {
  Collection().on = true;
  Collection().error = CollectedUserError{};
}

UserErrorCollection::~UserErrorCollection() {
  Collection().on = savedOn_;
  Collection().error = saved_;
}

const CollectedUserError& UserErrorCollection::collected() const { return Collection().error; }
