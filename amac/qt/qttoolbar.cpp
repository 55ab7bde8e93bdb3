#include "amac/qt/qttoolbar.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QLayout>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <cstring>
#include <set>

#include "platform/osclipboard.h"
#include "platform/osimages.h"
#include "platform/osmenus.h"
#include "platform/oswindows.h"
#include "amac/qt/qtdraw.h"
#include "amac/qt/qtfields.h"
#include "amac/qt/qtshell.h"
#include "amac/qt/qttext.h"
#include "amac/qt/qtwindow.h"
#include "amac/shellwindows.h"
#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "commands/w4buttons.h"
#include "commands/w4menus.h"
#include "commands/w4navigate.h"
#include "controls/w4control.h"
#include "controls/w4ctlstate.h"
#include "controls/w4fields.h"
#include "devtools/t4devmode.h"
#include "defs/d8controls.h"
#include "lists/u4listhead.h"
#include "defs/d8winpredicates.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4linking.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

struct KeepToolbarThreadWindow {
  int16_t wn = GetThreadgWn();
  ~KeepToolbarThreadWindow() { SetThreadgWn(wn); }
};

int tag_of(const QAction* a) {
  bool ok = false;
  const int t = a->data().toInt(&ok);
  return ok ? t : -1;
}

// The toolbar's flexible space, made once.
void ensure_flexible_space(QToolBar* bar) {
  for (QAction* a : bar->actions())
    if (a->objectName() == QStringLiteral("tb_flexible_space")) return;
  auto* spacer = new QWidget;
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QAction* a = bar->addWidget(spacer);
  a->setObjectName(QStringLiteral("tb_flexible_space"));
  a->setData(-1);
}

// A segmented control: buttons side by side, each segment's index its id.
QWidget* segments(const QStringList& labels, int width, int cn, const char* name) {
  auto* box = new QWidget;
  box->setObjectName(QString::fromLatin1(name) + QStringLiteral("_%1").arg(cn));
  box->setFixedSize(width, 25);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* group = new QButtonGroup(box);
  for (int i = 0; i < labels.size(); i++) {
    auto* b = new QToolButton(box);
    b->setText(labels[i]);
    row->addWidget(b);
    group->addButton(b, i);
  }
  box->setProperty("tag", cn);
  return box;
}

}  // namespace

int ToolbarInsertIndex(const std::vector<ToolbarSlot>& items, int left, bool mirrored) {
  for (size_t i = 0; i < items.size(); i++) {
    const ToolbarSlot& s = items[i];
    if (s.tag == -4242) continue;
    if (!mirrored) {
      if (s.tag == -1) {
        if (left > 0) return int(i);
        continue;
      }
      if (s.tag == -2) return int(i);
      if (!s.known) continue;
      if (left < 0 && s.left >= 0) continue;
      if (left < s.left) return int(i);
    } else {
      if (s.tag == -1) {
        if (left <= 0) return int(i);
        continue;
      }
      if (s.tag == -2) return int(i) + 1;
      if (!s.known) continue;
      if ((s.left <= 0 && left > 0) || (left < 0 && s.left >= 0)) continue;
      if (left >= s.left) return int(i);
    }
  }
  return int(items.size());
}

std::string ToolbarItemIdentifier(int kind) {
  switch (kind) {
    case k4PushButton: return "tb_pushbutton";
    case k4CheckBox: return "tb_checkbox";
    case k4MenuButton: case k4DropDownMenu: return "tb_dropdown";
    case k4BrowseButtonLeft: return "tb_prevnext";
    case k4IconButton: return "tb_iconpushbutton";
    case k4EditField: return "tb_textfield";
    case k4BrowseSubsetButton: return "tb_browse_subsets";
    default: return "";
  }
}

QAction* ToolbarItem(QToolBar* bar, int cn) {
  if (!bar) return nullptr;
  for (QAction* a : bar->actions())
    if (tag_of(a) == cn) return a;
  return nullptr;
}

