#include "client/m4packagefetch.h"

#include "client/m4fallbacklang.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "files/f4log.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace fs = std::filesystem;

namespace {

// The server answers at most 1 MiB a block.
constexpr int32_t kPackageBlockBytes = 256 * 1024;

void PackageLog(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

hstring PackageText(const std::string& text) {
  hstring h;
  h.copyc(text.c_str());
  return h;
}

// One request of the exchange; the reply's reader is handed to read. False
// when no usable reply came or read refused it.
template <typename Read>
bool PackageRequest(int16_t type, m4area* body, Read read) {
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(type, body, &reply);
  int code = 0;
  bool ok = EvaluateM4Status(status, &code) && reply;
  if (ok) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    ok = read(in);
  }
  if (reply) m4free(reply);
  return ok;
}

}  // namespace

bool DoGetAutoUpdatePackage(const std::string& localName, const std::string& serverName) {
  if (!ServerSocketAlive(ClientServerSocket())) return false;
  if (GetThreadSendLevel() != 0) {
    PackageLog("Package " + serverName + " not fetched: the program is inside a request");
    return false;
  }
  // The installed languages: the server adds their objects to a package.
  const hstring languages = PackageText(InstalledLanguageList());
  const hstring name = PackageText(serverName);
  int32_t total = -1;
  m4area* body = NewM4Area();
  ROSendStrm(body, name);
  ROSendStrm(body, languages);
  const bool sized = PackageRequest(mpGetQAFileBinSize, body, [&](mem_reader& in) {
    const int16_t status = in.get_int();
    total = in.get_long();
    return in.complete() && status == 0 && total >= 0;
  });
  FreeM4Area(body);
  if (!sized) {
    PackageLog("Package " + serverName + " not fetched: the server does not offer it");
    return false;
  }
  std::error_code ec;
  fs::remove(localName, ec);
  std::ofstream out(localName, std::ios::binary | std::ios::trunc);
  int32_t offset = 0;
  bool ok = bool(out);
  while (ok && offset < total) {
    const int32_t length = total - offset < kPackageBlockBytes ? total - offset : kPackageBlockBytes;
    body = NewM4Area();
    ROSendInt(body, 0);
    ROSendStrm(body, name);
    ROSendLong(body, offset);
    ROSendLong(body, length);
    ROSendStrm(body, languages);
    ok = PackageRequest(mpGetQAFileTransBlock, body, [&](mem_reader& in) {
      const int16_t status = in.get_int();
      if (in.failed || status != 0) return false;
      handle_dummy_struct* block = nullptr;
      int32_t size = 0;
      in.get_handle(&block, &size);
      // A block must move the transfer on and stay within what was asked.
      const bool fits = in.complete() && block && size > 0 && size <= length;
      if (fits) {
        out.write(reinterpret_cast<const char*>(block), size);
        offset += size;
      }
      if (block) m4free(block);
      return fits && bool(out);
    });
    FreeM4Area(body);
  }
  out.close();
  if (!ok || !out) {
    PackageLog("Package " + serverName + " not fetched: the transfer broke off at byte " + std::to_string(offset));
    fs::remove(localName, ec);
    return false;
  }
  return fs::exists(localName, ec);
}

bool DoGetServerFile(const std::string& name) {
  const std::string temporary = name + ".tmp";
  std::error_code ec;
  fs::remove(temporary, ec);
  fs::remove(name, ec);
  if (!DoGetAutoUpdatePackage(temporary, name)) return false;
  fs::rename(temporary, name, ec);
  return !ec;
}
