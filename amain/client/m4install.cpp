#include "client/m4install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/osprocess.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4baseenv.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "client/m4companylist.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "files/f4archive.h"
#include "files/f4log.h"
#include "impex/i4blockout.h"
#include "impex/i4textout.h"
#include "mail/n4httpdl.h"
#include "records/m4blockcache.h"
#include "records/m4convert.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4localdb.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPackage = "macosx.qa";
constexpr const char* kPackageBundle = "Korvelheim.app";
constexpr int kPackageSeconds = 600;
constexpr int kObjectSeconds = 60;

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }
// Shown as an error (logged when there is no user interface).
void Show(const std::string& text) { M4Trace(text.c_str(), nullptr, M4NoType); }

std::string S(const hstring& text) {
  return std::string(text.data() ? text.data() : "", size_t(text.length() > 0 ? text.length() : 0));
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A name that stays one folder inside the working folder.
bool FolderNameOk(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string ExecutableName() {
  const char* own = gbasep ? gbasep->cmd.programFileName : "";
  return own[0] ? std::string(own) : std::string("tarno");
}

std::string DatabaseName() {
  hstring name;
  GetDBFileName(name);
  return fs::path(S(name)).filename().string();
}

// Fetches path from the server's web port into file, over https with the
// server's certificate checked. What is fetched here is installed and run,
// so a server without https, or one whose certificate does not check, gets
// nothing fetched: never over plain http. *url is the address tried.
bool FetchFromServer(const std::string& server, int webPort, const std::string& path, const std::string& file,
                     int seconds, std::string* url) {
  *url = "https://" + server + ":" + std::to_string(webPort) + "/" + path;
  HttpTransferControl control;
  control.httpsOnly = true;
  control.overallSeconds = seconds;
  int status = 0;
  bool timedout = false;
  if (DoHttpFileDownload3(*url, file, &status, &timedout, 0, &control)) return true;
  Log3("Could not fetch " + *url + ": " +
       (status != 0 ? "status " + std::to_string(status) : timedout ? std::string("timed out") : std::string("no answer")) +
       " (not tried over plain http)");
  std::error_code ec;
  fs::remove(file, ec);
  return false;
}

// The version of the server's start-up object, -1 when it cannot be had.
int32_t ServerObjectVersion(const std::string& server, int webPort) {
  std::error_code ec;
  fs::create_directories("tmp", ec);
  const std::string file = "tmp/dlclient.startup.qob";
  std::string url;
  int32_t version = -1;
  if (FetchFromServer(server, webPort, "install/qob/startup.qob", file, kObjectSeconds, &url)) {
    std::ifstream in(file, std::ios::binary);
    unsigned char b[12];
    if (in.read(reinterpret_cast<char*>(b), sizeof b))
      version = int32_t(uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11]);
  }
  fs::remove(file, ec);
  if (version == -1) Show("Failed to fetch database version from server");
  return version;
}

const RowFieldDesc* RowField(const BlockDesc* block, const char* name) {
  const int n = BlockRowFieldNumber(block, name);
  const ArDesc* matrix = BlockMatrix(block);
  return n >= 0 && matrix ? &RowFields(matrix)[n] : nullptr;
}

const FieldDesc* Field(const BlockDesc* block, const char* name) {
  const int n = BlockFieldNumber(block, name);
  const FieldDesc* fields = BlockFields(block);
  return n >= 0 && fields ? &fields[n] : nullptr;
}

// Every row of the server's list pointing at the server, as a client row.
void PointRowsAtServer(BlockDesc* block, void* rows, int count, const std::string& server, int clientPort,
                       const std::string& key) {
  const int size = block->length;
  auto* bytes = static_cast<unsigned char*>(rows);
  hstring uuid;
  const RowFieldDesc* uuidField = RowField(block, "ServerUUID");
  if (uuidField && count > 0) M4DToHStr(bytes + uuidField->fo, M4Type(uuidField->type), short(uuidField->length), uuid, 0);
  const std::pair<const char*, std::string> values[] = {
      {"TCPIP", server}, {"Port", std::to_string(clientPort)}, {"EnqKey", key}, {"Mode", "3"}};
  for (int r = 0; r < count; r++) {
    unsigned char* row = bytes + size_t(r) * size_t(size);
    for (const auto& [name, text] : values) {
      if (const RowFieldDesc* f = RowField(block, name))
        M4DFromCStr(row + f->fo, M4Type(f->type), f->length, text.c_str(), 0, 1);
    }
    if (uuidField) M4DFromStr(row + uuidField->fo, M4Type(uuidField->type), uuidField->length, uuid, 0, 1);
  }
}

// A copy of this program's block (null when it is not declared), with one
// field set when given.
struct OwnBlock {
  BlockDesc* desc = nullptr;
  M4Handle handle = nullptr;
  void* image = nullptr;
  explicit OwnBlock(const char* name, bool load) : desc(NameToBlock(name)) {
    if (!desc || desc->kind != 1) {
      desc = nullptr;
      return;
    }
    image = EmptyBlock(desc, &handle);
    if (!image) return;
    if (load) {
      if (const void* own = BlockLoad(desc)) CopySBlock(desc, own, image);
    } else {
      BlockClear(desc, image);
    }
  }
  ~OwnBlock() {
    if (desc) DisposeBlock(desc, &handle);
  }
  OwnBlock(const OwnBlock&) = delete;
  OwnBlock& operator=(const OwnBlock&) = delete;
  void Set(const char* name, const hstring& text) {
    if (const FieldDesc* f = desc && image ? Field(desc, name) : nullptr)
      M4DFromStr(static_cast<char*>(image) + f->fo, M4Type(f->type), f->length, text, 0, 1);
  }
  hstring Get(const char* name) const {
    hstring text;
    if (const FieldDesc* f = desc && image ? Field(desc, name) : nullptr)
      M4DToHStr(static_cast<const char*>(image) + f->fo, M4Type(f->type), short(f->length), text, 0);
    return text;
  }
  void Write() const {
    if (desc && image) XBlockOut(desc, image, desc->length);
  }
};

// The "EnqKey" of this program's first company row; empty when none.
std::string OwnFirstKey(BlockDesc* companies) {
  const RowFieldDesc* f = companies ? RowField(companies, "EnqKey") : nullptr;
  const void* cached = companies ? BlockLoad(companies) : nullptr;
  if (!f || !cached) return std::string();
  M4Handle rows = *static_cast<const M4Handle*>(cached);
  if (!IsLoadedHandle(rows) || HandleSize(rows) < companies->length) return std::string();
  hstring key;
  M4DToHStr(reinterpret_cast<const char*>(rows) + f->fo, M4Type(f->type), short(f->length), key, 0);
  return S(key);
}

bool AppendKeyFile(const std::string& path, const std::string& key) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string line = std::string(10, ' ') + key;
  const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
  return close(fd) == 0 && ok;
}