std::string GetButtonLabel(int wn, int cn) {
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!cd) return std::string();
  std::string label = cd->label ? cd->label : "";
  if (label.size() > 255) label = CutUTF8(label, 255);
  // A register icon (tool action 10) names its register.
  if (label.empty() && cd->kind == k4IconButton && cd->extra[1] == 10) {
    unsigned char text[256] = {0};
    GetRegisterText(cd->extra[0] - 1, text);
    label.assign(reinterpret_cast<const char*>(text + 1), text[0]);
  }
  return label;
}

int BrowseSubsetCode(int segment) { return segment == 0 ? 39 : segment == 1 ? 38 : segment == 2 ? 37 : 0; }

DueBadge DueTasksBadge(int overdue, int due) {
  if (overdue > 0) return DueBadge{std::to_string(overdue), true};
  if (due >= 1) return DueBadge{std::to_string(due), false};
  return DueBadge{};
}

QWidget* OSCreatePrevNext(int wn, int cn, bool) {
  const bool archive = WindowDesc(wn) && std::strcmp(WindowDesc(wn)->wclass, "ArchiveWClass") == 0;
  QWidget* box = segments(archive ? QStringList{QStringLiteral("<")} : QStringList{QStringLiteral("<"), QStringLiteral(">")},
                          60, cn, "prevnext");
  auto* group = box->findChild<QButtonGroup*>();
  QObject::connect(group, &QButtonGroup::idClicked, box, [wn](int segment) {
    KeepToolbarThreadWindow keep;
    SetThreadgWn(int16_t(wn));
    EFSetOSSelected(wn);
    if (segment != 0) DoNext(short(wn), 0);
    else DoPrev(short(wn), 0);
  });
  return box;
}

QWidget* OSCreateBrowseSubsets(int wn, int cn, bool) {
  QWidget* box = segments({QStringLiteral("U"), QStringLiteral("G"), QStringLiteral("A")}, 86, cn, "browsesubsets");
  auto* group = box->findChild<QButtonGroup*>();
  QObject::connect(group, &QButtonGroup::idClicked, box, [wn](int segment) { TarnoBrowseSubsetAction(wn, segment); });
  return box;
}

void TarnoBrowseSubsetAction(int wn, int segment) {
  if (!WindowDesc(wn)) return;
  KeepToolbarThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  EFSetOSSelected(wn);
  ToolAction(wn, BrowseSubsetCode(segment), 0, false);
}

void TarnoSegButAction(int wn, int tag) {
  if (!WindowDesc(wn)) return;
  KeepToolbarThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  const int fn = WindowFn(wn);
  RecordMacroClick(wn, tag);
  ControlOK(wn, tag, false);
  // The focus goes back to the field that had it.
  if (WindowDesc(wn)) EFGoto(short(wn), short(fn), 1);
}

void TarnoPDHButAction(int wn, int segment) {
  if (!WindowDesc(wn)) return;
  KeepToolbarThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  const bool mirrored = WindowIsMirrored(short(wn));
  if (segment == 1) {
    RemoveLinkCheck(wn);
  } else if (segment == (mirrored ? 2 : 0)) {
    // The add segment pops up the shell's link menu at the pointer.
    if (OSMenu* menu = GetM4Menu(7)) {
      const QPoint at = QCursor::pos();
      const int tag = QtShellPopUpMenu(menu, at.x(), at.y());
      if (tag >= 0) OSDoMenuItem(menu, tag);
      DisposeM4Menu(&menu);
    }
  }
}

void doMenuItem() {}

void doRegPlusMenuItem(int wn, int tag) {
  if (!WindowDesc(wn)) return;
  KeepToolbarThreadWindow keep;
  SetThreadgWn(int16_t(wn));
  DoRegPlusListMenu(wn, tag, false);
}

std::vector<std::string> toolbarDefaultItemIdentifiers() { return {"tb_flexible_space"}; }

std::vector<std::string> toolbarAllowedItemIdentifiers() {
  return {"tb_flexible_space", "tb_separator",      "tb_dropdown", "tb_pushbutton",
          "tb_iconpushbutton", "tb_textfield",      "tb_prevnext", "tb_drawer",
          "tb_browse_subsets", "tb_checkbox",       "tb_company_logo"};
}

