// Stand-in until the records layer's field texts are built: the expansion
// of packed percentage texts.
#pragma once

class hstring;

// out becomes text with every 0x06 marker and the 16 bytes of the m4val
// after it replaced by that number written with five decimals in the
// thread's writing format. A marker without 16 bytes after it is kept as
// it stands.
void RUnpack(const unsigned char* text, int length, hstring& out);
