// The HTML editor of a window's text field: a rich-text editor whose
// document is the window's page, formatted by the toolbar's commands and
// kept in step with the record. Only amac/qt/ and the desktop tests
// include this header.
#pragma once

#include <QTextEdit>

#include <string>
#include <vector>

class TarnoHTMLEditor : public QTextEdit {
 public:
  TarnoHTMLEditor(int wn, int tag, QWidget* parent = nullptr);
  int Wn;
  int tag() const { return tag_; }
  // Shows the page (no base address); the page loaded last is kept.
  void loadHTMLString(const std::string& page);
  // The document's markup as the editor gives it.
  std::string outerHTML() const;
  // Whether the editor shows the page: the page it loaded, unchanged
  // since, or markup equal to its document's.
  bool shows(const std::string& page) const;

 protected:
  // The document's pictures: cid: addresses from the window's record and
  // data: addresses; nothing else is loaded (no files, no network).
  QVariant loadResource(int type, const QUrl& name) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int tag_;
  std::string loaded_;
};

// The editor of window wn's text field: the last edit field (kind 43) of
// field type 40 whose view is an HTML editor; null without one.
TarnoHTMLEditor* HTMLEditor(int wn);
// Runs one formatting or editing command on the editor (no edit check).
void HtmlEditorCommand(TarnoHTMLEditor* editor, const std::string& name);
// Reserves the first free name for a pasted picture in the folder:
// img1.png, img2.png, ... that no file there has and no name of attached
// ends with (any case), made as an empty file of this user's only. Its
// path, or empty when none could be made.
std::string ReservePastedImage(const std::string& folder, const std::vector<std::string>& attached = {});
// Fills the HTML editor hooks (platform/oshtmledit.h).
void QtHtmlEditInstall();
