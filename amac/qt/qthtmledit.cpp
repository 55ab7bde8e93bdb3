// The HTML editor on QTextEdit: the page of the window's text field as a
// rich-text document. Formatting and editing commands go through the same
// edit check as typing (a record that may not be edited refuses them);
// pictures become attachments of the record, referred to as cid: images.
#include "amac/qt/qthtmledit.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>
#include <QTextList>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/oshtmledit.h"
#include "platform/osweb.h"
#include "platform/oswindows.h"
#include "amac/qt/qtfields.h"
#include "amac/qt/qtshell.h"
#include "amac/qt/qttext.h"
#include "amac/qt/qtwindow.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "engine/d4fatal.h"
#include "engine/d4types.h"
#include "mail/n4attachfile.h"
#include "records/m4record.h"
#include "winmgr/w4attach.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4htmledit.h"
#include "winmgr/w4window.h"

namespace {

std::string page_of(int wn) {
  hstring page;
  GetWindowHtml(short(wn), page);
  return std::string(page.data() ? page.data() : "", size_t(page.length()));
}

// Whether the window lets its field be edited now (an unchanged record
// goes into edit state; a refusal is the core's to show).
bool may_edit(int wn, TarnoHTMLEditor* editor) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  // A window without a record keeps the text in its variables.
  return !d->ra || CommonTextShouldBeginEditing(editor, wn, true);
}

void toggle_char(QTextEdit* editor, void (*apply)(QTextCharFormat&, const QTextCharFormat&)) {
  QTextCharFormat format;
  apply(format, editor->currentCharFormat());
  editor->mergeCurrentCharFormat(format);
}

void make_list(QTextEdit* editor, QTextListFormat::Style style) {
  QTextCursor cursor = editor->textCursor();
  if (QTextList* list = cursor.currentList(); list && list->format().style() == style) {
    // The same list again takes the paragraph out of it.
    QTextBlockFormat block = cursor.blockFormat();
    list->remove(cursor.block());
    block.setIndent(0);
    cursor.setBlockFormat(block);
    return;
  }
  cursor.createList(style);
}

void indent(QTextEdit* editor, int by) {
  QTextCursor cursor = editor->textCursor();
  QTextBlockFormat block = cursor.blockFormat();
  block.setIndent(std::max(0, block.indent() + by));
  cursor.setBlockFormat(block);
}

void attach_image(int wn, const std::string& path) {
  TarnoHTMLEditor* editor = HTMLEditor(wn);
  if (!editor || !may_edit(wn, editor) || path.empty()) return;
  static const char* const kTypes[] = {".gif", ".jpg", ".jpeg", ".png"};
  bool image = false;
  for (const char* type : kTypes)
    if (path.size() >= std::strlen(type) && path.compare(path.size() - std::strlen(type), std::string::npos, type) == 0)
      image = true;
  if (!image) return;
  const size_t cut = path.find_last_of("/:\\");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  std::string stored;
  if (!AttachNamedFileUuid(path, WindowFile(wn), GetRa(wn), WindowCompany(wn), name, nullptr, &stored, "CID") ||
      stored.empty())
    return;
  // The editor asks for the cid: address, served from the attachment.
  editor->textCursor().insertHtml(QtText("<img src=\"cid:" + stored + "\"></img>"));
}

void paste_image(int wn, TarnoHTMLEditor* editor, const QImage& image) {
  if (!may_edit(wn, editor)) return;
  if (WindowState(wn) == 1 || image.isNull()) return;
  QDir().mkpath(QStringLiteral("tmp"));
  std::vector<std::string> attached;
  ForEachWindowAttachment(wn, [&attached](record& attachment) {
    hstring name;
    attachment.get_string("FileName", name);
    attached.emplace_back(name.data() ? name.data() : "", size_t(name.length()));
    return true;
  });
  const std::string path = ReservePastedImage("tmp", attached);
  if (path.empty()) return;
  QFile file(QtText(path));
  // The reserved file is filled in place: nobody else can have opened it.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.save(&file, "PNG")) {
    file.close();
    QFile::remove(QtText(path));
    return;
  }
  file.close();
  attach_image(wn, path);
  QFile::remove(QtText(path));
}

