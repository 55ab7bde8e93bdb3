// Record identifier strings and the edition tests the records layer uses.
//
// A record identifier string names one record: its company, its register
// and the values of its main key. Length-byte form, byte by byte (frozen:
// record links, history and read flags store it):
//   0        L, the length of everything that follows
//   1        c, the length of the company part
//   2..      the company part: the company number in decimal (" " for a
//            negative number; 0, or the number its company map gives, for
//            a register shared by all companies)
//   2+c..    the register name and a zero byte
//   then     the main-key segments in key order: a text segment (field of
//            base M4Str) as a length byte and its display text (at most
//            255 bytes); any other segment as its value's bytes in stored
//            (big-endian) order
// The hstring form holds the same bytes without the leading length byte.
//
// Stand-in until record links are built: the builders and the edition
// test; the parsers and readable texts come with record links.
#pragma once

#include <cstdint>
#include <string>

#include "defs/d8dict.h"

class hstring;

// flag when the program type is 7, 8 or 13, else !flag.
bool IsOstrel2(bool flag);

// Builds the id of the record image (none: the id ends after the register
// name) into out (256 bytes). No register: true, out untouched. Longer
// than maxlen bytes: false in soft mode, else the program stops ("Build
// RecordIdStr koff>maxlen;"). A main-key segment without a field stops
// ("BuildRecordIdStr syntfield").
bool BuildRecordIdStr(const FileDesc2* desc, int company, const void* image, unsigned char* out, bool soft,
                      int maxlen);
// The same into an hstring without the length byte, at most 120 bytes.
bool BuildRecordIdStrH(const FileDesc2* desc, int company, const void* image, hstring& id);

// Reads an identification string as the journal and clones carry it: the
// company number (its leading decimal digits), and the register with an
// empty record holding the main key. Until record links are built no
// register is known, so the register is null and the result false (the
// company is still given).
bool UnpackRecordIdStr(const std::string& id, FileDesc2** reg, int32_t* company);
