// Internal helpers shared by the record operations (d4record.cpp,
// d4recsearch.cpp); not for other layers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/d4format.h"

struct DataBaseVersionType;
struct FileDesc2;
struct KeyDesc;

namespace d4rec {

// Stops the program when the register does not allow local operations
// ("Illegal local DB op: " and the operation).
void LocalGuard(FileDesc2* fd, const char* op);

// Restores the thread's character tables on every way out.
class LangRestore {
 public:
  LangRestore();
  ~LangRestore();
  LangRestore(const LangRestore&) = delete;
  LangRestore& operator=(const LangRestore&) = delete;

 private:
  int saved_;
};

// Turns a host-order image to stored order for the scope (null: nothing).
class StoredOrder {
 public:
  StoredOrder(FileDesc2* fd, void* image);
  ~StoredOrder();
  StoredOrder(const StoredOrder&) = delete;
  StoredOrder& operator=(const StoredOrder&) = delete;

 private:
  FileDesc2* fd_;
  void* image_;
};

// A cleared image of the register; its buffer comes from the ones the
// thread kept (a write reads the stored record into one), so that a write
// does not allocate it.
struct Image {
  FileDesc2* fd;
  std::vector<uint8_t> bytes;
  explicit Image(FileDesc2* reg);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  void* data() { return bytes.data(); }
};

// A length-byte text as a string.
std::string PText(const unsigned char* p);

}  // namespace d4rec
