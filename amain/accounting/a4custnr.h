// Customer codes handed out by the program: the next free code after the
// last one kept in the settings ("LastCustCode" of "SRBlock").
#pragma once

class hstring;
struct FileDesc2;

// The next free customer code into *code: the code after "LastCustCode"
// when no customer holds it; else the code after the customer read last
// at or before an empty code in main-key order. The code handed out is
// kept as the new "LastCustCode". True unless the customer register is
// missing; an empty *code when no code could be formed.
bool GetNextCustNr(hstring& code);

// A record read through the line command protocol, before it is stored:
// a customer ("CUVc") with an empty "Code" gets the next customer code.
// Other registers and customers with a code are left alone.
void OpenTcpSpecRecord(FileDesc2* reg, void* image);
