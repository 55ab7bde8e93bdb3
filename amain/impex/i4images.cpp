#include "impex/i4images.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "client/m4companies.h"
#include "client/m4outstanding.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "impex/i4filetransfer.h"
#include "impex/i4runs.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "records/m4setvalues.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include <cstdlib>
#include "server/s4services.h"
#include "wire/c4memreader.h"
#include "wire/c4outstanding.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

bool InClient(int company) { return CompanyProgMode(company, 1) == 3; }

handle_dummy_struct* Copy(const std::string& bytes) {
  handle_dummy_struct* h = static_cast<handle_dummy_struct*>(m4malloc(int32_t(bytes.size())));
  if (h && !bytes.empty()) std::memcpy(h, bytes.data(), bytes.size());
  return h;
}

// A button picture kept for the run: whether the record has one, its
// bytes and its kind.
struct ButtonImage {
  bool found = false;
  std::string bytes;
  kImageDataType kind = 0;
};

// Button pictures by "register:code".
struct ButtonImages {
  std::mutex mutex;
  std::unordered_map<std::string, ButtonImage> map;
  ButtonImages() { map.reserve(1024); }
};
ButtonImages& Buttons() {
  static ButtonImages* b = new ButtonImages();
  return *b;
}

struct ImageRequest {
  handle_dummy_struct** image;
  kImageDataType* kind;
  unsigned char* done;
};

}  // namespace

handle_dummy_struct* Send_GetAttachedImageHandle(record& rec, int company, kImageDataType* kind, hstring& name) {
  handle_dummy_struct* picture = nullptr;
  name = hstring();
  *kind = 0;
  FileDesc2* reg = rec.get_fnr();
  if (!reg) return nullptr;
  // The server knows the record's company by its own number.
  const int32_t serverCompany = ClientServerCompany() > 0 ? ClientServerCompany() : company;
  ClientRequest(
      mpGetAttachedImageHandle, reg,
      [&](m4area* a) {
        ROSendPost(a, reg, rec.get_dpr());
        ROSendLong(a, serverCompany);
      },
      [&](mem_reader& in) {
        hstring n;
        in.get_string(n);
        const int16_t k = in.get_int();
        int32_t size = 0;
        in.get_handle(&picture, &size);
        if (!in.complete()) {
          if (picture) m4free(picture);
          picture = nullptr;
          return;
        }
        name = n.length() > 255 ? hstring().copy_data(n.data(), 255) : n;
        *kind = k;
      });
  return picture;
}

handle_dummy_struct* GetAttachedImageHandle(record& rec, int company, kImageDataType* kind, int window) {
  hstring name;
  if (!InClient(GetThreadCompno())) return Do_GetAttachedImageHandle(rec.get_fnr(), rec.get_dpr(), company, name, kind);
  handle_dummy_struct* picture = Send_GetAttachedImageHandle(rec, company, kind, name);
  WindDesc* d = window > 0 ? WindowDesc(window) : nullptr;
  if (name.length() > 0 && d && InClient(GetThreadCompno()) && FileTransfer::Running() == 0) {
    // The window's picture comes by a download of the attachment file.
    m4free(d->imageHandle);
    d->imageHandle = nullptr;
    d->imageFlag = 0;
    const std::string remote(name.data(), size_t(name.length()));
    auto* t = new FileTransfer(remote, "tmp/image.jpg", FileTransfer::kDownload, nullptr, nullptr, -1, false,
                               reinterpret_cast<handle_dummy_struct**>(&d->imageHandle), false);
    d->transferId = t->id();
  }
  return picture;
}

