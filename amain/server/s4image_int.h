// A record image that a request handler fills: shared by the record and
// report handlers of the server.
#pragma once

#include <cstring>

#include "base/m4alloc.h"
#include "records/m4image.h"

// An image of the register, all bytes zero (not the register's defaults:
// the request or a read fills it), at least 8 bytes; none for a null
// register. Freed with everything it owns when the object ends.
class ZeroedImage {
 public:
  explicit ZeroedImage(FileDesc2* reg) : reg_(reg) {
    if (reg) {
      const int length = reg->recLength > 0 ? reg->recLength : 8;
      h_ = static_cast<M4Handle>(m4malloc(length));
      std::memset(h_, 0, size_t(length));
    }
  }
  ~ZeroedImage() {
    if (reg_) DisposePost(reg_, &h_);
  }
  ZeroedImage(const ZeroedImage&) = delete;
  ZeroedImage& operator=(const ZeroedImage&) = delete;
  void* get() { return h_; }

 private:
  FileDesc2* reg_;
  M4Handle h_ = nullptr;
};
