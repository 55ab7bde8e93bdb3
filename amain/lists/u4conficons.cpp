#include "lists/u4conficons.h"

#include <cstring>
#include <map>
#include <vector>
#include <utility>

#include "winmgr/w4window.h"

namespace {

struct Stored {
  uint32_t serial = 0;  // the opening the icons belong to
  std::vector<ConfIcon> icons;
};
std::map<int, Stored> g_icons;  // main thread only

}  // namespace

void SetConfWIcons(int wn, std::vector<ConfIcon> icons) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  g_icons[wn] = Stored{d->serial, std::move(icons)};
}

bool GetConf2WIcn(int wn, int index, int16_t* picture1, int16_t* picture2, unsigned char* name, int32_t* target,
                  int16_t* access, int16_t* kind) {
  WindDesc* d = WindowDesc(wn);
  auto it = g_icons.find(wn);
  if (!d || it == g_icons.end() || it->second.serial != d->serial) return false;
  if (index < 0 || size_t(index) >= it->second.icons.size()) return false;
  const ConfIcon& icon = it->second.icons[size_t(index)];
  if (picture1) *picture1 = icon.picture1;
  if (picture2) *picture2 = icon.picture2;
  if (name) {
    const size_t n = icon.name.size() > 255 ? 255 : icon.name.size();
    name[0] = static_cast<unsigned char>(n);
    std::memcpy(name + 1, icon.name.data(), n);
  }
  if (target) *target = icon.target;
  if (access) *access = icon.access;
  if (kind) *kind = icon.kind;
  return true;
}

void ConfWSetScr(int wn, int, int icon) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (d->controls.empty()) d->controls.resize(1);
  d->controls[0].scroll = icon < 0 ? 0 : icon;
}