handle_dummy_struct* GetButtonImageHandle(int window, const char* code, const char* registerName,
                                          kImageDataType* kind) {
  const std::string key = std::string(registerName ? registerName : "") + ":" + (code ? code : "");
  {
    ButtonImages& b = Buttons();
    std::lock_guard<std::mutex> lock(b.mutex);
    auto it = b.map.find(key);
    if (it != b.map.end()) {
      if (!it->second.found) return nullptr;
      // The kind comes with the bytes: a caller cannot show them without it.
      if (kind) *kind = it->second.kind;
      return Copy(it->second.bytes);
    }
  }
  handle_dummy_struct* picture = nullptr;
  FileDesc2* reg = registerName ? NameToVc(gdefsp, registerName) : nullptr;
  const KeyDesc* main = reg ? MainKeyKdp(reg) : nullptr;
  if (reg && main && main->segCount > 0) {
    record r(reg);
    const KeySeg& seg = KeySegs(main)[0];
    if (seg.segFo >= 0) {
      char* at = static_cast<char*>(r.get_dpr()) + seg.segFo;
      if (seg.segType == M4Long) {
        const int32_t n = int32_t(std::strtol(code ? code : "", nullptr, 10));
        std::memcpy(at, &n, 4);
      } else if (seg.segType == M4Str) {
        hstring text;
        text.copyc(code ? code : "");
        SetDBStr(reinterpret_cast<hstring*>(at), text);
      }
      WindDesc* d = WindowDesc(window);
      const int company = d ? d->company : GetThreadCompno();
      if (m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxExact, nullptr, nullptr))
        picture = GetAttachedImageHandle(r, company, kind, -1);
    }
  }
  ButtonImages& b = Buttons();
  std::lock_guard<std::mutex> lock(b.mutex);
  ButtonImage kept;
  kept.found = picture != nullptr;
  if (picture) {
    kept.bytes.assign(reinterpret_cast<const char*>(picture), size_t(m4blocksize(picture)));
    kept.kind = kind ? *kind : 0;
  }
  b.map[key] = std::move(kept);
  return picture;
}

void ClearButtonImages() {
  ButtonImages& b = Buttons();
  std::lock_guard<std::mutex> lock(b.mutex);
  b.map.clear();
}

void Do_GetRecordImage(FileDesc2* reg, int32_t recid, handle_dummy_struct** image, int16_t* kind,
                       unsigned char* done) {
  if (reg) {
    record r(reg);
    if (m4_ReadPostIDNr(reg, recid, r.get_dpr())) *image = GetAttachedImageHandle(r, GetThreadCompno(), kind, 0);
  }
  if (done) *done = 1;
}

void GetRecordImage(int window, const int32_t& recordId, handle_dummy_struct** image, kImageDataType* kind,
                    unsigned char* done) {
  FileDesc2* reg = WindowFile(window);
  if (InClient(GetThreadCompno())) Send_GetRecordImage(window, recordId, image, kind, done);
  else Do_GetRecordImage(reg, recordId, image, kind, done);
}

void Send_GetRecordImage(int window, const int32_t& recordId, handle_dummy_struct** image, kImageDataType* kind,
                         unsigned char* done) {
  FileDesc2* reg = WindowFile(window);
  m4area* body = NewM4Area();
  const char* name = reg ? GetView2Name(reg) : "";
  ROSendCStr(body, name);
  ROSendLong(body, recordId);
  auto* context = static_cast<ImageRequest*>(m4malloc(sizeof(ImageRequest)));
  *context = {image, kind, done};
  if (!SendAsyncM4Message(mpGetRecordIDImage, body, Send_GetRecordImage_Callback, context, window)) {
    // Not sent: the callback never runs; the caller still learns it ended.
    m4free(context);
    if (done) *done = 1;
  }
  FreeM4Area(body);
}

int Send_GetRecordImage_Callback(m4message* message) {
  auto* context = static_cast<ImageRequest*>(message->context);
  if (!context) return 0;
  mem_reader& in = message->reader;
  const int16_t kind = in.get_int();
  handle_dummy_struct* picture = nullptr;
  int32_t size = 0;
  in.get_handle(&picture, &size);
  if (in.complete()) {
    *context->kind = kind;
    *context->image = picture;
  } else if (picture) {
    m4free(picture);
  }
  if (context->done) *context->done = 1;
  m4free(context);
  message->context = nullptr;
  return 0;
}
