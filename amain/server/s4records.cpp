#include "server/s4records.h"
#include "defs/d8defsenv.h"
#include "server/s4clientreq.h"
#include "server/s4dispatch.h"
#include "server/s4login.h"
#include "users/u4userimage.h"
#include "users/u4viewfilter.h"
#include "server/s4records_blocks.h"
#include "server/s4records_locks.h"
#include "server/s4records_rest.h"
#include "server/s4records_save.h"
#include "server/s4remote.h"
#include "server/s4services.h"
#include "server/s4transfer.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "defs/d8lookup.h"
#include "engine/d4pack.h"
#include "engine/d4record.h"
#include "links/l4windowdata.h"
#include "records/m4fielderr.h"
#include "engine/d4byteturn.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4remote.h"
#include "records/m4shared.h"
#include "server/s4reception.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "net/s4profilecount.h"

namespace {

// The record image of one request: the register's record length, zero
// filled; freed with everything it owns.
class RequestImage {
 public:
  explicit RequestImage(FileDesc2* reg) : reg_(reg) {
    if (reg->recLength > 0) {
      h_ = static_cast<M4Handle>(m4malloc(reg->recLength));
      std::memset(h_, 0, size_t(reg->recLength));
    }
  }
  ~RequestImage() { DisposePost(reg_, &h_); }
  RequestImage(const RequestImage&) = delete;
  RequestImage& operator=(const RequestImage&) = delete;
  void* get() { return h_; }

 private:
  FileDesc2* reg_;
  M4Handle h_ = nullptr;
};

// The packed bytes of an image (host order in, left as it was).
std::string Packed(FileDesc2* reg, void* image) {
  if (!image) return {};
  Do_ByteTurnPost(reg, image, kTurnToStored);
  handle_dummy_struct* h = D4RecordPack(reg, image);
  Do_ByteTurnPost(reg, image, kTurnToHost);
  if (!h) return {};
  std::string bytes(reinterpret_cast<const char*>(h), size_t(m4blocksize(h)));
  m4free(h);
  return bytes;
}

void SendLocation(m4area* out) {
  const FieldErrorLocation& at = ThreadFieldError();
  ROSendInt(out, at.field);
  ROSendInt(out, at.row);
  ROSendInt(out, at.rowField);
}

void ResetLocation() { ThreadFieldError() = FieldErrorLocation{}; }

// Unknown registers of these requests are traced with the request's name.
const char* UnknownTrace(int16_t type) {
  switch (type) {
    case mpSRPosition: return "mpSRPosition called with unknown register";
    case mpReadFirstMain: return "mpReadFirstMain called with unknown register";
    case mpReadPostIDNr: return "mpReadPostIDNr called with unknown register";
    case mpBrowseReadPostIDNr: return "mpBrowseReadPostIDNr called with unknown register";
    case mpReadFirstCKey: return "mpReadFirstCKey called with unknown register";
    case mpReadLastCKey: return "mpReadLastCKey called with unknown register";
    case mpReadLastMain: return "mpReadLastMain called with unknown register";
    case mpReadFirstMainWithHtml: return "mpReadFirstMainWithHtml called with unknown register";
    case mpUpdatePost2: return "mpUpdatePost2 called with unknown register";
    case mpNewPost: return "mpNewPost called with unknown register";
    case mpUpdatePostWithHtml: return "mpUpdatePostWithHtml called with unknown register";
  }
  return nullptr;
}

bool KnownRequest(int16_t type) {
  switch (type) {
    case mpSRPosition: case mpInsertPost: case mpRecordExists: case mpRemove: case mpInvalidate:
    case mpPreviousPost: case mpNextPost: case mpUpdatePost2: case mpNewPost: case mpDuplicatePost:
    case mpReadFirstMain: case mpDeletePost: case mpReadPostIDNr: case mpBrowseReadPostIDNr:
    case mpReadFirstCKey: case mpReadLastCKey: case mpReadLastMain: case mpReadFirstSequence:
    case mpReadLastSequence: case mpInsertPostWithHtml: case mpReadFirstMainWithHtml:
    case mpPreviousPostWithHtml: case mpNextPostWithHtml: case mpBrowseReadPostWithHtmlIDNr: case mpUpdatePostWithHtml:
      return true;
  }
  return false;
}

}  // namespace

