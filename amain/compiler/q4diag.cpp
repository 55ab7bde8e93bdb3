#include "compiler/q4diag.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/oshighlight.h"
#include "base/hstring.h"
#include "compiler/q4comp.h"
#include "files/f4log.h"
#include "vm/m4runerr.h"

namespace {

// Copies at most 255 bytes of text into a length-byte buffer.
void to_pstr(const char* text, size_t n, unsigned char* out) {
  if (n > 255) n = 255;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text, n);
}

void log_line(const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  LogText(h, kVerbSilent, nullptr);
}

}  // namespace

namespace {

// Sends one numbered report (an error or a warning) to the one place it
// goes: the editor's colouring, the evaluation's error buffer (when first)
// or the compile-error listing.
void report(const std::string& text, int number, bool first, int line, int pattern, glCompType* comp) {
  // The current source line, up to its end (cut at 255 bytes).
  unsigned char srcLine[256];
  srcLine[0] = 0;
  const unsigned char* from = comp->lineStart;
  if (from && from >= comp->srcStart && from <= comp->srcEnd) {
    const unsigned char* to = from;
    while (to < comp->srcEnd && to - from < 255 && *to != '\r' && *to != '\n' && *to != 0) to++;
    to_pstr(reinterpret_cast<const char*>(from), size_t(to - from), srcLine);
  }
  unsigned char ptext[256];
  to_pstr(text.data(), text.size(), ptext);
  if (comp->colouring) {
    int start = from && comp->srcStart ? int(from - comp->srcStart) : 0;
    OSHighlightRange(start, srcLine[0], pattern);
  } else if (!comp->evalMode) {
    CompilerErrMessage(short(number), line, comp->prevErrLine, srcLine, ptext);
  } else if (comp->evalError && first) {
    std::memcpy(comp->evalError, ptext, size_t(ptext[0]) + 1);
  }
  comp->prevErrLine = line;
}

}  // namespace

void Co_err_row(const char* message, int line, glCompType* comp) {
  comp->errCount++;
  report("Error " + std::to_string(comp->errCount) + ":" + message, comp->errCount,
         comp->errCount == 1, line, 159, comp);
}

void Co_warn_row(const char* message, int line, glCompType* comp) {
  comp->warnCount++;
  report("Warning " + std::to_string(comp->warnCount) + ":" + message, comp->warnCount,
         comp->errCount == 0 && comp->warnCount == 1, line, 203, comp);
}

void Co_err(const char* message, glCompType* comp) { Co_err_row(message, comp->line + 1, comp); }

void Co_err(const char* message, const void* value, M4Type type, glCompType* comp) {
  unsigned char valueText[256] = {0};
  RunErrorValueText(value, type, valueText);
  std::string text = message;
  text.append(reinterpret_cast<const char*>(valueText + 1), valueText[0]);
  Co_err(text.c_str(), comp);
}

void Co_fatal(const char* message, glCompType* comp) {
  if (comp->halted) return;
  std::string text = std::string("Fatal: ") + message + " FILE: " + comp->sourceFile;
  Co_err(text.c_str(), comp);
  comp->halted = true;
}

void CompilerCMessage(const char* message) { CompilerMessageC(message, false); }

namespace {

// Written once at start-up before other threads run, read after.
CompileErrorListing g_listing;
// Set while the calling thread's listing is open: from the first message
// of a unit to EndCompErrs.
thread_local bool t_listing_open = false;
// Set once the log holds the calling thread's header for the unit.
thread_local bool t_header_logged = false;

std::string from_pstr(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return b ? std::string(reinterpret_cast<const char*>(b + 1), b[0]) : std::string();
}

}  // namespace

void SetCompileErrorListing(const CompileErrorListing& listing) { g_listing = listing; }

void CompilerErrMessage(short errorNumber, int line, int previousLine, const void* sourceLine, const void* text) {
  glCompType* comp = GetThreadComp();
  if (errorNumber == 1 && !t_header_logged) {
    t_header_logged = true;
    const std::string file = comp ? comp->sourceFile : std::string();
    log_line("Compiling failed 1");
    log_line("File: " + file);
    // The report start may replace the source name the compiler reports
    // with; the unit goes on with its own.
    t_listing_open = g_listing.start(file);
    if (comp) comp->sourceFile = file;
  }
  if (sourceLine && line != previousLine) {
    const std::string source = from_pstr(sourceLine);
    log_line("");
    log_line("Error in line: " + std::to_string(line));
    log_line(source);
    if (t_listing_open) g_listing.errorLine(line, source);
  }
  const std::string message = from_pstr(text);
  log_line(message);
  if (t_listing_open) g_listing.text(message);
}

void EndCompErrs() {
  t_header_logged = false;
  if (!t_listing_open) return;
  t_listing_open = false;
  g_listing.end();
}
