#include "forms/g4formpict.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4log.h"
#include "engine/d4slots.h"
#include "files/f4name.h"
#include "files/f4tools.h"
#include "forms/g4docstate.h"
#include "forms/g4formdoc.h"
#include "forms/g4textlines.h"
#include "output/r4docout.h"
#include "values/m4val.h"

namespace {

std::string UpperPictName(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWithPict(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void DrawPictureData(handle_dummy_struct* data, const ValRect& box, int16_t just, int16_t medium, bool pdf) {
  if (pdf) PrintPDF(data, box, just, medium);
  else PrintBMP(data, box, just, medium);
}

template <class Draw>
void EachPictureCell(const ValRect& box, Draw draw) {
  const glDoc2Type* doc = ThreadDocState();
  for (int32_t c = 0; c < doc->LabelCols; c++)
    for (int32_t r = 0; r < doc->LabelRows; r++) {
      ValRect cell = box;
      LabelRect(&cell, c, r);
      draw(cell);
    }
}

}  // namespace

bool FormPictureNameAllowed(const std::string& name) {
  return IsSafeRelativePath(name) && (name.rfind("Pictures/", 0) == 0 || name.rfind("Attach/", 0) == 0);
}

void IntPicture(const std::string& name, const ValRect& box, int16_t just, int16_t medium) {
  if (name.empty()) return;
  if (!FormPictureNameAllowed(name)) {
    LogCText(("Document picture refused: " + name).c_str(), kVerbSilent, nullptr);
    return;
  }
  std::string bytes;
  if (!ReadFileBytes(name, &bytes, true) || bytes.empty()) {
    LogCText(("Document picture not found: " + name).c_str(), kVerbVerbose, nullptr);
    return;
  }
  const std::string upper = UpperPictName(name);
  if (EndsWithPict(upper, ".EPS") || EndsWithPict(upper, ".PIC") || EndsWithPict(upper, ".PICT")) {
    LogCText(("Document picture kind not drawn: " + name).c_str(), kVerbVerbose, nullptr);
    return;
  }
  handle_dummy_struct* h = M4HandleFromMem(bytes.data(), int(bytes.size()));
  if (!h) return;
  EachPictureCell(box, [&](const ValRect& cell) {
    DrawPictureData(h, cell, just, medium, EndsWithPict(upper, ".PDF"));
  });
  m4free(h);
}

void IntPicture(handle_dummy_struct* data, const ValRect& box, int16_t just, int16_t medium, bool allowPdf) {
  if (!IsLoadedHandle(data) || HandleSize(data) <= 0) return;
  const bool pdf = HandleSize(data) >= 5 && std::memcmp(data, "%PDF-", 5) == 0;
  if (pdf && !allowPdf) return;
  EachPictureCell(box, [&](const ValRect& cell) { DrawPictureData(data, cell, just, medium, pdf); });
}

void DocIntPicture(const std::string& name, const ValRect& box, int16_t just, int16_t medium, int16_t repeat,
                   int16_t size, int16_t field, int16_t gap) {
  if (!name.empty() && repeat != 1) {
    if (FormPictureNameAllowed(name)) {
      IntPicture(name, box, just, medium);
      return;
    }
  }
  DocFieldData* data = nullptr;
  bool viaAttach = false;
  if (field > 0) data = FindDocFieldData(std::to_string(field));
  if (!data && !name.empty()) data = FindDocFieldData(name);
  if (!data) {
    data = FindDocFieldData("F_ATTACHIMAGE");
    viaAttach = data != nullptr;
  }
  if (!data || data->data.empty()) {
    if (!name.empty()) LogCText(("Document picture refused: " + name).c_str(), kVerbSilent, nullptr);
    return;
  }
  if (repeat != 1) {
    DocFieldDatum& last = data->data.back();
    IntPicture(last.Image, box, just, medium, !viaAttach);
    if (IsLoadedHandle(last.Image)) m4free(last.Image);
    last.Image = nullptr;
    return;
  }
  const glDoc2Type* doc = ThreadDocState();
  const int32_t count = data->count();
  m4val offset{};
  SetM4ValZero(&offset);
  for (int32_t i = doc->RowsDone; i < doc->RowsDone + doc->PageRows && i < count - 1; i++) {
    DocFieldDatum& d = data->data[size_t(i)];
    const int16_t height = d.StyleSize > 0 && !d.StyleName.empty() ? d.StyleSize : size;
    ValRect cell = box;
    m4val t{}, h{};
    (void)AddM4Val(&box.t, &offset, &t);
    cell.t = t;
    SetM4IntVal(&h, height - gap);
    (void)AddM4Val(&t, &h, &cell.b);
    if (IsLoadedHandle(d.Image)) {
      IntPicture(d.Image, cell, just, medium, !viaAttach);
      m4free(d.Image);
      d.Image = nullptr;
    }
    SetM4IntVal(&h, height);
    (void)AddM4Val(&offset, &h, &t);
    offset = t;
  }
}
