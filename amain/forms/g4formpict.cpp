#include "forms/g4formpict.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osheadless.h"
#include "platform/osimages.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4log.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "defs/d8lookup.h"
#include "engine/d4slots.h"
#include "files/f4name.h"
#include "files/f4tools.h"
#include "forms/g4docstate.h"
#include "forms/g4docdraw.h"
#include "forms/g4formdoc.h"
#include "forms/g4picrender.h"
#include "forms/g4textlines.h"
#include "impex/i4attach.h"
#include "output/r4docout.h"
#include "output/r4media.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "server/s4services.h"
#include "users/m4session.h"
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

enum class PictData { kBitmap, kPdf, kEps, kPict };

void DrawPictureData(handle_dummy_struct* data, const ValRect& box, int16_t just, int16_t medium, PictData kind) {
  switch (kind) {
    case PictData::kPdf: PrintPDF(data, box, just, medium); return;
    case PictData::kPict: PrintPICT(data, box, just, medium); return;
    case PictData::kEps: {
      // Placed by the bounding box its data carry.
      const ValRect bounds = EpsBoundsRect(reinterpret_cast<const unsigned char*>(data), HandleSize(data));
      PrintEPSF(data, nullptr, box, bounds, just, medium);
      return;
    }
    case PictData::kBitmap: PrintBMP(data, box, just, medium); return;
  }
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

std::string AttachFileName(const record& attachment) {
  hstring name;
  attachment.get_string("FileName", name);
  return std::string(name.data() ? name.data() : "", size_t(name.length()));
}

// The kind of a picture by the extension after the last "." (case
// ignored).
int16_t KindOfName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  const std::string ext = UpperPictName(name.substr(dot + 1));
  if (ext == "BMP") return 1;
  if (ext == "JPG" || ext == "JPEG") return 2;
  if (ext == "PNG") return 3;
  if (ext == "PDF") return 4;
  if (ext == "EPS") return 5;
  return 0;
}

struct AttachSearch {
  std::string fileName;
  int16_t kind = 0;
  handle_dummy_struct* bytes = nullptr;
};

}  // namespace

int16_t SupportedImageDataType() {
  const short m = CurrentMedia();
  if (m == 22 || m == 25 || m == 27 || !ServingClient()) return 3;
  static const int16_t kByClientType[15] = {2, 3, 5, 3, 2, 2, 2, 2, 3, 0, 0, 3, 3, 0, 2};
  const int32_t type = SlotClientType(GetThreadSlotno());
  return type >= 0 && type < 15 ? kByClientType[type] : 0;
}

handle_dummy_struct* GetSupportedAttachedImageHandle(record& rec, int company, const std::string& fileName,
                                                     int16_t* kind) {
  AttachSearch search;
  search.fileName = fileName;
  ForEachAttachment(rec.get_fnr(), rec.get_dpr(), company, [](const record& a, void* data) {
    auto* s = static_cast<AttachSearch*>(data);
    const std::string name = AttachFileName(a);
    if (!s->fileName.empty() && name != s->fileName) return false;
    const int16_t k = KindOfName(name);
    s->kind = k;
    if (k < 1 || k > 5) return false;
    s->bytes = LocalAttachToHandle(a, 0);
    return s->bytes != nullptr;
  }, &search);
  *kind = search.bytes ? search.kind : 0;
  return search.bytes;
}

handle_dummy_struct* GetAttachedImageHandleType(record& rec, int company, int16_t* kind) {
  static const char* const kTails[6][2] = {{nullptr, nullptr}, {".BMP", nullptr}, {"JPG", "JPEG"},
                                           {"PNG", nullptr},   {"PDF", nullptr},  {"EPS", nullptr}};
  if (*kind < 1 || *kind > 5) {
    *kind = 0;
    return nullptr;
  }
  AttachSearch search;
  search.kind = *kind;
  ForEachAttachment(rec.get_fnr(), rec.get_dpr(), company, [](const record& a, void* data) {
    auto* s = static_cast<AttachSearch*>(data);
    const std::string upper = UpperPictName(AttachFileName(a));
    const char* const* tails = kTails[s->kind];
    if (!EndsWithPict(upper, tails[0]) && !(tails[1] && EndsWithPict(upper, tails[1]))) return false;
    s->bytes = LocalAttachToHandle(a, 0);
    return s->bytes != nullptr;
  }, &search);
  if (!search.bytes) *kind = 0;
  return search.bytes;
}

handle_dummy_struct* DocGetAttachedImageHandle(record& form, const char* name) {
  if (!form.get_fnr() || std::strcmp(GetView2Name(form.get_fnr()), "DocVc") != 0 || !name) return nullptr;
  AttachSearch search;
  search.fileName = name;
  ForEachAttachment(form.get_fnr(), form.get_dpr(), GetThreadCompno(), [](const record& a, void* data) {
    auto* s = static_cast<AttachSearch*>(data);
    const std::string stored = AttachFileName(a);
    if (stored.empty() || stored.size() > s->fileName.size() ||
        s->fileName.compare(s->fileName.size() - stored.size(), stored.size(), stored) != 0)
      return false;
    s->bytes = LocalAttachToHandle(a, 0);
    return true;
  }, &search);
  return search.bytes;
}

