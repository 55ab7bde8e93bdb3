#include "wire/c4request.h"

#include <atomic>
#include <cstdio>

#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "files/f4log.h"
#include "wire/c4memreader.h"

namespace {

std::atomic<M4Transport> g_transport{nullptr};

}  // namespace

M4Transport SetM4Transport(M4Transport transport) { return g_transport.exchange(transport); }

const char* ClientMessageName(int16_t type) {
  switch (type) {
    case mpSRPosition: return "mpSRPosition";
    case mpInsertPost: return "mpInsertPost";
    case mpRecordExists: return "mpRecordExists";
    case mpRemove: return "mpRemove";
    case mpInvalidate: return "mpInvalidate";
    case mpPreviousPost: return "mpPreviousPost";
    case mpNextPost: return "mpNextPost";
    case mpUpdatePost2: return "mpUpdatePost2";
    case mpNewPost: return "mpNewPost";
    case mpDuplicatePost: return "mpDuplicatePost";
    case mpReadFirstMain: return "mpReadFirstMain";
    case mpSavePost: return "mpSavePost";
    case mpDeletePost: return "mpDeletePost";
    case mpReadPostIDNr: return "mpReadPostIDNr";
    case mpBrowseReadPostIDNr: return "mpBrowseReadPostIDNr";
    case mpReadFirstCKey: return "mpReadFirstCKey";
    case mpReadLastCKey: return "mpReadLastCKey";
    case mpReadLastMain: return "mpReadLastMain";
    case mpRecordStore: return "mpRecordStore";
    case mpStarSearch: return "mpStarSearch";
    case mpReadFirstSequence: return "mpReadFirstSequence";
    case mpReadLastSequence: return "mpReadLastSequence";
    case mpUpdatePostWithHtml: return "mpUpdatePostWithHtml";
    case mpBrowseReadPostWithHtmlIDNr: return "mpBrowseReadPostWithHtmlIDNr";
    case mpInsertPostWithHtml: return "mpInsertPostWithHtml";
    case mpReadFirstMainWithHtml: return "mpReadFirstMainWithHtml";
    case mpPreviousPostWithHtml: return "mpPreviousPostWithHtml";
    case mpNextPostWithHtml: return "mpNextPostWithHtml";
  }
  return "request";
}

void StartMessage() {}

bool SendM4Message(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader) {
  *reply = nullptr;
  reader->clear();
  M4Transport transport = g_transport.load();
  int16_t status = kStatusNoServer;
  if (transport) {
    const unsigned char level = GetThreadSendLevel();
    SetThreadSendLevel(level + 1);
    status = transport(type, body, reply);
    SetThreadSendLevel(level);
  }
  if (status != kStatusOK) {
    char text[120];
    std::snprintf(text, sizeof text, "SendM4Message %s (%d) failed, status %d", ClientMessageName(type), type,
                  status);
    LogCText(text, kVerbSilent, nullptr);
    if (*reply) m4free(*reply);
    *reply = nullptr;
    reader->failed = 1;
    return false;
  }
  if (*reply) reader->set(*reply, m4blocksize(*reply), 0);
  return true;
}

bool EndMessage(mem_reader& reader) {
  if (!reader.failed) return true;
  LogCText("EndMessage: the reply could not be decoded", kVerbSilent, nullptr);
  reader.clear();
  return false;
}

bool EndMessage() { return true; }
