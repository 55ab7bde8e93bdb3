#include "impex/i4textout.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8dict.h"
#include "defs/d8types.h"
#include "impex/i4escape.h"
#include "records/m4convert.h"
#include "records/m4image.h"

namespace {

thread_local ExpFile* t_current = nullptr;

void Put(const char* bytes, size_t n) {
  ExpFile* f = t_current;
  if (!f) return;
  f->buffer.append(bytes, n);
  if (f->fd >= 0 && f->buffer.size() >= kExpBufferBytes) (void)ExpBufFlush(f);
}

std::string FieldText(const void* field, int type, int length) {
  hstring text;
  M4DToHStr(field, M4Type(type), short(length), text, 0);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

// A text field as lines of one field each: a line closes once it holds 50
// bytes and the next byte begins a character; control bytes escaped.
void TextLines(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = uint8_t(text[i]);
    if (line.size() >= 50 && (c & 0xC0) != 0x80) {
      line += '\t';
      line += '\r';
      Put(line.data(), line.size());
      line.clear();
    }
    if (c == 9) line += "<TB>";
    else if (c == 10) line += "<LF>";
    else if (c == 13) line += "<CR>";
    else if (c < 32) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "<%02d>", c);
      line += esc;
    } else {
      line += char(c);
    }
  }
  if (!line.empty()) {
    line += "\t\r";
    Put(line.data(), line.size());
  }
}

bool OnHeaderLine(int type) { return type != M4Matrix && type != M4TextField; }

}  // namespace

ExpFile* NewExpFile(int fd) {
  ExpFile* f = new (m4malloc(sizeof(ExpFile))) ExpFile();
  f->fd = fd;
  f->buffer.reserve(kExpBufferBytes);
  return f;
}

void SelectExpFile(ExpFile* file) { t_current = file; }
ExpFile* CurrentExpFile() { return t_current; }

bool ExpBufFlush(ExpFile* f) {
  if (!f) return false;
  size_t at = 0;
  while (f->error == 0 && at < f->buffer.size()) {
    ssize_t n = write(f->fd, f->buffer.data() + at, f->buffer.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) f->error = n < 0 ? errno : ENOSPC;
    else at += size_t(n);
  }
  f->buffer.clear();
  return f->error == 0;
}

bool DisposeExpFile(ExpFile* f) {
  if (!f) return true;
  bool ok = ExpBufFlush(f);
  if (f->fd >= 0 && close(f->fd) != 0 && ok) {
    f->error = errno;
    ok = false;
  }
  if (t_current == f) t_current = nullptr;
  f->~ExpFile();
  m4free(f);
  return ok;
}

void ExpField(const std::string& text) {
  std::string out = EscapeAndCleanExportString(text.substr(0, 255), EscapeMode());
  out += '\t';
  Put(out.data(), out.size());
}

void ExpLineEnd() { Put("\r", 1); }

void OutCompNr(int16_t company) {
  ExpField("compnr");
  ExpField(std::to_string(company));
  ExpLineEnd();
}

void OutSeqNr(m4sequence seq) {
  ExpField("seqnr");
  ExpField(std::to_string(uint64_t(seq)));
  ExpLineEnd();
}

void OutFideTag(FileDesc2* fd, char* tag) {
  std::string name = fd->tagname[0] ? std::string(reinterpret_cast<const char*>(fd->tagname + 1), fd->tagname[0])
                                    : std::string(fd->cname);
  if (tag) std::snprintf(tag, 32, "%s", name.c_str());
  if (name.empty()) return;
  ExpField(name);
  ExpLineEnd();
}

void RegisterOut(FileDesc2* fd, const void* image) {
  const uint8_t* img = static_cast<const uint8_t*>(image);
  FieldDesc* fields = FileFields(fd);
  for (int i = 0; fields && i < fd->fieldCount; i++)
    if (OnHeaderLine(fields[i].type)) ExpField(FieldText(img + fields[i].fo, fields[i].type, fields[i].length));
  for (int i = 0; fields && i < fd->fieldCount; i++) {
    if (fields[i].type == M4Matrix) {
      ExpLineEnd();
      ArDesc* ad = FileMatrix(fd);
      M4Handle rows = GetSlot(img + fields[i].fo);
      if (!ad || ad->rowLength <= 0 || !IsLoadedHandle(rows)) continue;
      int count = HandleSize(rows) / ad->rowLength;
      RowFieldDesc* rf = RowFields(ad);
      for (int r = 0; r < count; r++) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(rows) + r * ad->rowLength;
        std::vector<std::string> values;
        bool blank = true;
        for (int k = 0; k < ad->rowFieldCount; k++) {
          if (rf[k].rowType != 1) continue;
          values.push_back(FieldText(row + rf[k].fo, rf[k].type, rf[k].length));
          if (!values.back().empty()) blank = false;
        }
        if (blank) continue;
        for (const std::string& v : values) ExpField(v);
        ExpLineEnd();
      }
    } else if (fields[i].type == M4TextField) {
      ExpLineEnd();
      TextLines(FieldText(img + fields[i].fo, fields[i].type, fields[i].length));
    }
  }
}
