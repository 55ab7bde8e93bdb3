#include "controls/w4ctllist.h"

#include "base/m4alloc.h"

hcontrol::~hcontrol() = default;

void hcontrol::paint(pctx& ctx) {
  pctx moved = ctx;
  draw(ctx);
  moved.x += left;
  moved.y += top;
  for (int32_t i = 0; i < childCount; i++)
    if (children && children[i]) children[i]->paint(moved);
}

control_list::control_list() : count(0), array(nullptr) {}

control_list::~control_list() {
  for (int32_t i = 0; i < count; i++) delete array[i];
  m4free(array);
  array = nullptr;
  count = 0;
}
