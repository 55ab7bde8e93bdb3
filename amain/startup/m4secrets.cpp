#include "startup/m4secrets.h"
#include "mail/n4mailthreads.h"
#include "mail/n4webthreads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "files/f4file.h"
#include "files/f4log.h"
#include "startup/m4global.h"

namespace {

// The clone password from a secrets file or stream, for "--clone" and
// "--enable-cloning" given without theirs ("-").
std::string g_clonePassword;

void SetC(char* field, const std::string& value) { std::snprintf(field, 256, "%s", value.c_str()); }

void Set(const std::string& name, const std::string& value) {
  m4cmdline& c = ggp->cmd;
  // The mail logins a server hands the gateway it starts.
  if (TakeGatewayMailLogin(name, value)) return;
  if (name == "autopassword") {
    SetC(c.autoPassword, value);
  } else if (name == "autokey") {
    SetC(c.autoKey, value);
  } else if (name == "s3key") {
    c.s3Args[1].copy_data(value.data(), int(value.size()));
  } else if (name == "cloudapikey") {
    c.cloudControllerText[2].copy_data(value.data(), int(value.size()));
  } else if (name == "clonepassword") {
    g_clonePassword = value;
  } else if (name == "webclienttoken") {
    SetWebClientToken(value);
  } else if (name == "webclientkeypassword") {
    c.webClientSSLPrivKeyPassword.copy_data(value.data(), int(value.size()));
  }
}

bool Unset(const hstring& value) { return value.empty() || value.eqc("-"); }

// A clone password option's value: from the secrets, else the environment
// when the option gave "-" (or nothing); a warning when it was typed.
void FinishClonePassword(hstring& value, const char* option) {
  if (!Unset(value)) {
    WarnSecretOnCommandLine(option);
    return;
  }
  std::string secret = g_clonePassword;
  if (secret.empty()) {
    const char* env = std::getenv("TARNO_CLONE_PASSWORD");
    if (env) secret = env;
  }
  value.copy_data(secret.data(), int(secret.size()));
}

void FromEnvironment(const char* variable, const char* name) {
  const char* value = std::getenv(variable);
  if (value && value[0]) Set(name, value);
}

}  // namespace

void WarnSecretOnCommandLine(const char* option) {
  hstring line;
  line.copyc("Warning: the secret of ")
      .catc(option)
      .catc(" was given on the command line, where other local users can read it; "
            "use the environment or --secrets-file= instead");
  LogText(line, kVerbSilent, nullptr);
}

void TakeSecretsFromText(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t equals = line.find('=');
    if (equals != std::string::npos) Set(line.substr(0, equals), line.substr(equals + 1));
  }
}

void TakeSecretsFromStream(FILE* stream) {
  std::string text;
  char buffer[1024];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
  TakeSecretsFromText(text);
}

bool TakeSecretsFromFile(const char* path) {
  // Opened without blocking and only when regular: a FIFO never holds the
  // start.
  int fd = F4OpenRegular(path, O_RDONLY | O_NOFOLLOW);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    if (fd >= 0) close(fd);
    hstring line;
    line.copyc("Secrets file ").catc(path).catc(" is not a file that only its owner can read: ignored");
    LogText(line, kVerbSilent, nullptr);
    return false;
  }
  FILE* stream = fdopen(fd, "rb");
  TakeSecretsFromStream(stream);
  std::fclose(stream);
  return true;
}

void FinishCommandLineSecrets() {
  m4cmdline& c = ggp->cmd;
  if (!c.autoPassword[0]) FromEnvironment("TARNO_AUTOPASSWORD", "autopassword");
  if (!c.autoKey[0]) FromEnvironment("TARNO_AUTOKEY", "autokey");
  if (c.clone) FinishClonePassword(c.cloneValue, "--clone (its password)");
  if (c.enableCloning) FinishClonePassword(c.enableCloningValue, "--enable-cloning (its password)");
  if (c.s3Tool != 0 && Unset(c.s3Args[1])) {
    FromEnvironment("TARNO_S3_KEY", "s3key");
    if (c.s3Args[1].eqc("-")) c.s3Args[1] = hstring();
  } else if (c.s3Tool != 0 && !c.s3Args[1].empty()) {
    WarnSecretOnCommandLine("the object-storage access key");
  }
  if (c.autoConfigureCloudController && Unset(c.cloudControllerText[2])) {
    FromEnvironment("TARNO_CLOUD_API_KEY", "cloudapikey");
    if (c.cloudControllerText[2].eqc("-")) c.cloudControllerText[2] = hstring();
  } else if (c.autoConfigureCloudController && !c.cloudControllerText[2].empty()) {
    WarnSecretOnCommandLine("--autoconfigure-cloudcontroller (its API key)");
  }
}
