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
constexpr int kTarnoWebModuleVersion = 3;

// What the module calls back in the host; host is the pointer given to
// create. Never called after destroy.
struct TarnoWebHost {
  // A load (of an address or of HTML text) ended: ok 0 when it failed.
  void (*loadFinished)(void* host, int ok);
  // A navigation of the view's page (url percent-escaped UTF-8; link 1
  // for a clicked link, main 1 for the main frame): 1 lets it go on, 0
  // stops it.
  int (*navigation)(void* host, const char* url, int link, int main);
  // A page asked for a new window (a link with a target, a script's
  // window.open) at the address; the engine opens none.
  void (*newWindow)(void* host, const char* url);
  // A page's console message (level 0 info, 1 warning, 2 error).
  void (*console)(void* host, int level, const char* utf8);
  // Korvelheim.callQsl(routine, argument) of a page while the bridge is
  // set (both UTF-8), with the address of the page shown then.
  void (*bridgeCall)(void* host, const char* page, const char* routine, const char* argument, size_t length);
};

// The end of printToPdf: ok 0 when no file was written.
typedef void (*TarnoWebPrinted)(void* ctx, int ok);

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
  // Runs the script in the page; its result is dropped.
  void (*runScript)(void* view, const char* utf8);
  // Sets (1) or withdraws (0) the bridge object "Korvelheim" of the pages
  // the view loads from now on; withdrawing also stops the page shown.
  void (*setBridge)(void* view, int on);
  // Lays the page out at the width (points) and writes it as PDF; done
  // at most once, never after destroy.
  void (*printToPdf)(void* view, const char* path, double width, double height, void* ctx, TarnoWebPrinted done);
  // Runs the script in the page; its result as text (empty for none) goes
  // to text, at most once and never after destroy.
  void (*evaluate)(void* view, const char* utf8, void* ctx, TarnoWebText text);
  // Shows the page enlarged or shrunk by the factor (1 its own size; the
  // engine keeps it within 0.25 and 5).
  void (*setZoom)(void* view, double factor);
};

// The module's entry point: its table (never null).
extern "C" const TarnoWebModule* tarno_web_module(void);
using TarnoWebModuleEntry = const TarnoWebModule* (*)();
constexpr char kTarnoWebModuleEntry[] = "tarno_web_module";
constexpr char kTarnoWebModuleFile[] = "tarno_web.so";
