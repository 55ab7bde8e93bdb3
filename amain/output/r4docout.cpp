#include "output/r4docout.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "engine/d4slots.h"
#include "files/f4log.h"
#include "forms/g4docdraw.h"
#include "forms/g4docjob.h"
#include "forms/g4docstate.h"
#include "forms/g4textprint.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4repobj.h"
#include "records/m4record.h"
#include "values/m4val.h"
#include "vm/m4areas.h"
#include "vm/m4exec.h"
#include "wire/c4pools.h"
#include "wire/c4stylewire.h"
#include "wire/c4writers.h"

namespace {

m4area* DocArea() { return ThreadRepObjArea(); }

void DocSendStr(const std::string& text) {
  hstring h;
  h.cat_data(text.data(), int(text.size()));
  ROSendStrm(DocArea(), h);
}

// The thread's report record (length 0 without one), as the job start
// sends it.
void DocSendReportRecord() {
  record* criteria = ThreadReportCriteria();
  if (!criteria || !criteria->get_fnr() || !criteria->get_dpr()) {
    ROSendLong(DocArea(), 0);
    return;
  }
  record copy(*criteria);
  ROSendPost(DocArea(), copy.get_fnr(), copy.get_dpr());
}

// A rectangle moved by whole document units.
ValRect MovedRect(const ValRect& rect, int32_t dx, int32_t dy) {
  ValRect out = rect;
  m4val x, y;
  SetM4IntVal(&x, dx);
  SetM4IntVal(&y, dy);
  if (dx != 0) {
    (void)AddM4Val(&rect.l, &x, &out.l);
    (void)AddM4Val(&rect.r, &x, &out.r);
  }
  if (dy != 0) {
    (void)AddM4Val(&rect.t, &y, &out.t);
    (void)AddM4Val(&rect.b, &y, &out.b);
  }
  return out;
}

// Runs draw for each label cell of the document's label grid, column by
// column.
template <class Draw>
void ForEachLabelCell(const ValRect& rect, Draw draw) {
  const glDoc2Type* doc = ThreadDocState();
  for (int32_t i = 0; i < doc->LabelCols; i++)
    for (int32_t j = 0; j < doc->LabelRows; j++)
      draw(MovedRect(rect, i * int32_t(doc->LabelWidth), j * int32_t(doc->LabelHeight)));
}

const unsigned char* HandleBytes(handle_dummy_struct* h) {
  return IsLoadedHandle(h) ? reinterpret_cast<const unsigned char*>(h) : nullptr;
}
int32_t HandleBytesSize(handle_dummy_struct* h) { return IsLoadedHandle(h) ? HandleSize(h) : 0; }

// Sends a packed picture record in pieces: every full piece but the last
// as (piece code, number, block), the last as (last code, block).
void SendPicturePieces(int16_t pieceCode, int16_t lastCode, const std::string& record) {
  ROEndSeq(DocArea());
  const int32_t total = int32_t(record.size());
  int32_t at = 0;
  int16_t number = 1;
  while (total - at > kPicturePieceBytes) {
    ROSendROCmd(DocArea(), pieceCode);
    ROSendInt(DocArea(), number++);
    ROSendSzBlock(DocArea(), record.data() + at, kPicturePieceBytes);
    ROEndSeq(DocArea());
    at += kPicturePieceBytes;
  }
  ROSendROCmd(DocArea(), lastCode);
  ROSendSzBlock(DocArea(), record.data() + at, total - at);
  ROEndSeq(DocArea());
}

std::string AreaBytes(m4area* area) {
  hstring h;
  M4AreaToHStr(area, h);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// The picture record of PICT, PDF, BMP and HTML pictures.
std::string PictureRecord(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium) {
  m4area* packed = NewM4Area();
  ROSendHandle(packed, data);
  ROSendM4Rect(packed, &rect);
  ROSendInt(packed, flag);
  ROSendInt(packed, medium);
  std::string bytes = AreaBytes(packed);
  FreeM4Area(packed);
  return bytes;
}

ValRect LessOrigin(const ValRect& rect) {
  const PrintJobArea& job = ThreadPrintJob();
  return MovedRect(rect, -int32_t(job.OriginX), -int32_t(job.OriginY));
}


void SendOrDrawPicture(int16_t kind, int16_t pieceCode, int16_t lastCode, handle_dummy_struct* data,
                       const ValRect& rect, int16_t flag, int16_t medium) {
  const ValRect moved = LessOrigin(rect);
  if (SendRepObjs()) {
    SendPicturePieces(pieceCode, lastCode, PictureRecord(data, moved, flag, medium));
    return;
  }
  DrawDocPicture(kind, HandleBytes(data), HandleBytesSize(data), moved, flag, medium);
}

}  // namespace

// ---- The operations ----

bool DocStartJob(int16_t dialogMode, const std::string& title, const std::string& destination,
                 const std::string& codePage, bool preview, bool landscape) {
  if (!SendRepObjs()) return DoDocStartJob(dialogMode, title, destination, codePage, preview, -1, landscape);
  m4area* a = DocArea();
  ROSendROCmd(a, kRODocStartJobRec);
  DocSendReportRecord();
  ROSendInt(a, dialogMode);
  ROSendInt(a, CurrentMedia());
  DocSendStr(title);
  DocSendStr(destination);
  DocSendStr(codePage);
  ROSendBool(a, preview ? 1 : 0);
  ROSendBool(a, landscape ? 1 : 0);
  ROEndSeq(a);
  ROSendROCmd(a, kROVersion);
  ROSendLong(a, kROStreamVersion);
  return true;
}

void DocEndJob(int16_t unused) {
  ThreadPrintJob().recordToArea = false;
  CloseRowSend();
  if (SendRepObjs()) {
    m4area* a = DocArea();
    ROSendROCmd(a, kRODocEndJob);
    for (int i = 0; i < 4; i++) DocSendStr(FaxText(i));
    ROSendInt(a, unused);
    glExecType* exec = GetThreadExec();
    VarPool* pool = exec ? exec->varPool : nullptr;
    VarPool* made = pool ? nullptr : NewVarPool();
    ROSendVarpool(a, pool ? pool : made);
    if (made) FreeVarPool(&made);
    ROEndSeq(a);
    ROFlush(a, 1);
    for (int i = 0; i < 4; i++) SetFaxText(i, std::string());
  } else {
    DoDocEndJob(unused);
  }
  SetThreadJobMarker(-1);
}

void DocStartPage(const std::string& pageName) {
  if (!SendRepObjs()) {
    DoDocStartPage(pageName);
    return;
  }
  DocReplayJob& job = ThreadDocReplayJob();
  job.docPageCount++;
  job.pageCount = job.docPageCount;
  ROSendROCmd(DocArea(), kRODocStartPage);
  DocSendStr(pageName);
  ROEndSeq(DocArea());
}

void DocEndPage() {
  if (!SendRepObjs()) {
    DoDocEndPage();
    return;
  }
  ROSendROCmd(DocArea(), kRODocEndPage);
  ROEndSeq(DocArea());
}

void DocGrayText(int32_t textNumber) {
  if (!SendRepObjs()) {
    DoDocGrayText(int(textNumber));
    return;
  }
  ROSendROCmd(DocArea(), kRODocGrayText);
  ROSendLong(DocArea(), textNumber);
  ROEndSeq(DocArea());
}

void DocPictAtOffSet(int16_t picture, int16_t x, int16_t y) {
  if (!SendRepObjs()) {
    DoDocPictAtOffSet(picture, x, y);
    return;
  }
  ROSendROCmd(DocArea(), kRODocPictAtOffSet);
  ROSendInt(DocArea(), picture);
  ROSendInt(DocArea(), x);
  ROSendInt(DocArea(), y);
  ROEndSeq(DocArea());
}

void PsDrawLine(const ValRect& rect, const m4val& width, bool flag) {
  const bool send = SendRepObjs();
  ForEachLabelCell(rect, [&](const ValRect& cell) {
    if (!send) {
      m4DrawLine(cell, width, flag ? 1 : 0);
      return;
    }
    ROSendROCmd(DocArea(), kROPsDrawLine);
    ROSendM4Rect(DocArea(), &cell);
    ROSendVal(DocArea(), &width);
    ROSendBool(DocArea(), flag ? 1 : 0);
    ROEndSeq(DocArea());
  });
}

void PsDrawFrame(const ValRect& rect, const m4val& width, int16_t frame) {
  const bool send = SendRepObjs();
  ForEachLabelCell(rect, [&](const ValRect& cell) {
    if (!send) {
      m4DrawFrame(cell, width, frame);
      return;
    }
    ROSendROCmd(DocArea(), kROPsDrawFrame);
    ROSendM4Rect(DocArea(), &cell);
    ROSendVal(DocArea(), &width);
    ROSendInt(DocArea(), frame);
    ROEndSeq(DocArea());
  });
}

void PrintPICT(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium) {
  SendOrDrawPicture(kDocPictKind, kROPictPiece, kROPictLast, data, rect, flag, medium);
}
void PrintPDF(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium) {
  SendOrDrawPicture(kDocPdfKind, kROPdfPiece, kROPdfLast, data, rect, flag, medium);
}
void PrintBMP(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium) {
  SendOrDrawPicture(kDocBmpKind, kROBmpPiece, kROBmpLast, data, rect, flag, medium);
}
void PrintHTML(handle_dummy_struct* data, const ValRect& rect, int16_t flag, int16_t medium) {
  SendOrDrawPicture(kDocHtmlKind, kROHtmlPiece, kROHtmlLast, data, rect, flag, medium);
}

void PrintEPSF(handle_dummy_struct* eps, handle_dummy_struct* second, const ValRect& rect, const ValRect& box,
               int16_t flag, int16_t medium) {
  const ValRect moved = LessOrigin(rect);
  if (!SendRepObjs()) {
    DoPrintEPSF(eps, second, moved, box, flag, medium);
    return;
  }
  m4area* packed = NewM4Area();
  ROSendHandle(packed, eps);
  ROSendHandle(packed, second);
  ROSendM4Rect(packed, &moved);
  ROSendM4Rect(packed, &box);
  ROSendInt(packed, flag);
  ROSendInt(packed, medium);
  const std::string record = AreaBytes(packed);
  FreeM4Area(packed);
  SendPicturePieces(kROEpsPiece, kROEpsLast, record);
}

void FFA2(const std::string* lines, int32_t count, const ValRect& area, const m4style& style, int16_t firstLine,
          handle_dummy_struct* heights, int16_t align, int16_t clip, int16_t wrap, int16_t rowPage,
          int16_t rowKind, const std::string& before, const std::string& after) {
  if (count < 0) count = 0;
  if (!SendRepObjs()) {
    DoFFA2(lines, int(count), area, style, firstLine, HandleBytes(heights), HandleBytesSize(heights), align, clip,
           wrap, rowPage, rowKind, before, after);
    return;
  }
  m4area* a = DocArea();
  ROSendROCmd(a, kROFFA2);
  ROSendLong(a, count);
  for (int32_t i = 0; i < count; i++) DocSendStr(lines[i]);
  ROSendM4Rect(a, &area);
  ROSendStyle(a, &style);
  ROSendInt(a, firstLine);
  ROSendHandle(a, heights);
  ROSendInt(a, align);
  ROSendInt(a, clip);
  ROSendInt(a, wrap);
  ROSendInt(a, rowPage);
  ROSendInt(a, rowKind);
  DocSendStr(before);
  DocSendStr(after);
  ROEndSeq(a);
}

void SetPCOptions() {
  const glDoc2Type* doc = ThreadDocState();
  if (!SendRepObjs()) {
    DoSetPCOptions(doc->PCLines, doc->PCFormFeed != 0);
    return;
  }
  ROSendROCmd(DocArea(), kROPCOptions);
  ROSendInt(DocArea(), doc->PCLines);
  ROSendInt(DocArea(), doc->PCValue2);
  ROSendInt(DocArea(), doc->PCValue3);
  ROSendBool(DocArea(), doc->PCFormFeed);
  ROEndSeq(DocArea());
}

void SetReceiptPrinterOptions() {
  const glDoc2Type* doc = ThreadDocState();
  if (!SendRepObjs()) {
    DoSetReceiptPrinterOptions(doc->PCLines);
    return;
  }
  ROSendROCmd(DocArea(), kROReceiptOptions);
  ROSendInt(DocArea(), doc->PCLines);
  ROEndSeq(DocArea());
}

void SendPRecToClient(handle_dummy_struct* settings, bool flag) {
  if (!SendRepObjs()) return;
  ROSendROCmd(DocArea(), kROPrintRecord);
  ROSendBool(DocArea(), flag ? 1 : 0);
  ROSendHandle(DocArea(), settings);
  ROEndSeq(DocArea());
}

void StartPrintDialogGroup() {
  if (!SendRepObjs()) {
    DoStartPrintDialogGroup();
    return;
  }
  ROSendROCmd(DocArea(), kROStartDialogGroup);
  ROEndSeq(DocArea());
}

void EndPrintDialogGroup() {
  if (!SendRepObjs()) {
    DoEndPrintDialogGroup();
    return;
  }
  ROSendROCmd(DocArea(), kROEndDialogGroup);
  ROFlush(DocArea(), 1);
}

void EndChartReport(const std::string& page, const std::string& cell, int16_t column) {
  if (!SendRepObjs()) {
    DoEndChartReport(page, cell, column);
    return;
  }
  if (GetThreadRepCancel()) return;
  ROSendROCmd(DocArea(), kROEndChart);
  DocSendStr(page);
  DocSendStr(cell);
  ROSendInt(DocArea(), column);
  ROEndSeq(DocArea());
}
