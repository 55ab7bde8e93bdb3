// The document state of a thread: what a form document being printed
// keeps between the script's calls (pages, copies, labels, the port and
// job name, the PDF options). One record per thread, made zeroed with the
// thread (GetThreadGlDoc); every member is valid when all bytes are 0.
#pragma once

#include <cstdint>

struct FileDesc2;

struct glDoc2Type {
  int16_t PageInCopy;
  int16_t PageKind;
  int16_t RowsDone;
  int16_t PageRows;
  int16_t FirstRows;
  int16_t MiddleRows;
  int16_t LastRows;
  int16_t CopyNo;
  int16_t Copies;
  uint8_t PageFlag;
  int16_t RowCount;
  unsigned char Port[256];     // length-byte string
  unsigned char JobName[256];  // length-byte string
  int16_t PageNo;
  int16_t LabelCols;
  int16_t LabelRows;
  int16_t LabelWidth;
  int16_t LabelHeight;
  int16_t PCLines;
  int16_t PCValue2;
  int16_t PCValue3;
  uint8_t PCFormFeed;
  uint8_t Preview;
  int32_t PdfEncoding;
  void* FieldData;
  int32_t RowNo;
  int32_t LabelCol;
  int32_t LabelRow;
  void* SymbolCache;
  char StyleName[22];
  int16_t StyleSize;
  uint8_t PdfTempFile;
  uint8_t Landscape;
  uint8_t SendPreview;
  void* DocRecord;
  FileDesc2* DocRegister;
};

// The calling thread's document state (never null on a thread the
// program made).
glDoc2Type* ThreadDocState();

static_assert(sizeof(glDoc2Type) <= 640, "the document state lives in a 640-byte thread block");
