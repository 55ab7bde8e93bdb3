#include "commands/w4mailtags.h"

#include <mutex>

#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4companies.h"
#include "client/m4outstanding.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/u4pwhash.h"
#include "wire/c4memreader.h"
#include "wire/c4outstanding.h"
#include "wire/c4request.h"

namespace {
std::mutex g_tagsMutex;
bool g_tagsLoaded = false;      // GUARDED_BY(g_tagsMutex)
std::vector<MailTag> g_tags;    // GUARDED_BY(g_tagsMutex)

MailTag TagOf(FileDesc2* reg, const record& r) {
  MailTag tag;
  if (HasField(r, "Code")) tag.code = FieldText(r, "Code");
  if (HasField(r, "Tag")) tag.text = FieldText(r, "Tag");
  if (const FieldDesc* color = FieldNameDescC(reg, "Color")) {
    if (color->type == M4Long) tag.color = r.get_long("Color");
    else if (color->type == M4Int) tag.color = r.get_integer("Color");
  }
  return tag;
}

void Append(std::vector<MailTag>&& more) {
  std::lock_guard<std::mutex> hold(g_tagsMutex);
  for (MailTag& tag : more) g_tags.push_back(std::move(tag));
}
}  // namespace

std::vector<MailTag> GetMailTags() {
  bool load = false;
  {
    std::lock_guard<std::mutex> hold(g_tagsMutex);
    if (!g_tagsLoaded) {
      g_tagsLoaded = true;
      load = true;
    }
  }
  if (load) {
    if (CompanyProgMode(GetThreadCompno(), 0) == 3)
      (void)Send_GetMailTags();
    else
      Do_GetMailTags();
  }
  std::lock_guard<std::mutex> hold(g_tagsMutex);
  return g_tags;
}

void Do_GetMailTags() {
  FileDesc2* reg = NameToVc(gdefsp, "MailTagVc");
  if (!reg || reg->recLength <= 0) return;
  std::vector<MailTag> found;
  record r(reg);
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) found.push_back(TagOf(reg, r));
  Append(std::move(found));
}

bool Send_GetMailTags() {
  m4area* body = NewM4Area();
  const bool sent = SendAsyncM4Message(mpGetMailTagsAsync, body, GetMailTagsCallback, nullptr);
  FreeM4Area(body);
  return sent;
}

int GetMailTagsCallback(m4message* answer) {
  if (answer && !answer->failed) (void)ReadMailTagsAnswer(answer->reader);
  return 0;
}

bool ReadMailTagsAnswer(mem_reader& in) {
  FileDesc2* reg = NameToVc(gdefsp, "MailTagVc");
  const int32_t count = in.get_long();
  if (!reg || reg->recLength <= 0 || count <= 0) return count >= 0 && !in.failed;
  std::vector<MailTag> found;
  record r(reg);
  for (int32_t i = 0; i < count; i++) {
    if (!in.get_post(reg, r.get_dpr(), 0) || in.failed || in.past_end) {
      const std::string line = "Mail tags: the server's answer ends before its " + std::to_string(count) + " tags";
      LogCText(line.c_str(), kVerbSilent, nullptr);
      Append(std::move(found));
      return false;
    }
    found.push_back(TagOf(reg, r));
  }
  Append(std::move(found));
  return true;
}

void SetMailTags(const std::vector<MailTag>& tags) {
  std::lock_guard<std::mutex> hold(g_tagsMutex);
  g_tags = tags;
  g_tagsLoaded = true;
}

void ForgetMailTags() {
  std::lock_guard<std::mutex> hold(g_tagsMutex);
  g_tags.clear();
  g_tagsLoaded = false;
}
