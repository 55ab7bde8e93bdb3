#include "impex/i4attach.h"

#include "base/m4area.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "engine/d4types.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fatal.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "sync/y4syncglue.h"

namespace {

constexpr int kChunk = 32768;

void PutLE(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetLE(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Has(const record& r, const char* name) { return r.field_offset(name) >= 0; }

// Writes the header and the data to "Attach/" + the record's name; false
// (logged) when the file could not be created or written.
bool WriteFile(const record& attachment, const void* data, int32_t length, bool truncate) {
  F4CreateCDir("Attach");
  hstring name;
  GetAttachName(attachment, name);
  hstring path;
  path.copyc("Attach/");
  path.cat(name);
  int file = F4InvalidFile();
  if (F4Create(path, &file, truncate ? F4FILE_TRUNCATE : 0, 0, 0) != 0 || !F4IsValid(file)) {
    M4TraceText("Attachment file could not be created:", path);
    return false;
  }
  unsigned char header[16];
  PutLE(header, 0);
  PutLE(header + 4, 0);
  PutLE(header + 8, uint32_t(length));
  PutLE(header + 12, uint32_t(-1));
  bool ok = F4Write(file, header, 16) == 0;
  for (int32_t at = 0; ok && at < length; at += kChunk) {
    const int n = length - at < kChunk ? int(length - at) : kChunk;
    ok = F4Write(file, static_cast<const char*>(data) + at, n) == 0;
  }
  F4Close(file);
  if (!ok) M4TraceText("Attachment file could not be written:", path);
  return ok;
}

void SetFileFields(record& attachment, int32_t length, const hstring& fileName) {
  if (Has(attachment, "FileName")) attachment.set_string("FileName", fileName);
  if (Has(attachment, "PackTyp")) attachment.set_integer("PackTyp", 0);
  if (Has(attachment, "Uploading")) attachment.set_integer("Uploading", 0);
  if (Has(attachment, "FileSize")) attachment.set_long("FileSize", length / 1024);
}

}  // namespace

void GetAttachName(const record& attachment, hstring& name) {
  m4_uuid_t id{};
  if (Has(attachment, "UUID")) attachment.get_uuid("UUID", &id);
  UUIDToStr(&id, name, true);
}

bool FindAttachmentFile(const hstring& name, hstring& path) {
  for (const char* folder : {"Attach/", "Attach2/"}) {
    hstring candidate;
    candidate.copyc(folder);
    candidate.cat(name);
    if (F4FileExists(candidate)) {
      path = candidate;
      return true;
    }
  }
  path = hstring();
  return false;
}

namespace {

// Opens the attachment's file and reads its header: the open file (the
// caller closes it), the path and the two part lengths. False, with
// nothing open, when the file is missing or unreadable, or (logged) when
// the header is corrupt.
bool OpenAttachment(const record& attachment, int* file, hstring& path, uint32_t* n, uint32_t* m) {
  hstring name;
  GetAttachName(attachment, name);
  if (!FindAttachmentFile(name, path)) return false;
  *file = F4InvalidFile();
  if (F4Open(path, file, F4FILE_READ | F4FILE_REGULAR) != 0 || !F4IsValid(*file)) return false;
  unsigned char header[16];
  if (F4ReadPos(*file, header, 0, 16) != 0) {
    F4Close(*file);
    return false;
  }
  *n = GetLE(header + 8);
  *m = GetLE(header + 12);
  if (*n > kAttachMaxPart || (*m != uint32_t(-1) && *m > kAttachMaxPart)) {
    hstring line;
    line.copyc("Attachment: ");
    line.cat(path);
    line.catc(" seems corrupt, skipping");
    LogText(line, kVerbSilent, nullptr);
    F4Close(*file);
    return false;
  }
  return true;
}

}  // namespace

handle_dummy_struct* LocalAttachToHandle(const record& attachment, int32_t limit) {
  hstring path;
  int file = F4InvalidFile();
  uint32_t n = 0, m = 0;
  if (!OpenAttachment(attachment, &file, path, &n, &m)) return nullptr;
  handle_dummy_struct* data = nullptr;
  if (limit > 0 && (uint32_t(limit) < n || (m != uint32_t(-1) && uint32_t(limit) < m))) {
    const std::string line = "Attached file is too big for display, limit is " + std::to_string(limit) + " bytes";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  } else if (n > 0) {
    data = static_cast<handle_dummy_struct*>(m4malloc(int32_t(n)));
    bool ok = data != nullptr;
    for (uint32_t at = 0; ok && at < n; at += kChunk) {
      const int count = n - at < uint32_t(kChunk) ? int(n - at) : kChunk;
      ok = F4ReadPos(file, reinterpret_cast<char*>(data) + at, 16 + uint64_t(at), count) == 0;
    }
    if (!ok && data) {
      m4free(data);
      data = nullptr;
    }
  }
  F4Close(file);
  return data;
}

int32_t LocalAttachFileSize(const record& attachment) {
  hstring path;
  int file = F4InvalidFile();
  uint32_t n = 0, m = 0;
  if (!OpenAttachment(attachment, &file, path, &n, &m)) return 0;
  F4Close(file);
  return int32_t(n);
}

void LocalAttachPartToArea(const record& attachment, int64_t offset, int32_t length, m4area* area) {
  if (!area) return;
  M4AreaSetSize(area, 0);
  hstring path;
  int file = F4InvalidFile();
  uint32_t n = 0, m = 0;
  if (!OpenAttachment(attachment, &file, path, &n, &m)) return;
  // Only the data part is read: the part is cut to it.
  if (offset >= 0 && length > 0 && offset < int64_t(n)) {
    const int64_t end = offset + length < int64_t(n) ? offset + length : int64_t(n);
    char buffer[kChunk];
    for (int64_t at = offset; at < end; at += kChunk) {
      const int count = end - at < kChunk ? int(end - at) : kChunk;
      if (F4ReadPos(file, buffer, 16 + uint64_t(at), count) != 0) break;
      AddToM4Area(area, buffer, count);
    }
  }
  F4Close(file);
}

void AddAttachFileToArea(const record& attachment, m4area* area, bool base64, bool lineBreaks) {
  if (!area) return;
  handle_dummy_struct* data = LocalAttachToHandle(attachment, 0);
  if (!data) return;
  const int size = HandleSize(data);
  const char* bytes = reinterpret_cast<const char*>(data);
  if (!base64) {
    AddToM4Area(area, bytes, size);
  } else {
    // Groups of 48 bytes give lines of 64 characters.
    hstring text, group;
    for (int at = 0; at < size; at += 48) {
      group.copy_data(bytes + at, size - at < 48 ? size - at : 48);
      group.base64encode();
      text.cat(group);
      if (lineBreaks) text.catc("\n");
    }
    AddHstrToM4Area(area, text);
  }
  m4free(data);
}

bool LocalMemToAttach(const void* data, int32_t length, record& attachment, const hstring& fileName) {
  FileDesc2* reg = attachment.get_fnr();
  if (!reg || length < 0) return false;
  m4_NewPost(reg, attachment.get_dpr());
  SetFileFields(attachment, length, fileName);
  if (Has(attachment, "SerNr") && attachment.get_long("SerNr") == 0) {
    record last(reg);
    const int32_t next = m4_ReadLastLPMain(reg, last.get_dpr(), 0, kIxNearest, nullptr, nullptr)
                             ? last.get_long("SerNr") + 1
                             : 1;
    attachment.set_long("SerNr", next < 1 ? 1 : next);
  }
  if (Has(attachment, "UUID")) {
    m4_uuid_t id{};
    attachment.get_uuid("UUID", &id);
    static const m4_uuid_t kNone{};
    if (std::memcmp(&id, &kNone, sizeof id) == 0) {
      M4RandomBytes(id.bytes, int(sizeof id.bytes));
      attachment.set_uuid("UUID", &id);
    }
  }
  if (!RecordInsert(reg, attachment.get_dpr())) return false;
  WriteFile(attachment, data, length, false);
  return true;
}

bool UpdateAttachment(const void* data, int32_t length, record& attachment, const hstring& fileName) {
  FileDesc2* reg = attachment.get_fnr();
  if (!reg || length < 0) return false;
  record stored(reg);
  stored.copy(attachment);
  if (!m4_ReadFirstLPMain(reg, stored.get_dpr(), 0, kIxExact, nullptr, nullptr)) return false;
  attachment.copy(stored);
  SetFileFields(attachment, length, fileName);
  if (!m4_UpdatePost(reg, stored.get_dpr(), attachment.get_dpr(), ActualFileCompany(reg, GetThreadCompno())))
    return false;
  WriteFile(attachment, data, length, true);
  return true;
}