void InsertCompanyLogoItem(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  const QImage* logo = gCompLogo ? QtImageOf(gCompLogo) : nullptr;
  if (!w || !w->toolbar() || !logo || logo->isNull() || !WindowIsNamedClass(short(wn), "MasterWClass")) return;
  QToolBar* bar = w->toolbar();
  for (QAction* a : bar->actions())
    if (a->objectName() == QStringLiteral("tb_company_logo")) return;
  // An image view of the logo's size, second in the toolbar (after the
  // flexible space its default items hold).
  ensure_flexible_space(bar);
  auto* view = new QLabel;
  view->setObjectName(QStringLiteral("tb_company_logo"));
  view->setPixmap(QPixmap::fromImage(*logo));
  view->setFixedSize(logo->size());
  const QList<QAction*> items = bar->actions();
  QAction* item = items.size() > 1 ? bar->insertWidget(items[1], view) : bar->addWidget(view);
  item->setObjectName(QStringLiteral("tb_company_logo"));
}

void OSCreateControlInToolbar(int wn, int cn) {
  TarnoWindow* w = NativeWindowOf(wn);
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!w || !cd) return;
  QToolBar* bar = w->ownToolBar();
  if (ToolbarItem(bar, cn)) return;
  const bool mirrored = WindowIsMirrored(short(wn));
  if (cd->kind == k4BrowseButtonRight) return;
  const std::string id = ToolbarItemIdentifier(cd->kind);
  if (id.empty()) {
    const std::string text = std::string("Missing Stub: ") +
                             (mirrored ? "OSCreateControlInToolbarRTL " : "OSCreateControlInToolbar ") +
                             std::to_string(cd->kind);
    // Every one is logged; the user sees one alert per kind in a run.
    static std::set<std::string> alerted;
    hstring line;
    line.copyc(text.c_str());
    LogText(line, kVerbSilent, nullptr);
    if (alerted.insert(text).second && gShellStubAlert) gShellStubAlert(text);
    return;
  }
  ensure_flexible_space(bar);
  // The item's view for the control (the toolbar delegate's part).
  QWidget* view = nullptr;
  acdesc* slot = WindowAcd(wn, cn);
  uint64_t mask = 0, labelMask = 0;
  if (id == "tb_dropdown") view = reinterpret_cast<QWidget*>(OSCreateDropdown(wn, cn, false, &mask));
  else if (id == "tb_pushbutton") view = OSCreatePushButton(wn, cn, false, &mask);
  else if (id == "tb_iconpushbutton") view = OSCreateIconPushButton(wn, cn, false, &mask);
  else if (id == "tb_textfield") view = OSCreateEditField(wn, cn, false, nullptr, &mask, &labelMask);
  else if (id == "tb_prevnext") view = OSCreatePrevNext(wn, cn, false);
  else if (id == "tb_browse_subsets") view = OSCreateBrowseSubsets(wn, cn, false);
  else if (id == "tb_checkbox") view = OSCreateCheckBox(wn, cn, false, &mask);
  if (!view) return;
  // Only drop-downs, edit fields and check boxes are kept in the slot.
  if (slot && (id == "tb_dropdown" || id == "tb_textfield" || id == "tb_checkbox")) slot->native = view;
  std::vector<ToolbarSlot> items;
  const QList<QAction*> actions = bar->actions();
  for (QAction* a : actions) {
    ToolbarSlot s;
    s.tag = tag_of(a);
    const Cdesc* other = s.tag >= 0 ? GetCdescp(short(wn), short(s.tag)) : nullptr;
    s.known = other != nullptr;
    s.left = other ? other->rect.left : 0;
    items.push_back(s);
  }
  const int index = ToolbarInsertIndex(items, cd->rect.left, mirrored);
  auto* item = new QWidgetAction(bar);
  item->setDefaultWidget(view);
  item->setObjectName(QtText(id));
  item->setData(cn);
  item->setText(QtText(GetButtonLabel(wn, cn)));
  // A menu without entries is not shown: it would open nothing.
  if (view->property(kPullDownEmpty).toBool()) item->setVisible(false);
  if (index < actions.size()) bar->insertAction(actions[index], item);
  else bar->addAction(item);
}

