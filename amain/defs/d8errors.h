// Error texts shown to the user without a message number, and permanent
// memory.
//
// They are user messages without a number (Error1 with 0): shown, or
// collected while a client request is served.
#pragma once

class hstring;

// Shows the C text (at most 255 bytes) as an error; the caller goes on.
void ErrorC(const char* text);
// The same for a length-byte text or the first 255 bytes of an hstring.
void ErrorS(const unsigned char* text);
void ErrorS(const hstring& text);
// A zero-filled buffer of size bytes that is never freed.
void* M4PermArea(int size);