bool Launch(const std::string& name) {
  const std::string exe = (fs::absolute(name) / (name + ".app") / ExecutableName()).string();
  std::string badge = "--badge=" + name;
  std::string program = exe;
  char* argv[] = {program.data(), badge.data(), nullptr};
  int pid = -1;
  const int err = OSSpawn(exe.c_str(), argv, name.c_str(), -1, -1, -1, false, &pid);
  if (err != 0) {
    Log3("The client " + name + " could not be started: " + exe + " (" + std::strerror(err) + ")");
    return false;
  }
  OSAddChildToList(pid);
  return true;
}

}  // namespace

void InstallClient(const std::string& server, int webPort, int clientPort, const std::string& name,
                   const std::string& key) {
  const std::string n = Trimmed(name);
  if (!FolderNameOk(n)) {
    Show("The client name cannot be a folder name: " + name);
    return;
  }
  BlockDesc* companies = NameToBlock("CompaniesBlock");
  if (companies && companies->kind == 1) companies = nullptr;
  Log3("Installing a client to " + n);

  // The package.
  std::string url;
  if (!FetchFromServer(server, webPort, std::string("clients/") + kPackage, kPackage, kPackageSeconds, &url)) {
    Show("failed to download archive " + url);
    return;
  }
  std::error_code ec;
  fs::remove_all(n, ec);
  fs::create_directories(n, ec);
  if (ec || !F4RestoreArchive(HstrOf(n), HstrOf(kPackage))) {
    Show("failed to unpack " + std::string(kPackage) + " into " + n);
    return;
  }
  const fs::path bundle = fs::path(n) / (n + ".app");
  if (fs::exists(bundle, ec)) Log3("The client's installation folder exists already: " + bundle.string());
  else fs::rename(fs::path(n) / kPackageBundle, bundle, ec);
  if (ec) Log3("The package's installation folder was not renamed: " + ec.message());

  // The server's companies, pointing at the server.
  const int32_t version = ServerObjectVersion(server, webPort);
  handle_dummy_struct* rows = nullptr;
  int count = 0;
  if (clientPort > 0 && !server.empty() && companies &&
      GetServerCompaniesList(server, clientPort, companies, &rows, version, false)) {
    count = rows && companies->length > 0 ? m4blocksize(rows) / companies->length : 0;
    PointRowsAtServer(companies, rows, count, server, clientPort, key);
    if (count == 0) Show("Server has no companies, connection will fail");
  } else {
    Show("Failed to fetch companies list from server");
  }

  // The four blocks after the package's definitions.
  const std::string definitions = n + "/DBDEF.TXT";
  const int fd = open(definitions.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  bool written = false;
  if (fd < 0) {
    Show("failed to open DBDEF.TXT " + url);
  } else {
    ExpFile* saved = CurrentExpFile();
    ExpFile* out = NewExpFile(fd);
    SelectExpFile(out);
    XBlockOut(companies, rows, count * (companies ? companies->length : 0));
    OwnBlock machine("LocalMachineBlock", true);
    machine.Set("NoBackGround", HstrOf("1"));
    machine.Write();
    OwnBlock("ClientFormatBlock", true).Write();
    OwnBlock partner("HostingPartnerBlock", false);
    partner.Set("HostingPartner", OwnBlock("CloudSettingsBlock", true).Get("HostingPartner"));
    partner.Write();
    written = DisposeExpFile(out);
    SelectExpFile(saved);
    if (!written) Show("failed to write DBDEF.TXT " + url);
  }
  DisposeBlock(companies, &rows);
  if (!written) return;

  fs::remove(fs::path(n) / DatabaseName(), ec);
  const std::string ownKey = OwnFirstKey(companies);
  if (!ownKey.empty() && !AppendKeyFile(n + "/EnSK", ownKey)) Log3("The key file of the client " + n + " was not written");
  (void)Launch(n);
}

bool LaunchClient(const std::string& name) {
  const std::string n = Trimmed(name);
  if (!FolderNameOk(n)) return false;
  std::error_code ec;
  const fs::path folder(n);
  if (!fs::exists(folder / DatabaseName(), ec) || !fs::exists(folder / (n + ".app"), ec) ||
      !fs::exists(folder / "qob" / "startup.qob", ec))
    return false;
  return Launch(n);
}