void format(int wn, const char* command) {
  TarnoHTMLEditor* editor = HTMLEditor(wn);
  if (!editor || !may_edit(wn, editor)) return;
  HtmlEditorCommand(editor, command);
}

void command(int wn, const char* name) {
  TarnoHTMLEditor* editor = HTMLEditor(wn);
  if (!editor) return;
  const std::string n = name;
  if (n == "copy") {
    editor->copy();
    return;
  }
  if (!n.empty() && n[0] == '?') {
    M4Trace(n.c_str() + 1, nullptr, M4Str);
    return;
  }
  if (!may_edit(wn, editor)) return;
  if (n == "cut") {
    editor->cut();
  } else if (n == "paste") {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (data && data->hasImage()) paste_image(wn, editor, qvariant_cast<QImage>(data->imageData()));
    else editor->paste();
  } else if (n.rfind("fontcolor", 0) == 0) {
    // The colour panel colours the selection's text.
    QPointer<TarnoHTMLEditor> target(editor);
    auto* panel = new QColorDialog(editor->textColor(), editor);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QColorDialog::colorSelected, editor, [target](const QColor& colour) {
      if (target) target->setTextColor(colour);
    });
    panel->open();
  } else if (n.rfind("textbg", 0) == 0) {
    // The colour panel, continuous, colours the document's background.
    QPointer<TarnoHTMLEditor> target(editor);
    auto* panel = new QColorDialog(editor);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QColorDialog::currentColorChanged, editor, [target](const QColor& colour) {
      if (!target) return;
      QTextFrameFormat root = target->document()->rootFrame()->frameFormat();
      root.setBackground(colour);
      target->document()->rootFrame()->setFrameFormat(root);
    });
    panel->open();
  } else if (n.rfind("link", 0) == 0) {
    // Links are not made here.
  } else if (n.rfind("image", 0) == 0) {
    std::string path;
    if (WindowState(wn) != 1 && QtShellOpenPanel(path, {"png", "jpeg", "jpg", "gif"}, false, "", "")) {
      attach_image(wn, path);
      return;
    }
    M4Beep();
  } else {
    HtmlEditorCommand(editor, n);
  }
}

void update(int wn) {
  if (!WindowHasHtmlEditor(short(wn)) || !WindowShouldAttachHtml(short(wn))) return;
  TarnoHTMLEditor* editor = HTMLEditor(wn);
  if (!editor) return;
  const std::string page = page_of(wn);
  // An equal page is not loaded again: the caret and undo history stay.
  if (!editor->shows(page)) editor->loadHTMLString(page);
}

}  // namespace

TarnoHTMLEditor::TarnoHTMLEditor(int wn, int tag, QWidget* parent) : QTextEdit(parent), Wn(wn), tag_(tag) {
  setObjectName(QStringLiteral("htmleditor_%1").arg(tag));
  setAcceptRichText(true);
  QObject::connect(this, &QTextEdit::textChanged, this, [this] {
    if (hasFocus()) controlTextDidChange(Wn, tag_, this);
  });
}

