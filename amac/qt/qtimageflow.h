// The image flow: a browser of the pictures attached to the records of a
// window's record list. One TarnoFlowObject per list row loads its picture
// from the core by polling on the main thread, never blocking it; the flow
// and the record list keep the same selection.
#pragma once

#include <QImage>
#include <QListWidget>
#include <QObject>
#include <QString>

#include <cstdint>

struct handle_dummy_struct;

// One picture of the flow.
class TarnoFlowObject : public QObject {
 public:
  // 0 new, 1 waiting for the list row, 2 waiting for the picture's data,
  // 3 done.
  enum Status : int32_t { kNew = 0, kWaitingRow = 1, kWaitingData = 2, kDone = 3 };
  // With no image the first poll runs at once.
  TarnoFlowObject(const QImage& image, const QString& imageUID, int32_t row, int32_t wn);
  ~TarnoFlowObject() override;
  // One step unless the window or its definition has gone, or the window
  // no longer lists this item's key (see windowStillOurs).
  void pollLoadImage();
  void doPollLoadImage();
  // The picture, else the placeholder (icon 5036); polls first while there
  // is no picture.
  QImage imageRepresentation();
  const char* imageRepresentationType() const { return "QImage"; }
  int imageVersion() const { return image_.isNull() ? 0 : 1; }
  void logStatus(const char*) const {}

  const QImage& image() const { return image_; }
  void setImage(const QImage& image) { image_ = image; }
  const QString& imageUID() const { return imageUID_; }
  void setImageUID(const QString& uid) { imageUID_ = uid; }
  int32_t rown() const { return rown_; }
  void setRown(int32_t r) { rown_ = r; }
  int32_t Wn() const { return wn_; }
  void setWn(int32_t wn) { wn_ = wn; }
  int32_t status() const { return status_; }
  void setStatus(int32_t s) { status_ = s; }
  int16_t idt() const { return idt_; }
  void setIdt(int16_t t) { idt_ = t; }
  unsigned char dataloadf() const { return dataloadf_; }
  void setDataloadf(unsigned char f) { dataloadf_ = f; }
  // The picture data have been asked for and not yet arrived: the reply
  // writes into this item, so it must stay.
  bool awaitingData() const { return status_ == kWaitingData && !dataloadf_; }

 private:
  QImage image_;
  QString imageUID_;
  int32_t rown_ = 0;
  int32_t wn_ = 0;
  int32_t status_ = kNew;
  handle_dummy_struct* imgh = nullptr;
  int16_t idt_ = 0;
  unsigned char dataloadf_ = 0;
  bool scheduled_ = false;  // a poll waits on the run loop
  // The window is open and its rows are still this item's key's.
  bool windowStillOurs() const;
};

// The image-flow view: its items and double clicks come from the window.
class TarnoCoverDoraDozo : public QListWidget {
 public:
  TarnoCoverDoraDozo(int wn, int tag, QWidget* parent = nullptr);
  int wn() const { return wn_; }
  int tag() const { return tag_; }
  // Every item asked again of the window.
  void reloadData();
  void reloadCellDataAtIndex(int i);
  // The record list selects row i alone and shows it (unless it is the
  // origin of the change), then the flow selects it.
  void setSelectedIndex(int i);
  // The window no longer answers for the flow (its closing).
  void clearDataSource() { wn_ = -1; }

 private:
  int wn_;
  int tag_;
};

// The view of the window's image-flow control (the last of kind 60); null
// none.
TarnoCoverDoraDozo* WindowDoraDozo(int wn);
// The flow view built for kind 60 from its control rectangle.
TarnoCoverDoraDozo* OSCreateImageFlow(int wn, int cn);
// Set by the record list's selection handler around its call of
// setSelectedIndex: the list does not select the row again.
extern bool gFlowSelectionFromList;
// The cached items (tests).
int FlowCacheCount();
void ClearFlowCache();
// The window's data source for its flow: the number of record-list rows,
// item i (cached by register, key, sort order and index), and a double click.
int numberOfItemsInImageFlow(int wn);
TarnoFlowObject* imageFlowItemAtIndex(int wn, int i);
void imageFlowCellWasDoubleClickedAtIndex(int wn, int64_t i);
