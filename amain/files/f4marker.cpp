#include "files/f4marker.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4lang.h"
#include "base/m4filelock.h"
#include "files/f4file.h"
#include "files/f4filesenv.h"
#include "files/f4folder.h"
#include "files/f4path.h"
#include "values/m4numtext.h"
#include "platform/osfiles.h"

namespace {

void add_folder_names(handle_dummy_struct** list, const hstring& folder) {
  void* listing = M4OpenDir(folder);
  if (!listing) return;
  hstring name;
  while (M4GetNextFromDir(listing, name, false)) {
    unsigned char slot[kMarkerSlot] = {};
    int n = name.length() < kMarkerSlot - 1 ? name.length() : kMarkerSlot - 1;
    slot[0] = uint8_t(n);
    if (n) std::memcpy(slot + 1, name.data(), size_t(n));
    AddToHandleSz(list, slot, kMarkerSlot);
  }
  M4CloseDir(listing);
}

bool all_ascii(const unsigned char* text, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (text[i] >= 0x80) return false;
  return true;
}

// Reads the whole file into text; false when it cannot be opened.
bool read_marker(const hstring& path, hstring& text) {
  int file;
  if (F4Open(path, &file, F4FILE_READ) != 0) return false;
  int64_t size = F4GetEof(file);
  if (size < 0 || size > (1 << 24)) size = 0;
  (void)F4Read(file, int(size), text);
  F4Close(file);
  return true;
}

}  // namespace

void SetupFilesInNamedFolder(handle_dummy_struct** list, const char* folder) {
  hstring path;
  path.copyc(folder);
  add_folder_names(list, path);
  hstring resources;
  OSGetResourceFolder(resources);
  add_folder_names(list, resources);
}

void SetupFilesInFolder(handle_dummy_struct** list) { SetupFilesInNamedFolder(list, "."); }

bool TestEnablerFile(handle_dummy_struct* list, const char* name) {
  if (!list || !name) return false;
  int count = m4blocksize(list) / kMarkerSlot;
  const unsigned char* slots = reinterpret_cast<const unsigned char*>(list);
  size_t length = std::strlen(name);
  bool asciiName = all_ascii(reinterpret_cast<const unsigned char*>(name), length);
  for (int i = 0; i < count; i++) {
    const unsigned char* slot = slots + i * kMarkerSlot;
    // Marker names are ASCII: two ASCII names of different lengths never
    // match, so most of the folder is passed over without the case-folded
    // comparison (a character beyond ASCII may fold to one of another length).
    if (asciiName && slot[0] != length && all_ascii(slot + 1, slot[0])) continue;
    if (strPCUeq(slot, name)) return true;
  }
  return false;
}

bool TestEnablerFile(const hstring& name) {
  char c[256];
  name.tocstr(c, 255);
  return TestEnablerFile(c);
}

bool TestEnablerFile(const char* name) {
  if (!gfilesp->markerList) SetupFilesInFolder(&gfilesp->markerList);
  return TestEnablerFile(gfilesp->markerList, name);
}

bool TestEnablerStringFile(handle_dummy_struct* list, const char* name, hstring& text) {
  text = hstring();
  if (!TestEnablerFile(list, name)) return false;
  hstring local;
  local.copyc(name);
  if (!read_marker(local, text)) {
    hstring resource;
    OSGetResourceFolder(resource);
    AddPathComponent(resource, name);
    if (!read_marker(resource, text)) text = hstring();
  }
  return true;
}

bool TestEnablerStringFile(const char* name, hstring& text) {
  handle_dummy_struct* list = nullptr;
  SetupFilesInFolder(&list);
  bool found = TestEnablerStringFile(list, name, text);
  m4free(list);
  return found;
}

bool TestEnablerLongIntFile(handle_dummy_struct* list, const char* name, int* number, int defaultValue) {
  hstring text;
  if (!TestEnablerStringFile(list, name, text)) {
    *number = defaultValue;
    return false;
  }
  unsigned char p[256];
  int n = text.length() < 255 ? text.length() : 255;
  p[0] = uint8_t(n);
  if (n) std::memcpy(p + 1, text.data(), size_t(n));
  *number = StrToLongInt(p);
  return true;
}

bool PidInFileExists(const char* markerName) {
  handle_dummy_struct* names = nullptr;
  SetupFilesInFolder(&names);
  int pid = -1;
  bool found = TestEnablerLongIntFile(names, markerName, &pid, -1);
  m4free(names);
  return found && pid >= 0 && PidIsRunning(pid);
}
