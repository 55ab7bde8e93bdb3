#include "vm/q4qob.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/hstring.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "vm/m4exec.h"
#include "vm/m4verify.h"

namespace {

std::atomic<bool> g_version_mismatch{false};

void put_be32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void put_be16(unsigned char* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

bool fail(char* why, int room, const char* text, int64_t where) {
  std::snprintf(why, size_t(room), "%s at offset %lld", text, static_cast<long long>(where));
  return false;
}

bool ends_with(const char* s, const char* tail) {
  size_t n = std::strlen(s), m = std::strlen(tail);
  return n >= m && std::strcmp(s + n - m, tail) == 0;
}

}  // namespace

void AddQobHeaderToHandle2(hstring& out, const char* path, int32_t type, const int16_t date[7], int32_t bodySize,
                           int16_t level, int32_t flags) {
  unsigned char h[kQobHeaderBytes];
  std::memset(h, 0, sizeof h);
  if (type == kQobCode && ends_with(path, "/datadef.qsl")) type = kQobDataDef;
  put_be32(h, uint32_t(bodySize));
  put_be32(h + 4, uint32_t(type));
  put_be32(h + 8, uint32_t(kQobVersion));
  size_t n = std::strlen(path);
  if (n > kQobPathField - 1) n = kQobPathField - 1;
  std::memcpy(h + 12, path, n);
  for (int i = 0; i < 7; i++) put_be16(h + 54 + 2 * i, uint16_t(date[i]));
  put_be16(h + 68, uint16_t(level));
  put_be16(h + 70, 2);
  put_be32(h + 72, uint32_t(flags));
  out.cat_data(reinterpret_cast<const char*>(h), kQobHeaderBytes);
}

bool GetQobHeaderFromPtr(const unsigned char** cursor, QobSrcHdr* hdr) {
  std::memset(static_cast<void*>(hdr), 0, sizeof *hdr);
  hdr->bodySize = -1;
  hdr->path = "";
  if (!cursor || !*cursor) return false;
  const unsigned char* p = *cursor;
  if (QobBE32(p) == 0xFFFFFFFFu) return false;
  hdr->bodySize = int32_t(QobBE32(p));
  hdr->type = int32_t(QobBE32(p + 4));
  hdr->version = int32_t(QobBE32(p + 8));
  hdr->path = reinterpret_cast<const char*>(p + 12);
  for (int i = 0; i < 7; i++) hdr->date[i] = int16_t(QobBE16(p + 54 + 2 * i));
  hdr->level = int16_t(QobBE16(p + 68));
  bool longHeader = hdr->version >= kQobLongHeaderVersion;
  hdr->flags = longHeader ? int32_t(QobBE32(p + 72)) : 0;
  *cursor = p + (longHeader ? kQobHeaderBytes : kQobShortHeaderBytes);
  return true;
}

void CheckQOBVersion(const QobSrcHdr& hdr) {
  if (hdr.version == kQobVersion) return;
  if (g_version_mismatch.exchange(true)) return;
  hstring line;
  line.copyc("QOB version mismatch: ").catc(hdr.path);
  LogText(line, kVerbSilent, nullptr);
}

bool QobVersionMismatchSeen() { return g_version_mismatch.load(); }

void QobStart(QobCursor* cur, const void* file, int64_t size) {
  cur->file = static_cast<const unsigned char*>(file);
  cur->size = file ? size : 0;
  cur->pos = 0;
  cur->damaged = false;
  cur->why[0] = 0;
}

bool QobNextPart(QobCursor* cur, QobSrcHdr* hdr, const unsigned char** body) {
  int64_t left = cur->size - cur->pos;
  const int room = int(sizeof cur->why);
  if (left < 4) {
    cur->damaged = true;
    return fail(cur->why, room, "object file ends without its end marker", cur->pos);
  }
  const unsigned char* p = cur->file + cur->pos;
  if (QobBE32(p) == 0xFFFFFFFFu) {
    GetQobHeaderFromPtr(nullptr, hdr);
    return false;
  }
  if (left < kQobShortHeaderBytes) {
    cur->damaged = true;
    return fail(cur->why, room, "truncated part header", cur->pos);
  }
  int32_t version = int32_t(QobBE32(p + 8));
  int hdrBytes = version >= kQobLongHeaderVersion ? kQobHeaderBytes : kQobShortHeaderBytes;
  if (left < hdrBytes) {
    cur->damaged = true;
    return fail(cur->why, room, "truncated part header", cur->pos);
  }
  if (!std::memchr(p + 12, 0, kQobPathField)) {
    cur->damaged = true;
    return fail(cur->why, room, "unterminated source path in part header", cur->pos);
  }
  uint32_t size = QobBE32(p);
  if (size > uint32_t(kQobMaxBody) || int64_t(size) > left - hdrBytes) {
    cur->damaged = true;
    return fail(cur->why, room, "part body size out of bounds", cur->pos);
  }
  const unsigned char* q = p;
  GetQobHeaderFromPtr(&q, hdr);
  if (hdr->type == kQobCode) {
    char why[120];
    cur->verified.reset();
    if (cur->keepVerified) cur->verified = std::make_shared<QslVerified>();
    if (!QobCheckCodeBody(q, hdr->bodySize, cur->verified.get(), why, int(sizeof why))) {
      cur->verified.reset();
      cur->damaged = true;
      std::snprintf(cur->why, sizeof cur->why, "%s in the part at offset %lld", why,
                    static_cast<long long>(cur->pos));
      return false;
    }
  }
  *body = q;
  cur->pos += hdrBytes + int64_t(size);
  return true;
}

bool ReadRoutineEntry(const unsigned char* body, int32_t codeEnd, int32_t offset, VmRoutineHeader* hdr) {
  // The fixed head and the name's length byte, then the name.
  if (offset < 8 || codeEnd < 8 || offset > codeEnd - 14) return false;
  const unsigned char* e = body + offset;
  int nameLen = e[13];
  if (offset + 14 + nameLen > codeEnd) return false;
  hdr->next = int32_t(QobBE32(e));
  hdr->headerLength = int16_t(QobBE16(e + 4));
  std::memcpy(hdr->info, e + 6, 7);
  hdr->name = e + 13;
  hdr->argsOffset = offset + 14 + nameLen;
  return true;
}

bool QobCheckCodeBody(const unsigned char* body, int32_t size, char* why, int room) {
  return QobCheckCodeBody(body, size, nullptr, why, room);
}

bool QobCheckCodeBody(const unsigned char* body, int32_t size, QslVerified* out, char* why, int room) {
  if (size < 8) return fail(why, room, "code body too short", 0);
  uint32_t tablesRaw = QobBE32(body);
  if (tablesRaw > uint32_t(size) - 4 || tablesRaw + 4 < 8) return fail(why, room, "tables offset out of bounds", 0);
  int32_t tables = int32_t(tablesRaw + 4);
  int32_t entry = int32_t(QobBE32(body + 4));
  if (QobBE32(body + 4) > uint32_t(tables)) return fail(why, room, "first entry out of bounds", 4);
  int32_t last = 0;
  while (entry != 0) {
    VmRoutineHeader h;
    if (entry <= last || !ReadRoutineEntry(body, tables, entry, &h))
      return fail(why, room, "routine entry out of bounds", entry);
    if (h.info[1] == kEntryWindow) {
      int64_t pos = h.argsOffset;
      if (pos + 4 > tables) return fail(why, room, "window tags out of bounds", entry);
      uint32_t tags = QobBE32(body + pos);
      pos += 4;
      for (uint32_t i = 0; i < tags * 2ull; i++) {
        if (pos >= tables || pos + 1 + body[pos] > tables) return fail(why, room, "window tags out of bounds", entry);
        pos += 1 + body[pos];
      }
    } else {
      if (h.info[0] > kQobMaxArgs) return fail(why, room, "too many arguments", entry);
      if (h.argsOffset + 2 * h.info[0] > tables) return fail(why, room, "argument list out of bounds", entry);
    }
    // Next entries only go forward: a chain cannot loop.
    if (h.next != 0 && (h.next <= entry || h.next >= tables)) return fail(why, room, "next entry out of bounds", entry);
    last = entry;
    entry = h.next;
  }
  // Every instruction decoded, its operands and jumps inside the code.
  return QslVerifyCode(body, size, out, why, room);
}

bool GetRoutineHeader(VmRoutineHeader* hdr, glExecType* exec) {
  if (!exec->codeBase || !ReadRoutineEntry(exec->codeBase, exec->codeEnd, exec->pc, hdr)) return false;
  exec->pc = hdr->argsOffset;
  return true;
}

bool GetNextFilePart(glExecType* exec, int32_t* cursor, int32_t* entry, VmRoutineHeader* hdr) {
  if (*cursor == 0) return false;
  int32_t saved = exec->pc;
  exec->pc = *cursor;
  bool ok = GetRoutineHeader(hdr, exec);
  exec->pc = saved;
  if (!ok) return false;
  *entry = *cursor;
  *cursor = hdr->next;
  return true;
}

const char* QobPartTypeWord(int32_t type, char* buf) {
  switch (type) {
    case kQobCode:
      return "qsl file";
    case kQobFileHash:
      return "file hash";
    case kQobDebugInfo:
      return "debug info";
    case kQobDataDef:
      return "data def";
    case kQobQslDef:
      return "qsl def";
    default:
      std::snprintf(buf, 16, "%d", type);
      return buf;
  }
}

const char* QobEntryKindText(int kind, char* buf) {
  switch (kind) {
    case kEntryLocal:
      return "local function";
    case kEntryForward:
      return "forward declaration";
    case kEntryExternal:
      return "external declaration";
    case kEntryGlobal:
      return "global function";
    case kEntryRemote:
      return "remote declaration";
    case kEntryWindow:
      return "window";
    default:
      std::snprintf(buf, 24, "UNKNOWN %d", kind);
      return buf;
  }
}

namespace {

// One log line about the dumped file.
void dump_line(const char* path, const std::string& text) {
  std::string line = "Object file " + std::string(path) + ": " + text;
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

std::string offset_text(int64_t offset) { return " at offset " + std::to_string(offset); }

}  // namespace

bool DumpQob(const char* path) {
  // The file is looked at before it is mapped, so that each refusal says
  // what was found; a pipe in its place must not block the open.
  struct stat st;
  if (stat(path, &st) != 0) {
    dump_line(path, errno == ENOENT ? "no such file" : std::string("cannot be read: ") + std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    dump_line(path, "not a regular file");
    return false;
  }
  if (st.st_size == 0) {
    dump_line(path, "empty");
    return false;
  }
  hstring name;
  name.copyc(path);
  handle_dummy_struct* lengthSlot = nullptr;
  int length = 0;
  const void* file = MapFileH(name, &lengthSlot, &length);
  if (!file) {
    dump_line(path, "cannot be mapped");
    return false;
  }
  QobCursor cur;
  QobStart(&cur, file, length);
  QobSrcHdr hdr;
  const unsigned char* body = nullptr;
  char buf[32];
  bool ok = true;
  while (QobNextPart(&cur, &hdr, &body)) {
    std::printf("qob part type %s filename %s\n", QobPartTypeWord(hdr.type, buf), hdr.path);
    if (hdr.type != kQobCode) continue;
    int64_t bodyAt = body - static_cast<const unsigned char*>(file);
    int32_t tables = QobTablesOffset(body);
    for (int32_t entry = int32_t(QobBE32(body + 4)); entry != 0;) {
      VmRoutineHeader h;
      if (!ReadRoutineEntry(body, tables, entry, &h)) {
        dump_line(path, "routine entry outside the code area" + offset_text(bodyAt + entry));
        ok = false;
        break;
      }
      if (h.headerLength == 0 || uint16_t(h.headerLength) == 0xFFFF) {
        dump_line(path, "routine entry header of length " + std::to_string(uint16_t(h.headerLength)) +
                            offset_text(bodyAt + entry));
        ok = false;
      }
      if (h.info[1] != 0)
        std::printf("%s %.*s\n", QobEntryKindText(h.info[1], buf), int(h.name[0]),
                    reinterpret_cast<const char*>(h.name + 1));
      entry = h.next;
    }
  }
  std::fflush(stdout);
  if (cur.damaged) {
    hstring line;
    line.copyc("Damaged object file ").cat(name).catc(": ").catc(cur.why);
    LogText(line, kVerbSilent, nullptr);
    ok = false;
  } else if (cur.pos + 4 < cur.size) {
    dump_line(path, std::to_string(cur.size - cur.pos - 4) + " trailing bytes after the end marker" +
                        offset_text(cur.pos + 4));
    ok = false;
  }
  UnmapFile(file, &lengthSlot);
  return ok;
}
