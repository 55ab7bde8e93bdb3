// Handles: the system's plain growable byte buffers.
//
// A handle is a `handle_dummy_struct*` pointing at the first data byte of
// an allocator block (m4alloc.h). Its length is the block's signed 32-bit
// size word, m4blocksize(h); a null handle has length 0. Nothing else is
// stored: no terminating zero, no separate capacity (the capacity is the
// block's room, m4blockroom(h)).
//
// - An operation that may resize takes the address of the caller's handle
//   and may store a different pointer there; one that only reads takes the
//   handle itself.
// - A handle moves only when it is resized, so its data pointer may be kept
//   for as long as the handle is not resized (M4PermLock).
// - Whoever holds the pointer owns the handle and frees it with m4free; a
//   handle given to a send or a queue belongs to it from then on.
// - Growth always reads as zeros. Every copy into a handle is safe when the
//   source overlaps the destination, also when it lies inside the handle
//   that is being resized.
// - A negative (or huge) byte count is refused: nothing is copied, nothing
//   changes, and "BlockM4Move negative (or huge) len" is logged with a
//   backtrace.
#pragma once

#include <cstdint>

class hstring;

// Never defined: a handle points at the data bytes of an allocator block.
struct handle_dummy_struct;

// Sets the length of *h to n. A null handle stays null for n = 0 and
// otherwise gets a new zero-filled block of n bytes. An existing handle
// stays in place while n fits in its block (down to 0: the handle is kept,
// with length 0), else moves to a new block; bytes past the old length
// read as zeros. When no block can be had, *h becomes null (the old block
// is not freed) and the result is false. n outside the allocator's limits
// is fatal ("too large or too small malloc").
bool HM2SetSize(handle_dummy_struct** h, int n);

// *dst takes src's length and a copy of its bytes; a null src gives *dst
// length 0 (an existing *dst is kept, a null one stays null).
void CopyM4ToHandle(handle_dummy_struct* src, handle_dummy_struct** dst);
// A new handle holding a copy of h, owned by the caller; null when h is
// null or empty.
[[nodiscard]] handle_dummy_struct* DupM4Handle(handle_dummy_struct* h);
[[nodiscard]] handle_dummy_struct* CopyM4Handle(handle_dummy_struct* h);
// A new handle holding n bytes copied from p, owned by the caller; null for
// n = 0 (and for a refused negative n).
[[nodiscard]] handle_dummy_struct* M4HandleFromMem(const void* p, int n);
// Sets n bytes at p to the low 8 bits of byte; nothing when n <= 0.
void FillM4Mem(void* p, int byte, int n);
// The first position of the length-byte text in h; every start from 0 up
// to the one where the text ends with the handle is tried. 0 means "not
// found" (callers test for it), so a match at position 0 reads the same.
// A text as long as the handle or longer, or an empty text, gives 0.
int HandleM4Search(handle_dummy_struct* h, const unsigned char* text);
// Stores h into the pointer variable at out (any pointer type): a handle
// does not move unless it is resized, so its data pointer needs no lock.
void M4PermLock(handle_dummy_struct* h, void* out);
// Inserts n bytes from p at pos: the bytes from pos to the old end move up
// by n. pos is clamped to 0..length; p may lie inside the handle.
void InsertAreaInHandle(handle_dummy_struct** h, int pos, const void* p, int n);

// Appending. Each grows *h (a null handle is empty) by the bytes appended
// and writes them at the old end; a resize that fails leaves *h null.

// The n bytes at p.
void AddToHandleSz(handle_dummy_struct** h, const void* p, int n);
void AddAreaToHandle(handle_dummy_struct** h, const void* p, int n);
// All bytes of source appended to *destination; source stays the
// caller's, a null source appends nothing.
void AddHandleToHandle(handle_dummy_struct** destination, handle_dummy_struct* source);
// The same with the appended handle first.
inline void M4HandAndHand(handle_dummy_struct* src, handle_dummy_struct** dst) { AddHandleToHandle(dst, src); }
// The bytes of a C string without its terminating zero; null appends
// nothing.
void AddToHandle(handle_dummy_struct** h, const char* text);
// The string's bytes up to its first zero byte.
void AddToHandle(handle_dummy_struct** h, const hstring& text);
// The bytes of a C string and its terminating zero (null: one zero byte).
void AddToHandle0(handle_dummy_struct** h, const char* text);
// The bytes of a C string (null: none), then a carriage return (13).
void AddLineToHandle(handle_dummy_struct** h, const char* text);
// One carriage return (13).
void AddCRToHandle(handle_dummy_struct** h);
// One zero byte.
void AddNulToHandle(handle_dummy_struct** h);
// 4 bytes, least significant first.
void AddLongIntToHandle(handle_dummy_struct** h, int32_t value);
// 4 bytes, most significant first (big-endian: the order of the wire and
// the database).
void AddTurnedLongIntToHandle(handle_dummy_struct** h, int32_t value);
// A length-byte string as it is: the length byte L, then L bytes; null
// counts as the empty string (one zero byte).
void AddPstrToHandle(handle_dummy_struct** h, const unsigned char* text);
// The string as a length-byte string of at most 255 bytes, cut on a
// character boundary (hstring::topstr): the length byte, then the bytes.
void AddStrAsPstrToHandle(handle_dummy_struct** h, const hstring& text);
