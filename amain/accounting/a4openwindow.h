// Opening a window for a script or a server message, and the user-action
// log.
#pragma once

#include <cstdint>
#include <string>

struct FileDesc2;
class hstring;
struct mem_reader;

// Opens the class on the record (register reg, image data; both may be
// null) with the mother window, view mode, subset text and window name
// argument (C strings, empty none). A record that is not stored opens as
// new (state 1) unless the class is a list ("LClass"); a record of "RcVc"
// outside "RcDClass" opens unchanged. The opened window becomes the
// current (script) window. Returns the window number, 0 when nothing
// opened.
int OpenWindow(const char* windowClass, FileDesc2* reg, void* data, int16_t mother, int16_t mode,
               const char* subset, const char* nameArg, bool showLinks);

// Asks the client where the user of that sign is logged in to open the
// class on the record (server message 30: class, register name, record,
// view mode, subset text, window name argument, record state or -1).
// False, nothing sent, when no session of that user is logged in or the
// message could not be queued.
bool OpenWindowOnClient(const char* windowClass, FileDesc2* reg, void* data, int16_t mode, const char* subset,
                        const char* nameArg, const char* userSign, int16_t recordState);
// The client's side of that message: opens the window as OpenWindow does
// (no mother window, links not shown) and gives it the record state sent
// unless that is -1. A message that does not read opens nothing (logged);
// an unknown register opens the class without a record.
int ClientOpenWindow(mem_reader& in);

// The default item-type texts the window opener gives the item classes of
// point of sale and restaurant windows: the script routine of the same
// name fills a 40-character string passed by reference (the text starts
// empty and stays empty without the routine); POSPIVCashITDefault asks only
// when the class is drawn in touch-screen look for the session;
// IVITDefault is always empty.
std::string RestAccITDefault();
std::string RestAccPriceLookupITDefault();
std::string POSPIVCashITDefault(const char* windowClass);
std::string IVITDefault(const char* windowClass);
