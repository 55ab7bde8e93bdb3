#include "base/m4stamp.h"

#include "platform/osrunloop.h"

bool check_timeout(int64_t& stamp, int64_t ms) {
  int64_t now = int64_t(OSNowMs());
  if (stamp == kNoStamp) {
    stamp = now;
    return false;
  }
  // A stamp ahead of the clock (an injected clock set back) counts as
  // passed as well: the distance is what matters.
  int64_t passed = now >= stamp ? now - stamp : stamp - now;
  if (passed > ms) {
    stamp = now;
    return true;
  }
  return false;
}

bool is_timed_out(int64_t stamp, int64_t ms) {
  if (stamp == kNoStamp) return false;
  int64_t now = int64_t(OSNowMs());
  int64_t passed = now >= stamp ? now - stamp : stamp - now;
  return passed > ms;
}