void RemoveToolbarControlItems(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  QToolBar* bar = w ? w->toolbar() : nullptr;
  if (!bar) return;
  for (QAction* a : bar->actions()) {
    const int cn = tag_of(a);
    if (cn < 0) continue;
    a->setData(-4242);
    auto* wa = qobject_cast<QWidgetAction*>(a);
    if (acdesc* slot = WindowAcd(wn, cn); slot && wa && slot->native == wa->defaultWidget()) slot->native = nullptr;
    bar->removeAction(a);
    delete a;
  }
}

bool RemoveToolbarItem(int wn, int cn) {
  TarnoWindow* w = NativeWindowOf(wn);
  QToolBar* bar = w ? w->toolbar() : nullptr;
  QAction* a = bar && cn >= 0 ? ToolbarItem(bar, cn) : nullptr;
  if (!a) return false;
  a->setData(-4242);
  auto* wa = qobject_cast<QWidgetAction*>(a);
  if (acdesc* slot = WindowAcd(wn, cn); slot && wa && slot->native == wa->defaultWidget()) slot->native = nullptr;
  bar->removeAction(a);
  delete a;
  return true;
}

void OSUpdateDropDownMenu(int wn, const Cdesc* cd, int cn) {
  if (!cd) return;
  const int code = cd->value[2];
  if (code == 71 || code == 199 || code == 201) {
    if (RemoveToolbarItem(wn, cn)) OSCreateControlInToolbar(wn, cn);
  } else if (code == 160) {
    TarnoWindow* w = NativeWindowOf(wn);
    QAction* item = w && w->toolbar() ? ToolbarItem(w->toolbar(), cn) : nullptr;
    auto* wa = qobject_cast<QWidgetAction*>(item);
    auto* box = wa ? qobject_cast<QComboBox*>(wa->defaultWidget()) : nullptr;
    if (!box) {
      QWidget* view = GetNonScrollNSControl(wn, cn);
      if (auto* v = dynamic_cast<TarnoView*>(view); v && v->inner()) view = v->inner();
      box = qobject_cast<QComboBox*>(view);
    }
    if (!box) return;
    const QSignalBlocker block(box);
    box->clear();
    for (const OSMenuItem& i : OSLanguageMenu()->items) box->addItem(QString::fromStdString(i.title), i.tag);
    box->setCurrentIndex(box->count() > 0 ? 0 : -1);
  }
}

bool toolbarOverflows(QToolBar* bar) {
  if (!bar) return false;
  if (QLayout* layout = bar->layout()) layout->activate();
  int shown = 0, items = 0;
  for (QAction* a : bar->actions()) {
    if (!a->isVisible()) continue;
    QWidget* view = bar->widgetForAction(a);
    if (!view) continue;
    items++;
    if (view->isVisibleTo(bar)) shown++;
  }
  return shown < items;
}

void checkForToolbarOverflow(int wn) {
  TarnoWindow* w = NativeWindowOf(wn);
  QToolBar* bar = w ? w->toolbar() : nullptr;
  if (!bar || !w->isVisible()) return;
  constexpr int kWidest = 8 * 4096;
  while (toolbarOverflows(bar) && w->width() < kWidest) {
    const int width = w->width() + 5;
    if (w->minimumWidth() == w->maximumWidth()) {
      w->setFixedWidth(width);
    } else {
      if (w->maximumWidth() < width) w->setMaximumWidth(width);
      w->resize(width, w->height());
    }
    w->layoutContent();
  }
}

void M4ControlActivate(int wn, int cn, bool enable) {
  acdesc* slot = WindowAcd(wn, cn);
  QWidget* view = slot && slot->native ? static_cast<QWidget*>(slot->native) : nullptr;
  if (auto* v = dynamic_cast<TarnoView*>(view); v && v->inner()) view = v->inner();
  if (!view) {
    TarnoWindow* w = NativeWindowOf(wn);
    if (auto* wa = qobject_cast<QWidgetAction*>(ToolbarItem(w ? w->toolbar() : nullptr, cn)))
      view = wa->defaultWidget();
  }
  if (view) view->setEnabled(enable);
}
