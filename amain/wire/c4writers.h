// Wire writers: append typed values to a byte area in the wire encoding.
//
// Encoding (frozen: every peer reads it so): integers big-endian; every
// item has an even length, so every field starts at an even offset (a
// variable part of odd length is followed by one zero pad byte):
//   16-bit integer   BE16
//   boolean          BE16 of the byte: 00, then the byte
//   32-bit, record id BE32
//   64-bit, sequence BE32 of the high word, then BE32 of the low word
//   string           BE32 n, the n bytes (no terminator), pad
//   sized block      BE32 n, the n bytes, pad; n = -1: the length alone
//   handle           BE32 size, the bytes, pad; no handle: FF FF FF FF
//   record           sized block of the packed record (engine/d4pack.h,
//                    the image turned to stored order); no register, no
//                    image or nothing packed: 00 00 00 00
// A null area is traced ("ROSendBlock hp = NIL") and nothing is written.
#pragma once

#include <cstdint>

class hstring;
struct m4area;
struct FileDesc2;
struct handle_dummy_struct;

void ROSendInt(m4area* area, int16_t value);
void ROSendBool(m4area* area, unsigned char value);
void ROSendLong(m4area* area, int32_t value);
void ROSendRecid(m4area* area, const int32_t& recid);
void ROSendUInt64(m4area* area, uint64_t value);
void ROSendSeqnr(m4area* area, uint64_t seq);
void ROSendStrm(m4area* area, const hstring& text);
// A length-byte string; null writes the empty string.
void ROSendStrp(m4area* area, const unsigned char* text);
// A zero-terminated string; null writes the empty string.
void ROSendCStr(m4area* area, const char* text);
// n raw bytes and a pad byte when n is odd.
void ROSendBlock(m4area* area, const void* bytes, int32_t n);
void ROSendSzBlock(m4area* area, const void* bytes, int32_t n);
void ROSendHandle(m4area* area, handle_dummy_struct* handle);
// The image is turned to stored order for the packing and back, so it must
// be writable and not in use elsewhere meanwhile.
void ROSendPost(m4area* area, FileDesc2* reg, void* image);
