// Fuzz target of attachment files and the file-transfer requests. The
// first byte picks what the rest is:
//   0  an attachment file (its 16-byte header and data) read by every
//      reader and copied out, with a limit, offset and length taken from
//      the input;
//   1  the body of a file-transfer request as the server reads it (the
//      next byte picks the request: 47, 2030, 50, 89, 83, 137, 138, 171 to
//      174), answered in a scratch folder without a session;
//   2  Base64 text decoded into an area.
// Nothing may crash, leak, read outside the input, or touch a file outside
// the scratch folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8build.h"
#include "defs/d8dict.h"
#include "defs/d8keys.h"
#include "fuzz_init.h"
#include "impex/i4attach.h"
#include "impex/i4texttools.h"
#include "records/m4record.h"
#include "server/s4transfer.h"
#include "server/s4transfer_vi.h"
#include "values/m4textsearch.h"
#include "wire/c4memreader.h"

namespace {

FileDesc2* g_attach = nullptr;
std::string g_name;
std::string g_folder;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

void Declare() {
  StRc(ggp, nullptr, "Attach2Vc", 0, "attach2vc", "", 1);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "FileName", M4Str, 60, "", 0);
  Rec2Field(ggp, "FileSize", M4Long, 0, "", 0);
  Rec2Field(ggp, "PackTyp", M4Int, 0, "", 0);
  Rec2Field(ggp, "Uploading", M4Int, 0, "", 0);
  Rec2Field(ggp, "UUID", M4UUID, 0, "", 0);
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  EndRc(ggp);
  g_attach = NameToVc(ggp, "Attach2Vc");
}

int32_t LittleEndianWord(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

void AttachmentFile(const uint8_t* data, size_t size) {
  // Limit, offset and length of the part read, then the file.
  if (size < 12) return;
  const int32_t limit = LittleEndianWord(data), offset = LittleEndianWord(data + 4), length = LittleEndianWord(data + 8) & 0xFFFFF;
  {
    std::ofstream("Attach/" + g_name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 12), std::streamsize(size - 12));
  }
  record r(g_attach);
  m4_uuid_t id{};
  id.bytes[0] = 0x5A;
  r.set_uuid("UUID", &id);
  if (handle_dummy_struct* h = LocalAttachToHandle(r, limit)) m4free(h);
  (void)LocalAttachFileSize(r);
  m4area* area = NewM4Area();
  LocalAttachPartToArea(r, offset, length, area);
  AddAttachFileToArea(r, area, true, true);
  FreeM4Area(area);
  (void)LocalAttachToFile(r, "out.bin");
  (void)LocalGetTransFile("got.bin", g_name);
  unlink("out.bin");
  unlink("got.bin");
}

void TransferRequest(const uint8_t* data, size_t size) {
  static const int16_t kTypes[] = {47, 2030, 50, 89, 83, 137, 138, 171, 172, 173, 174};
  if (size < 1) return;
  const int16_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  mem_reader in;
  in.set(data + 1, int(size - 1), 0);
  m4area* out = NewM4Area();
  if (IsTransferRequest(type)) (void)DoTransferRequest(type, in, out);
  else if (IsServerTransferRequest(type)) (void)DoServerTransferRequest(type, -1, in, out);
  FreeM4Area(out);
}

void Base64(const uint8_t* data, size_t size) {
  m4area* text = NewM4Area();
  AddToM4Area(text, data, int(size));
  m4area* bytes = NewM4Area();
  AreaBase64Decode(text, bytes);
  FreeM4Area(text);
  FreeM4Area(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  Declare();
  // Every file the target makes stays in a scratch folder of its own.
  char folder[] = "/tmp/tarno-attach-fuzz-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
  g_folder = folder;
  std::atexit(RemoveFolder);
  mkdir("Attach", 0755);
  m4_uuid_t id{};
  id.bytes[0] = 0x5A;
  hstring name;
  UUIDToStr(&id, name, true);
  g_name.assign(name.data(), size_t(name.length()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  switch (data[0] % 3) {
    case 0: AttachmentFile(data + 1, size - 1); break;
    case 1: TransferRequest(data + 1, size - 1); break;
    default: Base64(data + 1, size - 1); break;
  }
  return 0;
}
