// Language codes from BCP 47 tags (the desktop's preferred languages).
#pragma once

class hstring;

// The program's language code of the tag: with "-" read as "_", the whole
// tag (at most 255 bytes) looked up among the tags of string set 551, else
// its first two characters; empty when neither is there.
void BCP47ToLangCode(const hstring& tag, hstring& code);
