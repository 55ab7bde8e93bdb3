// Index dumps and key texts for damage reports: the text form of key
// bytes, the node-by-node dump of one index, and the register/key log
// line. Everything goes to the program log at level 3.
#pragma once

#include <string>

struct BlockDesc;
struct FileDesc2;
struct KeyDesc;

// The text of key bytes: the header bytes in decimal joined by ",", a
// blank, then the segments joined by "|", each by its base type (texts as
// text, link and expanded texts and unknown types as hex, numbers,
// dates "YYYY-MM-DD", times "h:m:s.c", identifiers as grouped hex).
// A length of 0 or more bounds the bytes read: a key stored cut to the
// index's longest key shows its segments up to the cut.
void KeyToString(KeyDesc* kd, const uint8_t* key, std::string& out, int length = -1);
// Appends that text to text.
void AppendKeyToString(KeyDesc* kd, const uint8_t* key, std::string& text, int length = -1);
// Two upper-case hex digits per byte.
void MemToHex(const uint8_t* bytes, int count, std::string& out);
// Logs the tree of one index ("--no-index-dumps" logs only that dumps are
// disabled). Children outside the file are skipped, never followed.
void D4PrintIndex(FileDesc2* fd, const unsigned char* name, int company, KeyDesc* kd);
// "DB-LOG fide = <register> kdp->textstart = <key>".
void D4LogRecordAndKey(FileDesc2* fd, KeyDesc* kd);
// "DB-LOG bln = <block>" ("DB-LOG bln = NIL " without a block).
void D4LogBlock(const BlockDesc* block);
