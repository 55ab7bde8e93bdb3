// The script editor: the source file in a plain-text editor, coloured by
// running the compiler over it in colouring mode (the compiler reports
// each token's pattern and the lines of its errors and warnings, recorded
// by amac/oshighlight), and completion of routine names.
#include "amac/qt/qtqsleditor.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "amac/oshighlight.h"
#include "amac/qt/qtwindow.h"
#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "compiler/q4comp.h"
#include "vm/q4hash.h"
#include "compiler/q4stmt.h"
#include "compiler/q4unit.h"
#include "vm/m4exec.h"
#include "winmgr/w4window.h"

namespace {

// The compiler's colouring run over the text on this thread's contexts;
// the code it makes is dropped and the emit position given back.
void colouring_compile(const std::string& text) {
  glCompType* comp = GetThreadComp();
  glExecType* exec = GetThreadExec();
  if (!comp || !exec || !HaveIceArea()) return;
  int32_t savedPc = 0;
  StartCompiler(&savedPc, text.data(), int(text.size()), exec, comp);
  m4LangState saved{};
  char savedCode[16];
  SetCompilerLangState(&saved, savedCode);
  comp->colouring = true;
  Co_comp(nullptr, exec, comp);
  comp->colouring = false;
  RestoreCompilerLangState(&saved, savedCode);
  exec->pc = savedPc;
}

// The UTF-16 position of each byte offset of the UTF-8 text.
std::vector<int> utf16_positions(const std::string& text) {
  std::vector<int> at(text.size() + 1, 0);
  int units = 0;
  for (size_t i = 0; i < text.size(); i++) {
    at[i] = units;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  at[text.size()] = units;
  return at;
}

void apply(QTextDocument* document, const std::vector<int>& at, const OSHighlightCall& call) {
  const int size = int(at.size()) - 1;
  const int start = std::clamp(call.start, 0, size), end = std::clamp(call.start + call.length, start, size);
  if (end <= start) return;
  QTextCharFormat format;
  if (call.kind == 1 && (call.pattern == 159 || call.pattern == 203)) {
    format.setUnderlineStyle(QTextCharFormat::DotLine);
    format.setUnderlineColor(call.pattern == 159 ? Qt::red : Qt::yellow);
  } else if (call.pattern != 0) {
    format.setForeground(GUIMakeColor(call.pattern));
  } else {
    return;
  }
  QTextCursor cursor(document);
  cursor.setPosition(at[size_t(start)]);
  cursor.setPosition(at[size_t(end)], QTextCursor::KeepAnchor);
  cursor.mergeCharFormat(format);
}

}  // namespace

void ReloadQSLSource(int wn, QPlainTextEdit* textView) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !textView) return;
  const std::string path(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
  std::string text;
  bool read = false;
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      read = true;
    }
  }
  // The text replaces the old one with every colour gone.
  textView->setPlainText(QString::fromUtf8(text.data(), qsizetype(text.size())));
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  textView->setFont(font);
  if (!read) return;
  const std::string shown = textView->toPlainText().toStdString();
  OSHighlightClear();
  colouring_compile(shown);
  const std::vector<int> at = utf16_positions(shown);
  for (const OSHighlightCall& call : OSHighlightCalls()) apply(textView->document(), at, call);
  OSHighlightClear();
  textView->document()->setModified(false);
}

std::vector<std::string> textViewCompletions(const std::string& partialWord) {
  std::vector<std::string> names;
  if (partialWord.empty()) return names;
  hstring upper;
  upper.copyc(partialWord.c_str());
  UppercaseStr(upper);
  unsigned char prefix[256];
  const int n = upper.length() > 255 ? 255 : upper.length();
  prefix[0] = uint8_t(n);
  std::memcpy(prefix + 1, upper.data(), size_t(n));
  int bucket = -1, entry = -1;
  unsigned char name[256];
  while (QslPrefixInHash(prefix, &bucket, &entry, name)) names.emplace_back(reinterpret_cast<char*>(name + 1), name[0]);
  return names;
}
