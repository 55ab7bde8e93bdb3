// Finding open windows by class name, compile type, subset, company and
// mother window.
#pragma once

class hstring;

// The first open window (1 to 100) of the class (any case) in compile
// type ct whose subset equals the length-byte subset byte for byte (when
// given), of the company (-1 any); a "SetSClass" window only when its
// mother is mwn. 0 when none.
int WNameFindSubset(int mwn, const hstring& windowClass, const char* subset, short company, unsigned char unused,
                    int ct);
int WNameFindSubset(int mwn, const char* windowClass, const char* subset, short company, unsigned char unused,
                    int ct);
int WNameFind(const char* windowClass, int ct);
// Whether the class is a menu window (the navigation windows beside the
// master window).
bool MenuWindow(const char* windowClass);