std::string CompanyLogoFile() {
  BlockDesc* desc = NameToBlock("CYBlock");
  if (!desc) return "";
  ::block b(desc, true);
  hstring h;
  b.get_string("CompanyLogoFile", h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

void DocAttachImg(record& form) {
  FileDesc2* reg = form.get_fnr();
  if (!reg || std::strcmp(GetView2Name(reg), "DocVc") != 0) return;
  const int rows = form.count_rows();
  for (int i = 0; i < rows; i++) {
    row r(reg);
    form.get_row(i, r);
    if (r.get_integer("unitType") != 5) continue;
    hstring h;
    r.get_string("unitStyle", h);
    std::string path(h.data() ? h.data() : "", size_t(h.length()));
    if (path.empty()) path = CompanyLogoFile();
    if (path.empty()) continue;
    if (!FormPictureNameAllowed(path)) {
      LogCText(("Document picture refused: " + path).c_str(), kVerbSilent, nullptr);
      continue;
    }
    const size_t cut = path.find_last_of("/\\:");
    AttachSearch search;
    search.fileName = cut == std::string::npos ? path : path.substr(cut + 1);
    ForEachAttachment(reg, form.get_dpr(), GetThreadCompno(), [](const record& a, void* data) {
      auto* s = static_cast<AttachSearch*>(data);
      if (AttachFileName(a) != s->fileName) return false;
      s->kind = 1;
      return true;
    }, &search);
    if (search.kind == 0 && gFormAttachHooks.attach &&
        !gFormAttachHooks.attach(path, reg, form.get_dpr(), GetThreadCompno(), path))
      LogCText(("Document picture not attached: " + path).c_str(), kVerbSilent, nullptr);
  }
}

void ImagePlaceHolder(const ValRect& box) {
  const M4Rect r{int16_t(ValToLong(&box.t)), int16_t(ValToLong(&box.l)), int16_t(ValToLong(&box.b) + 1),
                 int16_t(ValToLong(&box.r) + 1)};
  PenM4Pat(15);
  FrameM4Rect(r);
  MoveM4To(r.left, r.top);
  LineM4To(r.right, r.bottom);
  MoveM4To(r.right, r.top);
  LineM4To(r.left, r.bottom);
  PenM4Pat(2);
}

void ScreenImage(handle_dummy_struct* data, const ValRect& box, int16_t just, int16_t kind, int16_t window) {
  const int16_t before = GetThreadgWn();
  SetThreadgWn(window);
  if (kind == 2 && IsLoadedHandle(data) && HandleSize(data) > 0) {
    const M4Rect r{int16_t(ValToLong(&box.t)), int16_t(ValToLong(&box.l)), int16_t(ValToLong(&box.b)),
                   int16_t(ValToLong(&box.r))};
    OSDisplayImageInRect2(window, reinterpret_cast<const uint8_t*>(data), size_t(HandleSize(data)), r, just == 1,
                          kScaleFit);
  } else {
    ImagePlaceHolder(box);
  }
  SetThreadgWn(before);
}

void DocIntHTML(const ValRect& box, int16_t just, int16_t medium) {
  const glDoc2Type* doc = ThreadDocState();
  if (!doc->DocRegister || !doc->DocRecord) return;
  record owner(doc->DocRegister);
  owner.copy(doc->DocRecord);
  AttachSearch search;
  search.fileName = "body.html";
  ForEachAttachment(owner.get_fnr(), owner.get_dpr(), GetThreadCompno(), [](const record& a, void* data) {
    auto* s = static_cast<AttachSearch*>(data);
    if (AttachFileName(a) != s->fileName) return false;
    s->bytes = LocalAttachToHandle(a, 0);
    return true;
  }, &search);
  if (!search.bytes) return;
  PrintHTML(search.bytes, box, just, medium);
  m4free(search.bytes);
}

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
  const PictData kind = EndsWithPict(upper, ".EPS")                                      ? PictData::kEps
                        : EndsWithPict(upper, ".PIC") || EndsWithPict(upper, ".PICT") ? PictData::kPict
                        : EndsWithPict(upper, ".PDF")                                  ? PictData::kPdf
                                                                                       : PictData::kBitmap;
  // A PICT file's first 512 bytes are its file header, not the picture.
  size_t skip = 0;
  if (kind == PictData::kPict) {
    if (bytes.size() <= 512) return;
    skip = 512;
  }
  handle_dummy_struct* h = M4HandleFromMem(bytes.data() + skip, int(bytes.size() - skip));
  if (!h) return;
  EachPictureCell(box, [&](const ValRect& cell) { DrawPictureData(h, cell, just, medium, kind); });
  m4free(h);
}

void IntPicture(handle_dummy_struct* data, const ValRect& box, int16_t just, int16_t medium, bool allowPdf) {
  if (!IsLoadedHandle(data) || HandleSize(data) <= 0) return;
  const bool pdf = HandleSize(data) >= 5 && std::memcmp(data, "%PDF-", 5) == 0;
  if (pdf && !allowPdf) return;
  const PictData kind = pdf                                           ? PictData::kPdf
                        : LooksLikeEps(data, size_t(HandleSize(data))) ? PictData::kEps
                                                                       : PictData::kBitmap;
  EachPictureCell(box, [&](const ValRect& cell) { DrawPictureData(data, cell, just, medium, kind); });
}

void DocIntPicture(const std::string& name, const ValRect& box, int16_t just, int16_t medium, int16_t repeat,
                   int16_t size, int16_t field, int16_t gap) {
  if (!name.empty() && repeat != 1) {
    if (record* form = ThreadFormRecord()) {
      if (handle_dummy_struct* attached = DocGetAttachedImageHandle(*form, name.c_str())) {
        IntPicture(attached, box, just, medium, true);
        m4free(attached);
        return;
      }
    }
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
