#include "commands/w4menudef.h"

#include "lists/u4errors.h"

namespace {

struct MenuState {
  bool rowMenuOpen = false;
  int subMenuDepth = 0;
  bool itemOrderOpen = false;
};

MenuState& State() {
  thread_local MenuState state;
  return state;
}

bool Refuse(const char* text) {
  ErrorC(text);
  return false;
}

}  // namespace

bool MenuDefinitionStep(const std::string& builder) {
  MenuState& s = State();
  if (builder == "RowMenuBegin") {
    if (s.rowMenuOpen) return Refuse("RowMenuBegin without previous EndRowMenu/EndRowSubMenu");
    s.rowMenuOpen = true;
    s.subMenuDepth = 0;
  } else if (builder == "RowSubMenuBegin") {
    if (!s.rowMenuOpen) return Refuse("RowSubMenuBegin called before RowMenuBegin");
    if (s.subMenuDepth >= 2) return Refuse("Too many RowSubMenuBegin, can't do more than 2 submenus");
    s.subMenuDepth++;
  } else if (builder == "EndRowSubMenu") {
    if (s.subMenuDepth == 0) return Refuse("EndRowSubMenu without matching RowSubMenuBegin");
    s.subMenuDepth--;
  } else if (builder == "EndRowMenu") {
    if (!s.rowMenuOpen) return Refuse("EndRowMenu without previous RowMenuBegin/EndRowSubMenu");
    s.rowMenuOpen = false;
    s.subMenuDepth = 0;
  } else if (builder == "GridViewItemOrderBegin") {
    if (s.itemOrderOpen) return Refuse("GridViewItemOrderBegin before EndGridViewItemOrder");
    s.itemOrderOpen = true;
  } else if (builder == "GridViewItemOrder") {
    if (!s.itemOrderOpen) return Refuse("GridViewItemOrder without GridViewItemOrderBegin");
  } else if (builder == "EndGridViewItemOrder") {
    if (!s.itemOrderOpen) return Refuse("EndGridViewItemOrder without GridViewItemOrderBegin");
    s.itemOrderOpen = false;
  }
  return true;
}

void ResetMenuDefinition() { State() = MenuState{}; }
