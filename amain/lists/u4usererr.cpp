#include "lists/u4usererr.h"

#include <cstdio>
#include <cstring>

#include "lists/u4errors.h"

namespace {

struct ThreadCollection {
  bool on = false;
  CollectedUserError error;
};

ThreadCollection& Collection() {
  thread_local ThreadCollection collection;
  return collection;
}

}  // namespace

bool CollectUserError(int message, const char* text) {
  ThreadCollection& c = Collection();
  if (!c.on) return false;
  if (c.error.number == -1) {
    c.error.number = message;
    c.error.text.assign(text ? text : "", text ? strnlen(text, 255) : 0);
  }
  return true;
}

void Error1(int message, const char* text) {
  if (CollectUserError(message, text)) return;
  char line[300];
  std::snprintf(line, sizeof line, "%d %.255s", message, text ? text : "");
  ErrorC(line);
}

void Error0(int message) { Error1(message, nullptr); }

UserErrorCollection::UserErrorCollection() : savedOn_(Collection().on), saved_(Collection().error) {
  Collection().on = true;
  Collection().error = CollectedUserError{};
}

UserErrorCollection::~UserErrorCollection() {
  Collection().on = savedOn_;
  Collection().error = saved_;
}

const CollectedUserError& UserErrorCollection::collected() const { return Collection().error; }