int16_t DoAC(int16_t type, mem_reader& in, m4area* out) {
  CountProfileRecord();
  if (IsDispatcherOwnRequest(type)) return DoDispatcherOwnRequest(type, in, out);
  if (IsBlockRequest(type)) return DoBlockRequest(type, in, out);
  if (IsLockRequest(type)) return DoLockRequest(type, in, out);
  if (IsRecordsRestRequest(type)) return DoRecordsRestRequest(type, in, out);
  if (IsSaveRequest(type)) return DoSaveRequest(type, in, out);
  if (IsClientConnectionRequest(type)) return DoClientConnectionRequest(type, in, out);
  if (IsLoginRequest(type)) return DoLoginRequest(type, in, out);
  if (IsTransferRequest(type)) return DoTransferRequest(type, in, out);
  if (IsRemoteCallRequest(type)) return DoRemoteCallRequest(type, in, out);
  if (IsServiceRequest(type)) return DoServiceRequest(type, in, out);
  if (!KnownRequest(type)) return kStatusNotAllowed;
  hstring name;
  in.get_string(name);
  hstring cut;
  name.left(255, cut);
  FileDesc2* reg = in.complete() ? NameToVc(gdefsp, cut) : nullptr;
  if (!reg) {
    if (const char* trace = UnknownTrace(type)) M4TraceText(trace, cut);
    return kStatusNotAllowed;
  }
  // A read needs access to the register; a write goes only as far as the
  // user's level of it lets him (and a record link's only as far as his
  // levels of the two records' registers let him change their links).
  bool refused = false;
  switch (type) {
    case mpInsertPost:
    case mpInsertPostWithHtml:
      refused = RequestWriteRefused(reg->cname, true);
      break;
    case mpUpdatePost2:
    case mpUpdatePostWithHtml:
    case mpRemove:
    case mpInvalidate:
    case mpDeletePost:
      refused = RequestWriteRefused(reg->cname, false);
      break;
    default:
      refused = RequestAccessRefused(reg->cname, false);
      break;
  }
  if (refused) return kStatusNotAllowed;
  RequestImage image(reg);
  void* img = image.get();
  // Reads a record of the request into img; false refuses the request.
  auto getPost = [&](void* into) { return in.get_post(reg, into, 1) && in.complete(); };
  // Reads the rest of the request's fields; a request cut short is refused.
  auto complete = [&]() { return in.complete(); };
  // Makes img the blank image a read that finds nothing leaves.
  auto blank = [&]() {
    DisposePostHandle(reg, img);
    if (img && reg->recLength > 0) std::memset(img, 0, size_t(reg->recLength));
  };
  // Whether the session may not write the image: a link record it may not
  // change, or a record its limited access hides (written: the image as it
  // would be stored; else the stored record of its key).
  auto writeRefused = [&](void* post, bool written) {
    return LinkRecordWriteRefused(type, reg, post) || LimitedWriteRefused(reg, post, written);
  };
  // The HTML body of the requests that carry one; false (nothing kept) when
  // the request was cut short.
  auto getBody = [&](bool wanted, handle_dummy_struct** body) {
    if (wanted) in.get_handle(body, nullptr);
    if (complete()) return true;
    if (*body) m4free(*body);
    *body = nullptr;
    return false;
  };
  hstring key;
  char keyText[256];
  auto keyC = [&]() {
    key.tocstr(keyText, 255);
    return keyText;
  };

  switch (type) {
    case mpSRPosition: {
      const int32_t logical = in.get_long();
      in.get_string(key);
      if (!complete()) return kStatusNotAllowed;
      int32_t recid = -1;
      uint64_t seq = 0;
      bool r = m4_ReadLogicalLPCKey(reg, keyC(), logical, img, &recid, &seq, false, nullptr);
      // A record the session may not see is answered as a position past
      // the end: no id, sequence or image of it.
      if (r && !SessionMaySeeRecord(reg, img)) {
        r = false;
        recid = -1;
        seq = 0;
        blank();
      }
      ROSendInt(out, r);
      ROSendRecid(out, recid);
      ROSendSeqnr(out, seq);
      ROSendPost(out, reg, img);
      return kStatusOK;
    }
    case mpRecordExists: {
      if (!getPost(img)) return kStatusNotAllowed;
      int32_t recid = -1;
      // A record the session may not see is answered as one not stored.
      const bool r = Record2Exists(reg, img, &recid) && !StoredRecordHidden(reg, img);
      if (!r) recid = -1;
      ROSendInt(out, r);
      ROSendRecid(out, recid);
      return kStatusOK;
    }
    case mpPreviousPost:
    case mpNextPost:
    case mpPreviousPostWithHtml:
    case mpNextPostWithHtml: {
      if (!getPost(img)) return kStatusNotAllowed;
      in.get_string(key);
      if (!complete()) return kStatusNotAllowed;
      const bool html = type == mpPreviousPostWithHtml || type == mpNextPostWithHtml;
      const bool next = type == mpNextPost || type == mpNextPostWithHtml;
      handle_dummy_struct* body = nullptr;
      bool moved;
      if (html) {
        if (next) moved = m4_NextPostWithHtml(reg, img, keyC(), &body);
        else moved = m4_PreviousPostWithHtml(reg, img, keyC(), &body);
      } else {
        if (next) moved = m4_NextPost(reg, img, keyC());
        else moved = m4_PreviousPost(reg, img, keyC());
      }
      (void)ViewableStep(reg, img, keyC(), next, moved, html ? &body : nullptr);  // limited access
      ROSendPost(out, reg, img);
      if (html) ROSendHandle(out, body);
      if (body) m4free(body);
      return kStatusOK;
    }
    case mpReadFirstMain:
    case mpReadLastMain:
    case mpReadFirstCKey:
    case mpReadLastCKey:
    case mpReadFirstMainWithHtml: {
      const bool withKey = type == mpReadFirstCKey || type == mpReadLastCKey;
      if (withKey) in.get_string(key);
      const int segments = in.get_int();
      const int match = in.get_bool();
      if (!getPost(img)) {
        if (type == mpReadFirstMain) M4Trace("mpReadFirstMain called with corrupt post", nullptr, M4NoType, 0);
        return kStatusNotAllowed;
      }
      int32_t recid = -1, position = 0;
      uint64_t seq = 0;
      handle_dummy_struct* body = nullptr;
      bool r = false;
      switch (type) {
        case mpReadFirstMain: r = m4_ReadFirstLPMain(reg, img, segments, match, &recid, &position); break;
        case mpReadLastMain: r = m4_ReadLastLPMain(reg, img, segments, match, &recid, &position); break;
        case mpReadFirstCKey:
          r = m4_ReadFirstLPCKey(reg, keyC(), img, segments, match, &recid, &position, &seq);
          break;
        case mpReadLastCKey: r = m4_ReadLastCKey(reg, keyC(), img, segments, match, &recid, &position); break;
        default: r = m4_ReadFirstLPMainWithHtml(reg, img, segments, match, &recid, &position, &body); break;
      }
      // Limited access: a hidden record is not found, or the walk steps past
      // it. Nothing of it is answered: neither its id, nor its position or
      // sequence.
      const bool hidden = r && !SessionMaySeeRecord(reg, img);
      r = match ? ViewableRead(reg, img, r)
                : ViewableStep(reg, img, withKey ? keyC() : nullptr, type != mpReadLastMain && type != mpReadLastCKey,
                               r, type == mpReadFirstMainWithHtml ? &body : nullptr, &recid, &position);
      if (hidden && !r) {
        recid = -1;
        position = 0;
        seq = 0;
        if (body) m4free(body);
        body = nullptr;
      } else if (hidden) {
        seq = recid >= 0 ? uint64_t(D4RecordGetSequence(reg, recid)) : 0;
      }
      ROSendInt(out, r);
      ROSendLong(out, position);
      ROSendRecid(out, recid);
      if (type == mpReadFirstCKey) ROSendSeqnr(out, seq);
      ROSendPost(out, reg, img);
      if (type == mpReadFirstMainWithHtml) ROSendHandle(out, body);
      if (body) m4free(body);
      return kStatusOK;
    }
    case mpReadPostIDNr:
    case mpBrowseReadPostIDNr:
    case mpBrowseReadPostWithHtmlIDNr: {
      const int32_t recid = in.get_long();
      in.get_int();
      in.get_bool();
      if (!complete()) return kStatusNotAllowed;
      // Record ids are shared by the companies of a database file: the id
      // of a record another company stored is no record of the session's
      // company, whose rights are the only ones its login checked.
      if (!RecordIdOfThreadCompany(reg, recid)) {
        RecordClear(reg, img);
        ROSendInt(out, 0);
        if (type != mpReadPostIDNr) {
          record_window_data none;
          ROSendRWD(out, &none);
        }
        ROSendPost(out, reg, img);
        if (type == mpBrowseReadPostWithHtmlIDNr) ROSendHandle(out, nullptr);
        return kStatusOK;
      }
      if (type == mpReadPostIDNr) {
        const bool r = ViewableRead(reg, img, m4_ReadPostIDNr(reg, recid, img));
        ROSendInt(out, r);
        ROSendPost(out, reg, img);
        return kStatusOK;
      }
      record_window_data rwd;
      handle_dummy_struct* body = nullptr;
      const bool r = ViewableRead(reg, img, type == mpBrowseReadPostIDNr
                                                ? Do_BrowseReadPostIDNr(reg, recid, img, nullptr, &rwd)
                                                : Do_BrowseReadPostWithHtmlIDNr(reg, recid, img, nullptr, &rwd, &body));
      if (!r && body) {
        m4free(body);
        body = nullptr;
      }
      ROSendInt(out, r);
      ROSendRWD(out, &rwd);
      ROSendPost(out, reg, img);
      if (type == mpBrowseReadPostWithHtmlIDNr) ROSendHandle(out, body);
      if (body) m4free(body);
      return kStatusOK;
    }
    case mpReadFirstSequence:
    case mpReadLastSequence: {
      const int segments = in.get_int();
      const int match = in.get_bool();
      const uint64_t start = in.get_seqnr();
      if (!complete()) return kStatusNotAllowed;
      int32_t recid = -1, position = 0;
      uint64_t seq = 0;
      const bool found =
          type == mpReadFirstSequence
              ? m4_ReadFirstSequence(reg, img, segments, match, &recid, &position, &seq, start, false, nullptr)
              : m4_ReadLastSequence(reg, img, segments, match, &recid, &position, &seq, start);
      const bool r = ViewableRead(reg, img, found);
      // A hidden record is not found, and nothing of it is answered.
      if (found && !r) {
        recid = -1;
        position = 0;
        seq = 0;
      }
      ROSendInt(out, r);
      ROSendLong(out, position);
      ROSendRecid(out, recid);
      ROSendSeqnr(out, seq);
      ROSendPost(out, reg, img);
      return kStatusOK;
    }
    case mpInsertPost:
    case mpInsertPostWithHtml: {
      if (!getPost(img) || writeRefused(img, true)) return kStatusNotAllowed;
      handle_dummy_struct* body = nullptr;
      if (!getBody(type == mpInsertPostWithHtml, &body)) return kStatusNotAllowed;
      const std::string before = Packed(reg, img);
      ResetLocation();
      int32_t recid = -1;
      int16_t error = 0;
      if (type == mpInsertPost) m4_InsertPost1(reg, img, &recid, &error, -1);
      else m4_InsertPostWithHtml(reg, img, &recid, &error, -1, body);
      if (body) m4free(body);
      const bool unchanged = Packed(reg, img) == before;
      ROSendRecid(out, recid);
      ROSendInt(out, error);
      SendLocation(out);
      ROSendBool(out, unchanged);
      if (!unchanged) ROSendPost(out, reg, img);
      return kStatusOK;
    }
    case mpUpdatePost2:
    case mpUpdatePostWithHtml: {
      in.get_long();
      RequestImage old(reg);
      if (!getPost(img) || !getPost(old.get())) return kStatusNotAllowed;
      if (writeRefused(img, true) || writeRefused(old.get(), false)) return kStatusNotAllowed;
      handle_dummy_struct* body = nullptr;
      if (!getBody(type == mpUpdatePostWithHtml, &body)) return kStatusNotAllowed;
      KeepStoredPasswordFields(reg, img, old.get());
      const std::string before = Packed(reg, img);
      ResetLocation();
      int32_t recid = -1;
      int16_t error = 0;
      if (type == mpUpdatePost2) Do_UpdatePost4(reg, img, old.get(), &recid, &error);
      else Do_UpdatePostWithHtml(reg, img, old.get(), &recid, &error, body);
      if (body) m4free(body);
      const bool unchanged = Packed(reg, img) == before;
      ROSendInt(out, error);
      SendLocation(out);
      ROSendRecid(out, recid);
      ROSendBool(out, unchanged);
      if (!unchanged) ROSendPost(out, reg, img);
      return kStatusOK;
    }
    case mpRemove: {
      if (!getPost(img) || writeRefused(img, false)) return kStatusNotAllowed;
      const int32_t value = in.get_long();
      in.get_string(key);
      if (!complete()) return kStatusNotAllowed;
      const bool r = Do_Remove(reg, img, value, key.empty() ? nullptr : keyC());
      ROSendBool(out, r);
      ROSendPost(out, reg, img);
      return kStatusOK;
    }
    case mpInvalidate: {
      if (!getPost(img) || writeRefused(img, false)) return kStatusNotAllowed;
      const bool r = Do_Invalidate(reg, img);
      ROSendBool(out, r);
      ROSendPost(out, reg, img);
      return kStatusOK;
    }
    case mpDeletePost: {
      if (!getPost(img) || writeRefused(img, false)) return kStatusNotAllowed;
      Do_DeletePost(reg, img);
      return kStatusOK;
    }
    case mpNewPost: {
      m4_NewPost(reg, img);
      ROSendPost(out, reg, img);
      return kStatusOK;
    }
    case mpDuplicatePost: {
      if (!getPost(img)) return kStatusNotAllowed;
      m4_DuplicatePost(reg, img);
      ROSendPost(out, reg, img);
      return kStatusOK;
    }
  }
  return kStatusNotAllowed;
}
