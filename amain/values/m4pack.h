// The packer: the system's own keyed compressor, and packed handles.
//
// Everything stored or sent in packed form goes through here: database
// records, client/server message frames, file-transfer frames, archive
// members, compressed remote-call bodies, chat-history records and packed
// pictures. Streams written here are read back by other programs and
// versions: the format and the constants below are FROZEN.
//
// Packed handle (all integers big-endian):
//   bytes 0 .. len-1    the prefix, copied unchanged; len is not stored,
//                       packer and unpacker agree on it (0, or 20 for
//                       message and file-transfer frames, whose frame and
//                       request headers stay readable)
//   bytes len .. len+3  signed 32-bit: n, the size of the whole unpacked
//                       handle, prefix included; or -1 (FF FF FF FF) when
//                       the rest is stored as it is
//   bytes len+4 ..      the code stream; after -1, the n - len bytes of
//                       the handle after its prefix, unchanged
// A handle of at most len bytes is "packed" as a plain copy of itself,
// without the size field; a packed handle of at most len + 4 bytes is
// "unpacked" as a plain copy.
//
// Code stream: LZW codes written most significant bit first, one after
// another across byte boundaries; the last byte is filled up with zero
// bits. The stream is a sequence of blocks; each block starts with an
// empty dictionary:
//   - codes 0..255 stand for the byte of that value; codes 256..4094 are
//     assigned in order, each an earlier code's string plus one byte; 4095
//     is never assigned by the packer;
//   - the k-th code of a block (from 1) has 9 bits for k <= 256, 10 bits
//     for k <= 768, 11 bits for k <= 1792, else 12 bits: the width of the
//     code being assigned when it is written;
//   - a block holds at most 3841 codes: the 3839 written while 256..4094
//     are assigned, then two 12-bit codes (the current string and the next
//     byte) that end a full block.
// Scrambling: a 32-bit state starts at the key, once per stream (not per
// block). The value written for a code is (code XOR state) cut to the
// code's width; after each code state = (state + value) * kPackStateMul +
// kPackStateAdd, modulo 2^32. The padding bits are plain zeros.
#pragma once

#include <cstdint>
#include <vector>

struct handle_dummy_struct;

// The program mode of the current company (defined with the company
// table); 3 is a client of a remote server.
enum kProgramMode : int;

// ---- Frozen constants: every stored database, archive and peer depends
// on them. Never change one. ----

// The two constants that advance the scrambling state (the 32-bit linear
// congruential step of Numerical Recipes).
constexpr uint32_t kPackStateMul = 1664525u;     // 0x0019660D
constexpr uint32_t kPackStateAdd = 1013904223u;  // 0x3C6EF35F
// The default pack key of the global record (records, archives, remote
// call bodies, pictures), the key of file-transfer frames and the key of
// chat-history records. The scrambling ties data to this system; it is not
// encryption and the keys are no secrets.
constexpr uint32_t kDefaultPackKey = 0x6A09E667u;
constexpr uint32_t kFileTransferPackKey = 0xBB67AE85u;
constexpr uint32_t kChatHistoryPackKey = 0xA54FF53Au;

// Limits of the stated size and of received messages.
constexpr int32_t kPackMaxStatedSize = 500000000;
constexpr int32_t kPackMaxReceivedPacked = 1000000;
constexpr int32_t kPackMaxReceivedUnpacked = 2000000;

// Packs count bytes of in into out as a code stream of at most room bytes
// with the key. Returns the stream's length; -1 when count <= 0 or when
// the stream does not fit in room. The bytes of out after the stream, up to
// room, may be written over. Allocates nothing.
[[nodiscard]] int M4Pack(const unsigned char* in, int count, unsigned char* out, int room, uint32_t key);

