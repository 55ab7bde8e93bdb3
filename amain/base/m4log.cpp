#include "base/m4log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"

namespace {

std::atomic<const LogSink*> g_sink{nullptr};

// No sink yet: the text on standard error, one line.
void to_stderr(const hstring& text) {
  std::fwrite(text.data(), 1, size_t(text.length()), stderr);
  std::fputc('\n', stderr);
}

// The thread's last line (its first 255 bytes), for LogLastLineIs.
thread_local char t_last[256];
thread_local int t_lastLength = -1;

void to_sink(int messageNumber, const hstring& body, const char* logName) {
  const LogSink* sink = g_sink.load(std::memory_order_acquire);
  if (sink && sink->line) {
    sink->line(messageNumber, body, logName);
  } else {
    to_stderr(body);
  }
}

// The default log's last line when it was a diagnostic (LogTraceText), and
// how often that diagnostic came again at once since it was written: a
// diagnostic repeated by a loop that fails on every pass is written once,
// and the count of its repeats before the default log's next line.
struct Repeated {
  std::string text;
  int count = 0;
};
std::mutex g_repeatedMutex;
Repeated g_repeated;

void log_bytes(int messageNumber, const char* text, int length, kVerbosity level, const char* logName,
               bool diagnostic = false) {
  if (!LogLevelWritten(level)) return;
  t_lastLength = length < 255 ? length : 255;
  if (t_lastLength > 0) std::memcpy(t_last, text, size_t(t_lastLength));
  int repeats = 0;
  if (!logName || !*logName) {
    const std::string line = diagnostic ? std::string(text, size_t(length)) : std::string();
    const std::lock_guard<std::mutex> lock(g_repeatedMutex);
    if (diagnostic && !g_repeated.text.empty() && g_repeated.text == line) {
      g_repeated.count++;
      return;
    }
    repeats = g_repeated.count;
    g_repeated = Repeated{line, 0};
  }
  if (repeats > 0) {
    char note[80];
    snprintf(note, sizeof note, "(the line before came %d more time%s)", repeats, repeats == 1 ? "" : "s");
    hstring body;
    body.copyc(note);
    to_sink(0, body, nullptr);
  }
  hstring body;
  body.copy_data(text, length);
  to_sink(messageNumber, body, logName);
}

}  // namespace

bool LogLastLineIs(const char* text, int length) {
  return length == t_lastLength && (length == 0 || std::memcmp(text, t_last, size_t(length)) == 0);
}

bool LogLevelWritten(kVerbosity level) { return gbasep && level >= gbasep->verbosity; }

void SetLogSink(const LogSink* sink) { g_sink.store(sink, std::memory_order_release); }

void LogText(int messageNumber, const unsigned char* text, kVerbosity level, const char* logName) {
  log_bytes(messageNumber, text ? reinterpret_cast<const char*>(text + 1) : "", text ? text[0] : 0, level, logName);
}

void LogText(int messageNumber, const hstring& text, kVerbosity level, const char* logName) {
  log_bytes(messageNumber, text.data(), text.length(), level, logName);
}

void LogText(const hstring& text, kVerbosity level, const char* logName) { LogText(0, text, level, logName); }

void LogCText(const char* text, kVerbosity level, const char* logName) {
  size_t len = text ? strnlen(text, 254) : 0;
  log_bytes(0, text ? text : "", int(len), level, logName);
}

void LogTraceText(const char* text) {
  size_t len = text ? strnlen(text, 254) : 0;
  log_bytes(0, text ? text : "", int(len), kVerbSilent, nullptr, true);
}

void LogTextToFile(const hstring& text, const char* fileName) {
  if (!gbasep || !fileName || !*fileName) return;
  const LogSink* sink = g_sink.load(std::memory_order_acquire);
  if (sink && sink->toFile) {
    sink->toFile(text, fileName);
  } else {
    to_stderr(text);
  }
}

void LogTextToFile(const unsigned char* text, const char* fileName) {
  hstring body;
  if (text) body.copy_data(text + 1, text[0]);
  LogTextToFile(body, fileName);
}
