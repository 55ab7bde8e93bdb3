// A text rendering of a window definition block for the window-definition
// tests: the window line, then one line per control (kind, rectangle as
// top left bottom right, field, label, mnemonic and its position, tile and
// the kind's values), compared against golden files in tests/qsl/windefs/.
// TARNO_UPDATE_GOLDEN=1 rewrites the golden files instead of comparing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testnumbered.h"
#include "defs/d8controls.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"

namespace windump {

inline std::string FieldName(const FileDesc2* fide, int fo) {
  if (fo < 0) return "-";
  if (fide)
    if (const FieldDesc* fd = FieldFoDesc(fide, fo))
      return std::string(reinterpret_cast<const char*>(fd->name + 1), fd->name[0]);
  return NumberedText("@", fo);
}

inline std::string Render(const uint8_t* block) {
  std::ostringstream out;
  const WcdType* w = WindowWcdp(block);
  const FileDesc2* fide = w->registerName[0] ? NameToVc(nullptr, w->registerName) : nullptr;
  out << "window " << w->className << " kind " << w->kind << " title \"" << WindowDefTitle(block) << "\"\n";
  out << "  rect " << w->rect.top << " " << w->rect.left << " " << w->rect.bottom << " " << w->rect.right
      << " options " << w->options << " register " << (w->registerName[0] ? w->registerName : "-")
      << " recsize " << w->recordSize << " toolbar " << w->toolbarHeight << "\n";
  int count = WdCnt(block, kR4Controls);
  for (int i = 0; i < count; ++i) {
    const Cdesc* cd = GetCdescp(block, i);
    out << "  " << cd->kind << " rect " << cd->rect.top << " " << cd->rect.left << " " << cd->rect.bottom << " "
        << cd->rect.right << " field " << FieldName(fide, cd->fieldOffset);
    if (cd->fieldOffset < 0 && cd->text2[0]) out << " (" << cd->text2 << ")";
    out << " label \"" << (cd->label ? cd->label : "") << "\" mn " << cd->mnemonic << "@" << cd->mnemonicPos
        << " tile " << cd->tile << " v " << cd->value[0] << "," << cd->value[2] << " cmd " << cd->command;
    if (cd->kind == k4EditField)
      out << " type " << cd->fieldType << " state " << cd->editState << " len " << cd->maxLength;
    if (cd->kind == k4StaticText) out << " at " << cd->staticX << "," << cd->staticY;
    if (cd->iconNumber) out << " icon " << cd->iconNumber << "/" << cd->iconPlacement;
    if (cd->offsetForm) out << " offset-form";
    out << "\n";
  }
  for (int i = 0; i < WdCnt(block, kR4MenuItems); ++i) {
    const SpecMenuItem* m = GetSpecMenuItemp(block, i);
    out << "  menu \"" << std::string(reinterpret_cast<const char*>(m->pTitle + 1), m->pTitle[0]) << "\" key "
        << m->mnemonic << " cmd " << m->command << " group " << m->groupType << "\n";
  }
  for (int i = 0; i < WdCnt(block, kR4Matrices); ++i) {
    const MatrixDesc* m = GetMatrixDescp(block, i);
    out << "  matrix rect " << m->rect.top << " " << m->rect.left << " " << m->rect.bottom << " " << m->rect.right
        << " rowlen " << m->rowLength << " columns " << m->columnCount << " rows " << m->rows << "\n";
  }
  for (int i = 0; i < WdCnt(block, kR4MatrixColumns); ++i) {
    const Cdesc* cd = GetMcdescp(block, i);
    out << "    column " << cd->columnNumber << " width " << cd->columnWidth << " fo " << cd->fieldOffset << " type "
        << cd->fieldType << " page " << cd->flipPage << " label \"" << (cd->label ? cd->label : "") << "\"\n";
  }
  for (int i = 0; i < WdCnt(block, kR4RecordLists); ++i) {
    const RecordListDesc* rl = GetRecordListDescp(block, i);
    out << "  recordlist " << rl->registerName << " rect " << rl->rect.top << " " << rl->rect.left << " "
        << rl->rect.bottom << " " << rl->rect.right << "\n";
  }
  for (int i = 0; i < WdCnt(block, kR4RecordListColumns); ++i) {
    const Rlcdesc* c = GetRlcdescp(block, i);
    out << "    rlcol field " << c->fieldNumber << " x-width " << c->width << " follows " << c->follows << " type "
        << c->type << " len " << c->length << " label \""
        << std::string(reinterpret_cast<const char*>(c->pLabel + 1), c->pLabel[0]) << "\" mn " << c->mnemonic << "@"
        << c->mnemonicPos << "\n";
  }
  return out.str();
}

// Compares the rendering with tests/qsl/windefs/<name>.golden.
inline void ExpectGolden(const std::string& name, const std::string& text) {
  std::string path = std::string(TARNO_SOURCE_DIR) + "/tests/qsl/windefs/" + name + ".golden";
  if (const char* update = std::getenv("TARNO_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(path) << text;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(text, want.str()) << "rendering of " << name << " differs from " << path;
}

}  // namespace windump
