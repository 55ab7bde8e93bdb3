// Collation: ordering text by language, and the weight strings that index
// keys are made of.
//
// A language's collation trie is the "<name>-Sort" entry of "tarno.fru"
// (trie layout in m4lang.h; a node's value is its weight 1..255, 0 for
// none). A path of several bytes ends at a node without a child whose
// weight covers all the bytes of the path. The trie used is that of the
// language mode of the execution context's language state, else of the
// calling thread's current language state (mode 0 when it has none).
//
// A weight is a trie weight 1..255, or, for text the trie does not weigh,
// 256 plus the upper-case code point of the character (through the upper
// map), so every such weight sorts after every trie weight. A language
// without a trie weighs all its text that way.
//
// Weight string (stored in database index keys; frozen):
//   byte 0     number of weight bytes that follow
//   then, in text order, each trie weight as one byte and each other
//   weight w as the UTF-8 form of w: two bytes below 0x800, three below
//   0x10000, four below 0x200000 (lead byte 0xC4 or higher). No weight
//   byte is ever 0, so a zero byte may end the string in a key.
//
// Collation is available to a thread when the sort table of its language
// tables is set and its language has a trie; the case-insensitive
// comparisons below fall back to upper-case comparison otherwise. The
// trie is shared read-only data; nothing here keeps state.
#pragma once

#include <cstdint>

class hstring;
struct glExecType;
struct m4baseenv;

// The largest weight-string capacity: the count must fit its length byte.
constexpr int kMaxWeightBytes = 255;
// What the database index keys use.
constexpr int kKeyWeightBytes = 80;

// Negative, 0 or positive: the difference of the first differing weights,
// else of the lengths left over (the string with text left sorts later).
// exec is the thread's execution context or null.
int sortstrcomp(m4baseenv* env, glExecType* exec, const char* a, int lenA, const char* b, int lenB);
int sortstrcomp(m4baseenv* env, glExecType* exec, const hstring& a, const hstring& b);
int sortstrpcomp(m4baseenv* env, glExecType* exec, const unsigned char* a, const unsigned char* b);

// The language order get_weight_string(env, nullptr, ...) follows on the
// calling thread now (null: none): two weighings of a text under the same
// order give the same weights.
const void* ThreadWeightOrder(m4baseenv* env);

// Writes the weight string of s into dst and returns dst. At most capacity
// weight bytes (capacity taken as at most 255), except that a multi-byte
// weight starting within the capacity is written whole while the count
// stays within 255; dst needs room for 1 + min(capacity + 3, 255) bytes.
// Empty text or a capacity of 0 or less gives the empty string.
unsigned char* get_weight_string(m4baseenv* env, glExecType* exec, const hstring& s, unsigned char* dst,
                                 int capacity);

// out receives readable text for len weight bytes: a weight of 256 or more
// gives its upper-case character, a trie weight the first byte value with
// that weight (the weight itself as a code point when none has it).
void weight_string_to_string(m4baseenv* env, glExecType* exec, const unsigned char* w, int len,
                             hstring& out);

// Case-insensitive three-way comparisons: by collation when available,
// else by the upper map, else by the byte table.
int16_t strpUcomp(const unsigned char* a, const unsigned char* b);
// At most 254 bytes of s are used.
int16_t strPCUcomp(const unsigned char* p, const char* s);
int strcUcomp(const char* a, const char* b);
// The first n bytes of each string decide (by collation); without
// collation the upper-cased lengths decide after n equal bytes.
int strpU2comp(int n, const unsigned char* a, const unsigned char* b);
int strpU3comp(int n, const unsigned char* a, const unsigned char* b);
