#include "server/s4services.h"

#include "base/m4thread.h"
#include "files/f4log.h"
#include "server/s4atreception.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "wire/c4kinds.h"
#include "wire/c4request.h"

bool IsServiceRequest(int16_t type) {
  return IsListRequest(type) || IsRunRequest(type) || IsJournalRequest(type) || IsLinkRequest(type) ||
         IsAttachmentRequest(type) || IsSyncRequest(type) ||
         IsPhoneRequest(type) || IsJobRequest(type) ||
         IsSumRequest(type) || IsChatRequest(type) || IsPlannerRequest(type) ||
         IsArchiveRequest(type) || IsDeveloperRequest(type) || IsEnvironmentRequest(type);
}

int16_t DoServiceRequest(int16_t type, mem_reader& in, m4area* out) {
  if (IsListRequest(type)) return DoListRequest(type, in, out);
  if (IsRunRequest(type)) return DoRunRequest(type, in, out);
  if (IsJournalRequest(type)) return DoJournalRequest(type, in, out);
  if (IsLinkRequest(type)) return DoLinkRequest(type, in, out);
  if (IsAttachmentRequest(type)) return DoAttachmentRequest(type, in, out);
  if (IsSyncRequest(type)) return DoSyncRequest(type, in, out);
  if (IsPhoneRequest(type)) return DoPhoneRequest(type, in, out);
  if (IsJobRequest(type)) return DoJobRequest(type, in, out);
  if (IsSumRequest(type)) return DoSumRequest(type, in, out);
  if (IsChatRequest(type)) return DoChatRequest(type, in, out);
  if (IsPlannerRequest(type)) return DoPlannerRequest(type, in, out);
  if (IsArchiveRequest(type)) return DoArchiveRequest(type, in, out);
  if (IsDeveloperRequest(type)) return DoDeveloperRequest(type, in, out);
  if (IsEnvironmentRequest(type)) return DoEnvironmentRequest(type, in, out);
  return kStatusNotAllowed;
}

int16_t ServiceRefuse(int16_t type, const char* why) {
  const std::string line = std::string(AcToCstr(type)) + " (" + std::to_string(type) + ") refused: " + why;
  LogCText(line.c_str(), kVerbSilent, nullptr);
  return kStatusNotAllowed;
}

bool ServiceRunAllowed(int16_t type, int16_t accessType, const std::string& name) {
  const auto access = SlotAccess(GetThreadSlotno());
  if (!access) return true;
  if (ARFuncAccess(access.get(), accessType, name, access->defaultLevel) < kAccessNone) return true;
  ServiceRefuse(type, ("no access to " + name.substr(0, 60)).c_str());
  return false;
}

bool IsAdministrativeRequest(int16_t type) {
  switch (type) {
    case mpPBXGW: case 110: case 111: case 112: case mpRestartJob: case mpAutoUpdate:
    case mpInstallAttachedQslcust: case mpAttachQslcust: case mpDiffAttachedQslcust:
    case mpStartBackupDownload: case mpStartAutoBackupDownload: case mpSetServerDelay:
    case 2027: case 2028:
      return true;
  }
  return false;
}

bool ServiceAdminAllowed(int16_t type) {
  if (RequestMayAdminister(GetThreadSlotno())) return true;
  ServiceRefuse(type, "no administration right");
  return false;
}