// A new packed handle of h with a prefix of len bytes, owned by the
// caller; h is left unchanged and stays the caller's. Null for a null h.
// Without force and prefix the packed form is used only when its stream
// is shorter than the data, else the rest is stored as it is (size -1).
[[nodiscard]] handle_dummy_struct* M4PackHandleKey(handle_dummy_struct* h, int len, uint32_t key,
                                                   unsigned char force);
// The packed form of h (prefix len, key) when its stream is shorter than
// the data, else the stored form (size -1): both read back the same. A
// data start of kPackProbeBytes whose stream is no shorter stands for the
// whole (random or already compressed bytes), so packing them costs only
// that probe. For file-transfer frames, most of them 9,900-byte chunks.
constexpr int kPackProbeBytes = 1024;
[[nodiscard]] handle_dummy_struct* M4PackHandleKeyIfSmaller(handle_dummy_struct* h, int len, uint32_t key);
// The same decision for a handle built with room for the size field: h
// holds the prefix of len bytes, 4 bytes left free, then the data. The
// stored form is h itself with the size field written (the data never
// copied); the packed form is a new handle and h is freed. Returns the
// handle to use, which the caller owns.
[[nodiscard]] handle_dummy_struct* M4PackGappedIfSmaller(handle_dummy_struct* h, int len, uint32_t key);
// The same with the default pack key.
[[nodiscard]] handle_dummy_struct* M4PackHandle(handle_dummy_struct* h, int len, unsigned char force);
// A new packed handle of h, owned by the caller, in the form that keeps
// the bytes after the prefix as they are (size -1), as the packer stores
// data whose packing does not pay. Null for a null h or when memory fails.
[[nodiscard]] handle_dummy_struct* M4StoredAsIsHandle(handle_dummy_struct* h, int len);

// A new unpacked handle of the packed handle h, owned by the caller; the
// caller frees both handles. Null for a null h, and (logged as "corrupt
// packed data, nsz: " and the size) when the stated size is below -1,
// below len, above kPackMaxStatedSize or more than the stream can hold.
// A stream that is damaged or was packed with another key, or whose
// decoded length differs from the stated size:
//   - with an error byte: *error is set to 1 (never cleared) and the
//     handle is returned with what was decoded and zeros after it;
//   - without one: the result is null.
// Decoding never writes past the stated size.
[[nodiscard]] handle_dummy_struct* M4UnpackHandleKey(handle_dummy_struct* h, int len, uint32_t key,
                                                     unsigned char* error);
// As M4UnpackHandleKey, for what arrives over the network: a packed handle
// of more than kPackMaxReceivedPacked bytes, or stating more than
// kPackMaxReceivedUnpacked bytes, is logged and gives null, except in
// program mode 3 (a client of a remote server).
[[nodiscard]] handle_dummy_struct* M4UnpackHandleKeyMaxSz(handle_dummy_struct* h, int len, uint32_t key,
                                                          kProgramMode mode, unsigned char* error);
// The unpacked bytes of the n packed bytes at p (a packed handle without
// prefix) into out, which is resized to their length and may be reused
// from call to call, so a reader of many records allocates once. False
// when the stream is damaged or was packed with another key (out then
// holds what was decoded); a stated size out of range is logged as
// M4UnpackHandleKey logs it.
[[nodiscard]] bool M4UnpackBytesKey(const unsigned char* p, int n, uint32_t key, std::vector<unsigned char>* out);
// As M4UnpackBytesKey, decoding only the start: out takes the whole
// stated length, of which the first *valid bytes (at least want, or all)
// are decoded; the rest is not. A reader that needs the first fields of a
// record decodes no further.
[[nodiscard]] bool M4UnpackBytesKeyPrefix(const unsigned char* p, int n, uint32_t key, int want,
                                          std::vector<unsigned char>* out, int* valid);
// M4UnpackHandleKey with the default pack key and no error byte: null
// when the stream is damaged.
[[nodiscard]] handle_dummy_struct* M4UnpackHandle(handle_dummy_struct* h, int len);
