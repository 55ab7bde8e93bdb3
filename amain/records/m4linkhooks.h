// What the database operations ask of record links: a record's links
// following it to its new identifier, removed with it, and the link
// between a record and its attachment. The links layer registers them at
// start-up (and in the test set-ups) before other threads run; unset,
// nothing is done and no link is made.
#pragma once

#include <cstdint>

class hstring;
struct FileDesc2;

struct RecordLinkHooks {
  void (*moveLinks)(const hstring& from, const hstring& to) = [](const hstring&, const hstring&) {};
  void (*removeLinks)(FileDesc2* reg, const void* image, int company) = [](FileDesc2*, const void*, int) {};
  bool (*linkPost)(const hstring& from, const hstring& to, const hstring& comment, int16_t linkType) =
      [](const hstring&, const hstring&, const hstring&, int16_t) { return false; };
};
void SetRecordLinkHooks(const RecordLinkHooks& hooks);
const RecordLinkHooks& RecordLinkHooksNow();
