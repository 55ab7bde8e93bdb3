// Bounded reading of the code parts of loaded objects for the developer
// tools: routine entries in chain order and the window list after the
// code. Object bodies come from disk or from a server: every read is
// checked against the part's body size; a bad offset or a length past the
// end stops the walk with the offset where it stopped.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "vm/q4qob.h"

// One code part of a loaded object.
struct DevPart {
  const unsigned char* body = nullptr;
  int32_t size = 0;
  int32_t level = 0;
  std::string path;    // its source file
  std::string object;  // the object's file name
};
// The code parts of the loaded objects in list order (newest object
// first), each object's parts in file order.
std::vector<DevPart> DevLoadedParts();
// The same grouped by object, for reports that head each object.
struct DevObject {
  std::string name;
  std::vector<DevPart> parts;
};
std::vector<DevObject> DevLoadedObjects();
// The part whose body is body; null when no loaded part starts there.
const DevPart* DevFindPart(const std::vector<DevPart>& parts, const unsigned char* body);

// The end of a part's code area (where its tables start), bounded by its
// size.
int32_t DevCodeEnd(const DevPart& p);
int32_t DevCodeEnd(const unsigned char* body, int32_t size);

// One routine entry.
struct DevEntry {
  int32_t offset = 0;
  int32_t next = 0;
  uint8_t info[7] = {};
  std::string name;          // as stored (upper case)
  int32_t argsOffset = 0;    // two bytes per argument (type, VAR flag)
  int32_t codeStart = 0;     // first instruction (after the header)
  int32_t codeEnd = 0;       // the next entry, or the part's size for the last
  int argCount() const { return info[0]; }
  int kind() const { return info[1]; }
  int result() const { return info[2]; }
  bool updating() const { return info[3] != 0; }
  int callLevel() const { return info[6]; }
};

// The same without a copy of the name: its length, the name itself lying
// in the body at offset + 14.
struct DevEntryHead {
  int32_t offset = 0;
  int32_t next = 0;
  uint8_t info[7] = {};
  uint8_t nameLength = 0;
  int32_t argsOffset = 0;
  int32_t codeStart = 0;
  int32_t codeEnd = 0;
  int argCount() const { return info[0]; }
  int kind() const { return info[1]; }
};

// Walks a part's entries from the offset at byte 4 of its code, following
// the next offsets until 0. Next() is false at the end or at damage.
class DevEntryWalk {
 public:
  DevEntryWalk(const unsigned char* body, int32_t size);
  bool Next(DevEntry* e);
  // Inline: the link check reads every entry of every part this way.
  bool Next(DevEntryHead* e);
  bool damaged() const { return damaged_; }
  int32_t damageOffset() const { return damageOffset_; }

 private:
  bool Fail(int32_t at);
  template <class E>
  bool Step(E* e);
  const unsigned char* body_;
  int32_t size_;
  int32_t cursor_ = 0;
  bool damaged_ = false;
  int32_t damageOffset_ = 0;
};
// Reads one entry at offset; false when it does not lie inside the body.
bool DevReadEntry(const unsigned char* body, int32_t size, int32_t offset, DevEntry* e);

// Reads the entry at offset into a DevEntry (with its name) or a
// DevEntryHead (its name's length only).
template <class E>
inline bool DevReadEntryAt(const unsigned char* body, int32_t size, int32_t offset, E* e) {
  if (!body || size < 8 || offset < 8 || offset > size - 14) return false;
  const unsigned char* p = body + offset;
  const int nameLen = p[13];
  if (int64_t(offset) + 14 + nameLen > size) return false;
  e->offset = offset;
  e->next = int32_t(QobBE32(p));
  std::memcpy(e->info, p + 6, 7);
  if constexpr (std::is_same_v<E, DevEntry>) e->name.assign(reinterpret_cast<const char*>(p + 14), size_t(nameLen));
  else e->nameLength = uint8_t(nameLen);
  e->argsOffset = offset + 14 + nameLen;
  const int64_t headerEnd = int64_t(offset) + QobBE16(p + 4);
  const int64_t argsEnd = int64_t(e->argsOffset) + (e->info[1] == 50 ? 0 : 2 * int64_t(e->info[0]));
  if (argsEnd > size) return false;
  e->codeStart = int32_t(headerEnd >= argsEnd && headerEnd <= size ? headerEnd : argsEnd);
  e->codeEnd = size;
  return true;
}

template <class E>
inline bool DevEntryWalk::Step(E* e) {
  if (cursor_ == 0 || damaged_) return false;
  const int32_t at = cursor_;
  if (!DevReadEntryAt(body_, size_, at, e)) return Fail(at);
  if (e->next != 0) {
    // Entries follow one another: a next offset must lie further on.
    if (uint32_t(e->next) <= uint32_t(at) || uint32_t(e->next) >= uint32_t(size_)) return Fail(at);
    e->codeEnd = e->next;
  }
  if (e->codeStart > e->codeEnd) return Fail(at);
  cursor_ = e->next;
  return true;
}

// The checks of DevReadEntryAt and Step folded into as few tests as give
// the same answer: the name lies inside when the arguments after it do,
// and the code start passes the next entry only when the arguments or a
// header length inside the body do.
inline bool DevEntryWalk::Next(DevEntryHead* e) {
  const int32_t at = cursor_;
  if (at == 0) return false;  // the end, damage, or no body
  const int64_t size = size_;
  if (at < 8 || at > size - 14) return Fail(at);
  const unsigned char* p = body_ + at;
  const int nameLen = p[13];
  const int64_t argsOffset = int64_t(at) + 14 + nameLen;
  const int64_t argsEnd = argsOffset + (p[7] == 50 ? 0 : 2 * int64_t(p[6]));
  if (argsEnd > size) return Fail(at);
  const int64_t headerEnd = int64_t(at) + QobBE16(p + 4);
  const uint32_t next = QobBE32(p);
  int64_t codeEnd = size;
  if (next != 0) {
    if (next <= uint32_t(at) || next >= uint32_t(size) || argsEnd > next || (headerEnd > next && headerEnd <= size))
      return Fail(at);
    codeEnd = next;
  }
  e->offset = at;
  e->next = int32_t(next);
  std::memcpy(e->info, p + 6, 7);
  e->nameLength = uint8_t(nameLen);
  e->argsOffset = int32_t(argsOffset);
  e->codeStart = int32_t(headerEnd >= argsEnd && headerEnd <= size ? headerEnd : argsEnd);
  e->codeEnd = int32_t(codeEnd);
  cursor_ = int32_t(next);
  return true;
}

// "damaged code at offset N in <source>", also logged once per call.
std::string DevDamageText(int32_t offset, const std::string& source);

// The window list of a part: pairs of a 32-bit value and a length-
// prefixed window name after the code, ended by -1. False (with the
// offset) when it runs past the body.
struct DevWindow {
  int32_t value = 0;
  std::string name;  // as stored ("lang:NAME" in newer objects)
};
bool DevWindowList(const unsigned char* body, int32_t size, std::vector<DevWindow>* out, int32_t* damageAt);
// The window definition name of a list entry (after the last ':').
std::string DevWindowName(const std::string& stored);

// Case-insensitive ASCII comparison and upper-casing.
bool DevSameName(const std::string& a, const std::string& b);
bool DevSameName(const unsigned char* a, const unsigned char* b, size_t n);
std::string DevUpper(const std::string& s);
inline char DevUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
