// Error texts shown to the user without a message number, and permanent
// memory.
//
// Stand-in until the record windows are built: the texts go to the
// platform's error report (ErrorStr).
#pragma once

class hstring;

// Shows the C text (at most 255 bytes) as an error; the caller goes on.
void ErrorC(const char* text);
// The same for a length-byte text or the first 255 bytes of an hstring.
void ErrorS(const unsigned char* text);
void ErrorS(const hstring& text);
// A zero-filled buffer of size bytes that is never freed.
void* M4PermArea(int size);