std::string ReservePastedImage(const std::string& folder, const std::vector<std::string>& attached) {
  for (int i = 1; i < 100000; i++) {
    const std::string name = "img" + std::to_string(i) + ".png";
    const bool taken = std::any_of(attached.begin(), attached.end(), [&name](const std::string& a) {
      return a.size() >= name.size() && strcasecmp(a.c_str() + a.size() - name.size(), name.c_str()) == 0;
    });
    if (taken) continue;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

QVariant TarnoHTMLEditor::loadResource(int type, const QUrl& name) {
  // What is not served is answered empty: the document would otherwise
  // read a local file itself.
  const QVariant nothing = type == QTextDocument::ImageResource ? QVariant(QImage()) : QVariant(QByteArray());
  const std::string url = name.toString().toStdString();
  QByteArray bytes;
  if (CidScheme(url)) {
    std::string data;
    if (CidPicture(Wn, url, &data, nullptr) != 0) return nothing;
    bytes = QByteArray(data.data(), qsizetype(data.size()));
  } else if (name.scheme().compare(QStringLiteral("data"), Qt::CaseInsensitive) == 0) {
    const QByteArray text = name.toEncoded();
    const qsizetype comma = text.indexOf(',');
    if (comma < 0) return nothing;
    const QByteArray head = text.left(comma);
    const QByteArray body = QByteArray::fromPercentEncoding(text.mid(comma + 1));
    bytes = head.endsWith(";base64") ? QByteArray::fromBase64(body) : body;
  } else {
    return nothing;
  }
  if (type == QTextDocument::ImageResource) return QImage::fromData(bytes);
  return bytes;
}

void TarnoHTMLEditor::loadHTMLString(const std::string& page) {
  const QSignalBlocker block(this);
  setHtml(QtText(page));
  document()->setModified(false);
  loaded_ = page;
  update();
}

std::string TarnoHTMLEditor::outerHTML() const { return toHtml().toStdString(); }

bool TarnoHTMLEditor::shows(const std::string& page) const {
  return (page == loaded_ && !document()->isModified()) || page == outerHTML();
}

void TarnoHTMLEditor::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  controlTextDidBeginEditing(Wn, tag_, this);
}

void TarnoHTMLEditor::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  textDidEndEditing(Wn, tag_, this);
}

TarnoHTMLEditor* HTMLEditor(int wn) {
  if (wn < 1 || wn > 100 || !WindowOpen(wn)) return nullptr;
  const int count = WdCntControls(short(wn));
  for (int cn = count - 1; cn >= 0; cn--) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (!cd || cd->kind != k4EditField || cd->fieldType != M4TextField) continue;
    acdesc* a = WindowAcd(wn, cn);
    if (!a || !a->native) return nullptr;
    return GetSubviewOfType<TarnoHTMLEditor>(static_cast<QWidget*>(a->native));
  }
  return nullptr;
}

void HtmlEditorCommand(TarnoHTMLEditor* editor, const std::string& name) {
  if (!editor) return;
  if (name == "bold") {
    toggle_char(editor, [](QTextCharFormat& f, const QTextCharFormat& now) {
      f.setFontWeight(now.fontWeight() > QFont::Normal ? QFont::Normal : QFont::Bold);
    });
  } else if (name == "italic") {
    toggle_char(editor, [](QTextCharFormat& f, const QTextCharFormat& now) { f.setFontItalic(!now.fontItalic()); });
  } else if (name == "underline") {
    toggle_char(editor, [](QTextCharFormat& f, const QTextCharFormat& now) { f.setFontUnderline(!now.fontUnderline()); });
  } else if (name == "strikethrough") {
    toggle_char(editor, [](QTextCharFormat& f, const QTextCharFormat& now) { f.setFontStrikeOut(!now.fontStrikeOut()); });
  } else if (name == "insertUnorderedList") {
    make_list(editor, QTextListFormat::ListDisc);
  } else if (name == "insertOrderedList") {
    make_list(editor, QTextListFormat::ListDecimal);
  } else if (name == "justifycenter") {
    editor->setAlignment(Qt::AlignHCenter);
  } else if (name == "justifyleft") {
    editor->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  } else if (name == "justifyright") {
    editor->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
  } else if (name == "indent") {
    indent(editor, 1);
  } else if (name == "outdent") {
    indent(editor, -1);
  } else if (name == "undo") {
    editor->undo();
  } else if (name == "redo") {
    editor->redo();
  }
  // The change reaches the core as typing does.
  if (editor->hasFocus()) controlTextDidChange(editor->Wn, editor->tag(), editor);
}

void QtHtmlEditInstall() {
  gOSHtmlEditShell.format = format;
  gOSHtmlEditShell.command = command;
  gOSHtmlEditShell.update = update;
  gOSHtmlEditShell.attachImage = attach_image;
}
