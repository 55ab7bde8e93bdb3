// The image flow's items, their polling for the record pictures, and the
// flow view kept in step with the record list.
#include "amac/qt/qtimageflow.h"

#include <QAbstractItemView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QTimer>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/osimages.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtlists.h"
#include "amac/qt/qtwindow.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "commands/w4listok.h"
#include "controls/w4control.h"
#include "commands/w4okcmd.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "impex/i4images.h"
#include "lists/u4listhead.h"
#include "lists/u4rlfetch.h"
#include "lists/u4rlist.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4master.h"
#include "winmgr/w4services.h"
#include "winmgr/w4window.h"
#include "wire/c4outstanding.h"

bool gFlowSelectionFromList = false;

namespace {

// At most this many asynchronous requests in flight before new picture
// requests wait.
constexpr int kMaxAsyncForImages = 5;
// Items kept beyond this are dropped (those awaiting a reply stay).
constexpr size_t kFlowCacheLimit = 4000;

// One cache for the whole program: items of windows with the same
// register, key and sort order share entries.
std::map<std::string, std::unique_ptr<TarnoFlowObject>>& flow_cache() {
  static std::map<std::string, std::unique_ptr<TarnoFlowObject>> cache;
  return cache;
}

void trim_flow_cache() {
  auto& cache = flow_cache();
  for (auto it = cache.begin(); cache.size() > kFlowCacheLimit && it != cache.end();) {
    if (it->second->awaitingData()) ++it;
    else it = cache.erase(it);
  }
}

bool window_alive(int wn) { return wn >= 0 && WindowOpen(wn) && WindowDesc(wn); }

const QImage& placeholder_picture() {
  static const QImage picture = [] {
    const QImage* p = QtImageOf(GetNSImage(5036, false));
    return p ? *p : QImage();
  }();
  return picture;
}

// "i_" register "_" key name "_" sort order "_" index.
std::string flow_key(int wn, int i) {
  char vname[256] = {};
  WindowVName(short(wn), vname);
  char path[256] = {};
  WindowCKey(wn, path);
  // The key's name is the sort-key path up to its subset or tag.
  std::string key(path, strcspn(path, ":|"));
  return "i_" + std::string(vname) + "_" + key + "_" + std::to_string(WindowSortOrder(short(wn))) + "_" +
         std::to_string(i);
}

}  // namespace

int FlowCacheCount() { return int(flow_cache().size()); }
void ClearFlowCache() {
  auto& cache = flow_cache();
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->second->awaitingData()) ++it;
    else it = cache.erase(it);
  }
}

TarnoFlowObject::TarnoFlowObject(const QImage& image, const QString& imageUID, int32_t row, int32_t wn)
    : image_(image), imageUID_(imageUID), rown_(row), wn_(wn) {
  if (image_.isNull()) pollLoadImage();
}

TarnoFlowObject::~TarnoFlowObject() {
  if (imgh) m4free(imgh);
}

bool TarnoFlowObject::windowStillOurs() const {
  // The window's number may have passed to another window, or the window
  // may list its records in another order now: its rows are then another
  // key's, and a picture read from them would be kept under this one.
  return window_alive(wn_) && imageUID_.toStdString() == flow_key(wn_, rown_ - 1);
}

void TarnoFlowObject::pollLoadImage() {
  // One chain of polls per item: a poll already scheduled takes the step.
  if (scheduled_ || !windowStillOurs()) return;
  doPollLoadImage();
}

void TarnoFlowObject::doPollLoadImage() {
  const int32_t s0 = status_;
  int delay_ms = 30;
  const bool ours = windowStillOurs();
  if (ours) {
    if (status_ == kNew || status_ == kWaitingRow) {
      const RlRow* row = GetPhysicalRow(wn_, rown_);
      if (!row) {
        if (status_ == kNew) delay_ms = 200;
        goto reschedule;
      }
      if (row->status == kRowPlaceholder) {
        status_ = kWaitingRow;
        goto reschedule;
      }
      if (OutstandingAsyncCount() >= kMaxAsyncForImages) goto reschedule;
      const int32_t recid = row->recid;
      status_ = kWaitingData;
      GetRecordImage(wn_, recid, &imgh, &idt_, &dataloadf_);
    }
    if (status_ == kWaitingData && dataloadf_) {
      bool made = false;
      if (imgh) {
        OSImage im = DataToNSImage(reinterpret_cast<const uint8_t*>(imgh), size_t(m4blocksize(imgh)), -1, -1, idt_);
        if (const QImage* q = QtImageOf(im)) {
          image_ = q->copy();
          made = true;
        }
        if (im && gOSImageBackend.release) gOSImageBackend.release(im);
        m4free(imgh);
        imgh = nullptr;
      }
      status_ = kDone;
      if (made && s0 != kNew)
        if (TarnoCoverDoraDozo* flow = WindowDoraDozo(wn_)) flow->reloadCellDataAtIndex(rown_ - 1);
    }
  }
reschedule:
  if (status_ != kDone && !scheduled_ && ours) {
    scheduled_ = true;
    QTimer::singleShot(delay_ms, this, [this] {
      scheduled_ = false;
      pollLoadImage();
    });
  }
}

