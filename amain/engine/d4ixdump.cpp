#include "engine/d4ixdump.h"

#include <cstdint>
#include <cstring>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4collate.h"
#include "engine/d4btree.h"
#include "engine/d4cache.h"
#include "engine/d4desc.h"
#include "engine/d4index.h"
#include "engine/d4key.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "values/m4numtext.h"
#include "values/m4val.h"

namespace {

void Log(const std::string& line) { LogCText(line.c_str(), kVerbosity(3), nullptr); }

std::string Padded(int value, int width) {
  std::string s = std::to_string(value);
  while (int(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

std::string DecimalText(const uint8_t* seg) {
  m4val v = {};
  std::memcpy(v.b, seg + 1, 15);
  if (seg[0] == 0) {
    m4val magnitude;
    m4valcompl(&v, &magnitude);
    v = magnitude;
    SetNegVal(&v);
  }
  hstring text;
  DoValToStr(&v, '.', true, 7, ' ', true, text);
  std::string s(text.data() ? text.data() : "", size_t(text.length()));
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string SegmentText(int type, const uint8_t* seg, int length) {
  std::string out;
  int base = BaseType(type);
  if (base == M4Str) {
    if (type == M4RLink || type == M4PrcStr || type == M4RebStr) {
      MemToHex(seg, length, out);
      return out;
    }
    int n = 0;
    while (n < length && seg[n]) n++;
    hstring text;
    weight_string_to_string(nullptr, nullptr, seg, n, text);
    return std::string(text.data() ? text.data() : "", size_t(text.length()));
  }
  switch (base) {
    case M4Val:
      if (length >= 16) return DecimalText(seg);
      break;
    case M4Chk: case M4Rad: case M4Int:
      if (length >= 2) return std::to_string(IntegerFromSearch(seg));
      break;
    case M4Long:
      if (length >= 4) return std::to_string(LongIntFromSearch(seg));
      break;
    case M4Date:
      if (length >= 6)
        return Padded(IntegerFromSearch(seg), 4) + "-" + Padded(IntegerFromSearch(seg + 2), 2) + "-" +
               Padded(IntegerFromSearch(seg + 4), 2);
      break;
    case M4Time:
      if (length >= 4)
        return std::to_string(CharFromSearch(seg)) + ":" + std::to_string(CharFromSearch(seg + 1)) + ":" +
               std::to_string(CharFromSearch(seg + 2)) + "." + std::to_string(CharFromSearch(seg + 3));
      break;
    case M4UUID:
      if (length >= 20) {
        std::string hex;
        MemToHex(seg, 20, hex);
        for (int i = 0; i < 5; i++) out += (i ? "-" : "") + hex.substr(size_t(i) * 8, 8);
        return out;
      }
      break;
    default:
      break;
  }
  MemToHex(seg, length, out);
  return out;
}

std::string DpText(int32_t dp) {
  hstring h;
  h.cat_dp(dp);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

void DoPrintIndex(DiskPtr dp, KeyDesc* kd, int depth, int levels, DataBaseVersionType* v) {
  std::string prefix(size_t(depth - 1) * 2, ' ');
  bool leaf = depth == levels;
  cacheSectorType* slot = D4CacheLookup(v->cache, dp);
  D4Node node;
  if (!D4ReadNode(dp, leaf, node, v, true)) {
    Log(prefix + "unreadable node at: " + std::to_string(uint64_t(D4DpSector(dp)) * 512));
    return;
  }
  Log(prefix + (slot ? (slot->dirty() ? "dirty node at: " : "clean node at: ") : "new node at: ") +
      std::to_string(uint64_t(D4DpSector(dp)) * 512) + " with " + std::to_string(node.atoms.size()) +
      " atoms and " + std::to_string(node.total) + " logical children");
  if (node.atoms.empty()) return;
  for (const D4Atom& a : node.atoms) {
    std::string key;
    if (a.keyLength > 0 && kd && a.keyLength >= kd->segCount) KeyToString(kd, a.payload.data(), key, a.keyLength);
    if (leaf) {
      Log(prefix + "key: " + key + ", record: " + DpText(a.recid));
      continue;
    }
    Log(prefix + "key: " + key + ", daughter: " + DpText(a.child));
    DiskPtr child = DiskPtr(a.child);
    if (child == kNoDp) {
      Log(prefix + "skipping node, disk pointer is -1");
    } else if (D4DpSector(child) >= D4LogicalEndSector(v)) {
      Log(prefix + "skipping node, disk pointer " + DpText(a.child) + " is outside logical EOF (" +
          std::to_string(D4LogicalEndSector(v)) + ")");
    } else {
      DoPrintIndex(child, kd, depth + 1, levels, v);
    }
  }
  Log(prefix + "end of node");
  Log("");
}

}  // namespace

void MemToHex(const uint8_t* bytes, int count, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < count; i++) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
}

void KeyToString(KeyDesc* kd, const uint8_t* key, std::string& out, int length) {
  out.clear();
  AppendKeyToString(kd, key, out, length);
}

void AppendKeyToString(KeyDesc* kd, const uint8_t* key, std::string& out, int length) {
  int n = kd ? kd->segCount : 0;
  for (int j = 0; j < n; j++) {
    if (j) out += ',';
    out += std::to_string(key[j]);
  }
  out += " ";
  int from = 0;
  for (int j = 0; j < n; j++) {
    int to = key[j];
    if (to < from) break;
    const bool cut = length >= 0 && n + to > length;
    if (cut) to = length - n;
    if (to < from) break;
    if (j) out += "|";
    out += SegmentText(KeySegs(kd)[j].segType, key + n + from, to - from);
    if (cut) break;
    from = to;
  }
}

void D4LogRecordAndKey(FileDesc2* fd, KeyDesc* kd) {
  std::string line = "DB-LOG";
  line += fd ? std::string(" fide = ") + fd->cname : std::string(" fide = NIL ");
  if (kd) line += " kdp->textstart = " + std::string(reinterpret_cast<const char*>(kd->name + 1), kd->name[0]);
  Log(line);
}

void D4LogBlock(const BlockDesc* block) {
  Log(block ? std::string("DB-LOG bln = ") + block->cname : std::string("DB-LOG bln = NIL "));
}

void D4PrintIndex(FileDesc2* fd, const unsigned char* name, int company, KeyDesc* kd) {
  if (!fd) {
    Log("register not found");
    return;
  }
  if (gbasep && gbasep->cmd.noIndexDumps) {
    Log("index dumps disabled");
    return;
  }
  DataBaseVersionType* v = D4Thread().dv;
  int slot;
  if (!FindIndexHeadUC(name, kd, false, false, company, &slot, v)) {
    Log("index head not found");
    return;
  }
  const KeyMasterArrType& head = v->keyMasterArr[slot];
  DoPrintIndex(head.root, kd, 1, head.levels, v);
}
