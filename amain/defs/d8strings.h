// User-interface strings of the current language, looked up by number.
#pragma once

class hstring;

// out (a length-byte string) = user-interface string number n of the
// current language, at most 255 bytes; empty when there is no such string.
void RSetStr(unsigned char* out, int n);
inline void USetStr(unsigned char* out, int n) { RSetStr(out, n); }
// The same into an hstring (through the 255-byte form).
void MSetStr(hstring& out, int n);

// Asks for a reload of the user interface (the idle tick carries it out),
// unless a full reload is asked for already.
void ReloadUserInterface();
// Asks for a full reload of the user interface (the request the idle tick
// carries out), unless a reload is running now.
void ReloadUserInterfaceFully();
