#include "commands/w4mailtags.h"

#include <mutex>

namespace {
std::mutex g_tagsMutex;
std::vector<MailTag> g_tags;  // GUARDED_BY(g_tagsMutex)
}  // namespace

std::vector<MailTag> GetMailTags() {
  std::lock_guard<std::mutex> hold(g_tagsMutex);
  return g_tags;
}

void SetMailTags(const std::vector<MailTag>& tags) {
  std::lock_guard<std::mutex> hold(g_tagsMutex);
  g_tags = tags;
}
