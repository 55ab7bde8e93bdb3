#include "startup/m4cloud.h"

#include "base/hstring.h"
#include "base/m4langstate.h"
#include "records/m4companies.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4livesync.h"
#include "startup/m4global.h"
#include "sync/y4autosync.h"
#include "vm/m4routines.h"

namespace {

constexpr int kNodeBasePort = 56328;

bool AskScript(const char* routine) {
  bool result = false;
  return QslCallByName(routine, {}, &result) && result;
}

int64_t Setting(const char* block, const char* field) {
  int64_t value = 0;
  M4BlockGetInt(kInstallationBlocks, block, field, &value);
  return value;
}

void Put32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(value >> shift);
}

int PortOr(int given, const char* field) {
  return given > 0 ? given : int(Setting("ProgramStatusBlock", field));
}

}  // namespace

bool IsCloudController() { return AskScript("IsCloudController"); }
bool IsCloudNode() { return AskScript("IsCloudNode"); }

bool IsCloudNode(int16_t* partner) {
  if (Setting("CloudSettingsBlock", "ServerIsCloudController") != 2) return false;
  *partner = int16_t(Setting("CloudSettingsBlock", "HostingPartner"));
  return true;
}

bool IsRemoteBackupsServer() { return Setting("IntServerTypeBlock", "Server") == 62; }

int CloudNodePort(int partner) {
  int64_t port = int64_t(kNodeBasePort) + partner;
  return port >= 1 && port <= 65535 ? int(port) : -1;
}

std::string EncodeCreateLCSBody(const CreateLCSFields& fields) {
  std::string out;
  Put32(out, uint32_t(fields.a));
  Put32(out, uint32_t(fields.b));
  Put32(out, uint32_t(fields.c));
  for (hstring* text : fields.texts) {
    int n = text ? text->length() : 0;
    Put32(out, uint32_t(n));
    if (n) out.append(text->data(), size_t(n));
    if (n & 1) out += '\0';
  }
  out += char(uint16_t(fields.small) >> 8);
  out += char(uint16_t(fields.small));
  Put32(out, uint32_t(fields.last));
  return out;
}

bool AutoSetupCloudNode() {
  const m4cmdline& cmd = ggp->cmd;
  if (cmd.setupCloudNode.empty()) return false;
  int serverPort = PortOr(cmd.serverPort, "ServerPort");
  int httpPort = PortOr(cmd.httpPort, "HTTPPort");
  int httpsPort = PortOr(cmd.httpsPort, "HTTPSPort");
  bool result = false;
  return QslCallByName("AutoSetupCloudNode2",
                {QslArg::Text(cmd.wantedNodeName), QslArg::Number(cmd.setupCloudNodeNumber),
                 QslArg::Number(int16_t(serverPort)), QslArg::Number(int16_t(httpsPort)),
                 QslArg::Number(int16_t(httpPort)), QslArg::Text(cmd.setupCloudNode)},
                &result) &&
         result;
}

bool AutoConfigureCloudController(bool* ran) {
  const m4cmdline& cmd = ggp->cmd;
  *ran = false;
  if (cmd.cloudControllerText[0].empty() || cmd.cloudControllerText[1].empty() ||
      cmd.cloudControllerText[2].empty() || cmd.cloudControllerNumber[0] < 1) {
    LogCText("Error: Must supply Cloud Controller Name, Code, API Key and Hosting Partner number", kVerbSilent,
             nullptr);
    return false;
  }
  if (!QslRoutineDefined("AutoConfigureCloudController")) return true;
  bool result = false;
  QslCallByName("AutoConfigureCloudController",
                {QslArg::Text(cmd.cloudControllerText[0]), QslArg::Text(cmd.cloudControllerText[1]),
                 QslArg::Text(cmd.cloudControllerText[2]), QslArg::Number(cmd.cloudControllerNumber[0]),
                 QslArg::Text(cmd.cloudControllerText[3]), QslArg::Text(cmd.cloudControllerText[4]),
                 QslArg::Text(cmd.cloudControllerText[5]), QslArg::Number(cmd.cloudControllerNumber[1])},
                &result);
  *ran = true;
  hstring line = cmd.cloudControllerText[0];
  line.catc(" configured");
  LogText(line, kVerbSilent, nullptr);
  return result;
}

void RestartLiveSync() {
  if (!ggp || !ggp->cmd.server || ggp->cmd.importFileName[0] || ggp->cmd.clone) return;
  m4LangState language;
  SaveLanguageState(&language);
  const int32_t savedOverride = ModeState().globalOverride;
  ModeState().globalOverride = 4;
  SetUpLiveSync(-1, false);
  SetSyncWantedStatus(1);
  LiveSyncSwitches s = GetLiveSyncSwitches();
  s.liveSyncOn = s.liveSyncMailOn = true;
  SetLiveSyncSwitches(s);
  ModeState().globalOverride = savedOverride;
  RestoreLanguageState(&language, false);
}