QImage TarnoFlowObject::imageRepresentation() {
  if (image_.isNull()) pollLoadImage();
  return image_.isNull() ? placeholder_picture() : image_;
}

int numberOfItemsInImageFlow(int wn) {
  TarnoTableView* t = WindowTableViewOfType(wn, k4RecordList);
  return t && t->model() ? t->model()->rowCount() : 0;
}

TarnoFlowObject* imageFlowItemAtIndex(int wn, int i) {
  const std::string key = flow_key(wn, i);
  auto& cache = flow_cache();
  if (auto it = cache.find(key); it != cache.end()) return it->second.get();
  trim_flow_cache();
  auto item = std::make_unique<TarnoFlowObject>(QImage(), QString::fromStdString(key), i + 1, wn);
  TarnoFlowObject* p = item.get();
  cache[key] = std::move(item);
  return p;
}

void imageFlowCellWasDoubleClickedAtIndex(int wn, int64_t i) {
  if (i < 0 || i >= 2147483647) return;
  HandleRLClickOnRow(wn, int(i + 1));
  if (!DoOKAllowed(wn) || GetThreadSendLevel() != 0 || !WindowOpen(wn)) return;
  RLSetIdSelected(wn, int(i + 1));
  unsigned char cls[256] = {};
  GetM4WindowClass(wn, cls);
  const std::string name(reinterpret_cast<const char*>(cls + 1), cls[0]);
  if (name == "IN2SClass" || name == "ForSaleIN2SClass" || name == "Acc2SClass" || name == "Obj2SClass")
    DoSlistOK(wn, false);
  else
    DoOK(short(wn), 0, 1);
}

TarnoCoverDoraDozo::TarnoCoverDoraDozo(int wn, int tag, QWidget* parent) : QListWidget(parent), wn_(wn), tag_(tag) {
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(false);
  setMovement(QListView::Static);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setIconSize(QSize(128, 128));
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { imageFlowCellWasDoubleClickedAtIndex(wn_, row(item)); });
  reloadData();
}

void TarnoCoverDoraDozo::reloadData() {
  clear();
  if (wn_ < 0) return;
  const int n = numberOfItemsInImageFlow(wn_);
  for (int i = 0; i < n; i++) {
    auto* item = new QListWidgetItem(this);
    item->setSizeHint(iconSize() + QSize(8, 8));
  }
  // Only the items shown ask for their pictures.
  for (int i = 0; i < n; i++) reloadCellDataAtIndex(i);
}

void TarnoCoverDoraDozo::reloadCellDataAtIndex(int i) {
  QListWidgetItem* it = item(i);
  if (!it || wn_ < 0) return;
  TarnoFlowObject* o = imageFlowItemAtIndex(wn_, i);
  const QImage image = o->imageRepresentation();
  it->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
  it->setData(Qt::UserRole, o->imageVersion());
}

void TarnoCoverDoraDozo::setSelectedIndex(int i) {
  if (i < 0 || i >= count()) return;
  if (!gFlowSelectionFromList) {
    if (TarnoTableView* t = WindowTableViewOfType(wn_, k4RecordList); t && t->model()) {
      const QModelIndex index = t->model()->index(i, 0);
      t->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      t->scrollTo(index);
    }
  }
  setCurrentRow(i);
}

TarnoCoverDoraDozo* WindowDoraDozo(int wn) {
  const int count = WdCntControls(short(wn));
  for (int cn = count - 1; cn >= 0; cn--) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (!cd || cd->kind != 60) continue;
    acdesc* a = WindowAcd(wn, cn);
    if (!a || !a->native) return nullptr;
    return GetSubviewOfType<TarnoCoverDoraDozo>(static_cast<QWidget*>(a->native));
  }
  return nullptr;
}
