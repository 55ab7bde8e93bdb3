#include "forms/g4textlines.h"

#include "forms/g4docstate.h"
#include "values/m4val.h"

namespace {

bool IsLeadByte(unsigned char b) { return b >= 0xC0; }
bool IsContinuation(unsigned char b) { return b >= 0x80 && b < 0xC0; }

// Ends the line being built: true, the line handed out, when it was line n;
// else the count moves on and the next line starts empty.
bool EndLine(std::string& line, int& lines, int n, std::string* out, int* count) {
  if (lines == n) {
    if (out) *out = line;
    if (count) *count = n;
    return true;
  }
  lines++;
  line.clear();
  return false;
}

}  // namespace

bool GetTextFieldLine(const char* text, int size, int width, int n, std::string* out, int* count) {
  if (width <= 0) width = kTextLineWidth;
  std::string line;
  int columns = 0;
  int lines = 0;
  if (out) out->clear();
  if (!text || size <= 0) {
    if (count) *count = 0;
    return false;
  }
  // Ends the line being built; true when it was line n.
  auto finish = [&]() {
    if (EndLine(line, lines, n, out, count)) return true;
    columns = 0;
    return false;
  };
  int i = 0;
  while (i < size) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == 13) {
      if (finish()) return true;
      i++;
      continue;
    }
    // The width is checked at character starts only, so no line ends in
    // the middle of a character.
    if (columns >= width && !IsContinuation(b)) {
      int next = i;  // where the next line starts
      if (b == ' ') {
        next = i + 1;
      } else {
        // Back to the last blank of the line, past its first byte: the
        // blank is dropped and the bytes behind it start the next line.
        // The line's bytes are the text's bytes from lineStart, less the
        // line feeds; find the blank in the text itself.
        int k = i - 1;
        int kept = int(line.size());
        while (k >= 0 && kept > 1) {
          const unsigned char c = static_cast<unsigned char>(text[k]);
          if (c == 10) {
            k--;
            continue;
          }
          if (c == ' ') break;
          k--;
          kept--;
        }
        if (k >= 0 && kept > 1 && text[k] == ' ') {
          line.resize(size_t(kept - 1));
          next = k + 1;
        }
      }
      if (finish()) return true;
      i = next;
      continue;
    }
    if (b != 10) {
      line.push_back(char(b));
      if (!IsLeadByte(b)) columns++;
    }
    i++;
  }
  if (!line.empty()) {
    if (finish()) return true;
  }
  if (out) out->clear();
  if (count) *count = lines;
  return false;
}

int CntTextFieldLines(const char* text, int size) {
  int count = 0;
  GetTextFieldLine(text, size, kTextLineWidth, -1, nullptr, &count);
  return count;
}

bool GetTextFieldLine2(const char* text, int size, int n, std::string* out, int* count) {
  std::string line;
  int lines = 0;
  if (out) out->clear();
  for (int i = 0; text && i < size; i++) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == 10) continue;
    if (b != 13) {
      line.push_back(char(b));
      continue;
    }
    if (EndLine(line, lines, n, out, count)) return true;
  }
  if (!line.empty() && EndLine(line, lines, n, out, count)) return true;
  if (count) *count = lines;
  return false;
}

int CntTextFieldLines2(const char* text, int size) {
  int count = 0;
  GetTextFieldLine2(text, size, -1, nullptr, &count);
  return count;
}

void LabelRect(ValRect* rect, int32_t col, int32_t row) {
  const glDoc2Type* doc = ThreadDocState();
  m4val dx{}, dy{};
  SetM4IntVal(&dx, int16_t(col * doc->LabelWidth));
  SetM4IntVal(&dy, int16_t(row * doc->LabelHeight));
  m4val t{};
  (void)AddM4Val(&rect->l, &dx, &t);
  rect->l = t;
  (void)AddM4Val(&rect->r, &dx, &t);
  rect->r = t;
  (void)AddM4Val(&rect->t, &dy, &t);
  rect->t = t;
  (void)AddM4Val(&rect->b, &dy, &t);
  rect->b = t;
}
