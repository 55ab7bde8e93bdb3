#include "platform/oshighlight.h"

namespace {

thread_local std::vector<OSHighlightCall> t_calls;

}  // namespace

void OSHighlightToken(int start, int length, int pattern) { t_calls.push_back({0, start, length, pattern}); }

void OSHighlightRange(int start, int length, int pattern) { t_calls.push_back({1, start, length, pattern}); }

const std::vector<OSHighlightCall>& OSHighlightCalls() { return t_calls; }

void OSHighlightClear() { t_calls.clear(); }
