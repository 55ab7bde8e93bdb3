// The web engine module: the web views' engine (Qt WebEngine, Chromium
// inside) lives in a shared module of its own, tarno_web.so beside the
// executable, which the program loads at its first web view. The program
// itself then never maps the engine's libraries: every run that shows no
// web page (every server role, every tool) starts without them.
//
// The module's one entry point, tarno_web_module, hands this table. Views
// cross it as the QWidget* they are (passed as void*): the host places
// the widget in its own view and leaves the rest to the table. The table
// and the host's calls are plain C so that a module from another build is
// refused by its version rather than misread.
#pragma once

#include <cstddef>

// Raised whenever the table or the host's calls change.
constexpr int kTarnoWebModuleVersion = 1;

// What the module calls back in the host; host is the pointer given to
// create. Never called after destroy.
struct TarnoWebHost {
  // A load (of an address or of HTML text) ended: ok 0 when it failed.
  void (*loadFinished)(void* host, int ok);
};

// The answer of a search: the 1-based match now shown and the number of
// matches (0 and 0 when the text is not in the page). Called at most once
// per search, never after destroy (ctx stays the host's to free).
typedef void (*TarnoWebFound)(void* ctx, int active, int count);
// The page's text as UTF-8; as a search's answer, at most once and never
// after destroy.
typedef void (*TarnoWebText)(void* ctx, const char* utf8, size_t length);

struct TarnoWebModule {
  int version;  // kTarnoWebModuleVersion of the module's build
  // A new view (a QWidget, returned as void*) inside parent (a QWidget or
  // null). host and calls stay valid until destroy.
  void* (*create)(void* parent, void* host, const TarnoWebHost* calls);
  // Deletes the view; no call of the host follows.
  void (*destroy)(void* view);
  // Loads the address (percent-escaped UTF-8).
  void (*loadAddress)(void* view, const char* encoded);
  // Shows the HTML text (UTF-8, no base address); the engine takes up to
  // about 2 MB of it this way.
  void (*loadHtml)(void* view, const char* utf8, size_t length);
  // Searches forwards from the match shown, ignoring case, wrapping.
  void (*find)(void* view, const char* utf8, void* ctx, TarnoWebFound found);
  // The page's text without its markup.
  void (*plainText)(void* view, void* ctx, TarnoWebText text);
};

// The module's entry point: its table (never null).
extern "C" const TarnoWebModule* tarno_web_module(void);
using TarnoWebModuleEntry = const TarnoWebModule* (*)();
constexpr char kTarnoWebModuleEntry[] = "tarno_web_module";
constexpr char kTarnoWebModuleFile[] = "tarno_web.so";
