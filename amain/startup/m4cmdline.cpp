#include "startup/m4cmdline.h"
#include "mail/n4webthreads.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "engine/d4damage.h"
#include "engine/d4state.h"
#include "files/f4folder.h"
#include "files/f4lines.h"
#include "files/f4log.h"
#include "files/f4path.h"
#include "startup/m4global.h"
#include "startup/m4secrets.h"
#include "values/m4pack.h"
#include "values/m4numtext.h"
#include "platform/osfolders.h"

namespace {

// The look-up server filled in by --test-lookup when none is set.
constexpr const char* kTestLookupServer = "lookup-test.korvelheim.invalid";

const char* const kHelpLines[] = {
    "--port [port]          use server port [port] (override default in database)",
    "--httpport=[port]      use server HTTP port [port] (override default in database)",
    "--httpsport=[port]     use server SSL port [port] (override default in database)",
    "--bind [ip address]    bind to [ip address] when listening",
    "--backup               dump database to text file with todays date",
    "--noemail              do not start e-mail sending or fetching",
    "--maildebug            print more debug information about external e-mail",
    "--dir [dir]            change directory to [directory]",
    "--workdir [dir]        use [directory] as working dir",
    "--qobdir [dir]         use the qob files in [dir] instead of \"qob\" folder",
    "--benchmark [qsl fn]   connect to the first company and repeatedly run [qsl fn]",
    "--gateway              be gateway for external mail",
    "--3cx-gateway          be gateway for a 3CX phone system",
    "--tapi-gateway         be gateway for a TAPI phone system",
    "--watchdog             be a watchdog for a specific server",
    "--autouser             gateway user",
    "--autopassword         gateway password",
    "--autoserver           gateway server addresss",
    "--autoport             gateway server port",
    "--autokey              gateway server encryption key",
    "--dump-journal         print a list of the entries in the current journal",
    "--apply-journal        apply the current journal to the database",
    "--qobfolder [dir]      use the qob filed in [dir] instead of \"qob\" folder",
    "--qslparameters        ",
    "--autocompany          ",
    "--autoqsl              ",
    "--help                 print this information",
};

void log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

// "--decrypt-file": a packed frame kept in a file (20 bytes of headers,
// then the packed rest) unpacked with the given key and dumped to the log
// as hexadecimal lines. The file is outside input: a file larger than a
// frame may be, or one stating more than a received frame may unpack to,
// is refused as the network refuses it.
void decrypt_file(const char* name, uint32_t key) {
  constexpr int kFramePrefix = 20;
  std::string bytes;
  bool read = false;
  if (FILE* file = std::fopen(name, "rb")) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= size_t(kPackMaxReceivedPacked)) {
      bytes.append(chunk, n);
    }
    read = !std::ferror(file);
    std::fclose(file);
  }
  std::string line = std::string("decrypt file ") + name + ": ";
  if (!read) {
    log3((line + "cannot be read").c_str());
    return;
  }
  if (bytes.size() > size_t(kPackMaxReceivedPacked)) {
    log3((line + "larger than " + std::to_string(kPackMaxReceivedPacked) + " bytes, not unpacked").c_str());
    return;
  }
  if (bytes.size() <= size_t(kFramePrefix) + 4) {
    log3((line + "too short for a packed frame").c_str());
    return;
  }
  handle_dummy_struct* packed = M4HandleFromMem(bytes.data(), int(bytes.size()));
  unsigned char damaged = 0;
  handle_dummy_struct* plain =
      packed ? M4UnpackHandleKeyMaxSz(packed, kFramePrefix, key, kProgramMode(0), &damaged) : nullptr;
  if (packed) m4free(packed);
  if (!plain || damaged) {
    log3((line + "not a frame packed with this key").c_str());
    if (plain) m4free(plain);
    return;
  }
  DumpRAM(plain, int(m4blocksize(plain)));
  m4free(plain);
}

void log_warning_banner(const char* first, const char* second) {
  static const char kStars[] = "********************** WARNING WARNING WARNING ***********************";
  log3("");
  log3(kStars);
  log3(first);
  log3(second);
  log3(kStars);
  log3("");
}

// One parse: the words and where the scan stands.
struct Parse {
  m4cmdline& c;
  char** argv;
  int argc;
  int pos;            // the option word
  const char* value;  // the text after the matched prefix (prefix options)
  char** args;        // the words after the option
};

using OptionFn = void (*)(Parse& p);

struct Option {
  const char* name;
  bool prefix;   // matched as a prefix, else whole
  int argCount;  // words taken after the option
  OptionFn fn;
};

int32_t num(const char* text) { return CStrToLongInt(text); }
int64_t num64(const char* text) { return CStrToLongInt64(text); }
// The company of a one-shot backup or export: digits only. Any other word
// would be read as company 0 and the run would fail naming another value.
int32_t company_number(const char* word, const char* option) {
  size_t digits = 0;
  while (word[digits] >= '0' && word[digits] <= '9') digits++;
  if (digits == 0 || digits > 9 || word[digits] != 0) {
    hstring line;
    line.copyc("The company of ").catc(option).catc(" is not a company number: ").catc(word);
    M4ExitWithError(line);
  }
  return num(word);
}
void text(hstring& out, const char* value) { out.copyc(value); }
void ctext(char* out, const char* value) { snprintf(out, 256, "%s", value ? value : ""); }
// A path into a 256-byte field: one that does not fit ends the run, since
// a shortened path names another file.
void path_ctext(char* out, const char* value, const char* option) {
  if (value && std::strlen(value) > 255) {
    hstring line;
    line.copyc("Path too long (more than 255 bytes) for ").catc(option).catc(": ").catc(value);
    M4ExitWithError(line);
  }
  ctext(out, value);
}

// Options that need --i-know-this-is-dangerous before them end the run
// without it.
bool dangerous_allowed(Parse& p, const char* refusal) {
  if (p.c.dangerousAllowed) return true;
  log3(refusal);
  M4Exit();
}

void set_verbosity(Parse& p) {
  static const char* const kWords[] = {"debug-detailed", "debug", "verbose", "silent"};
  for (int level = 0; level < 4; level++) {
    if (std::strcmp(p.value, kWords[level]) == 0) {
      ggp->verbosity = level;
      return;
    }
  }
  ggp->verbosity = 3;
  hstring line;
  line.copyc("Unknown verbosity (using default) ").catc(p.value);
  LogText(line, kVerbSilent, nullptr);
}

void set_db_cache(Parse& p) {
  char digits[64];
  snprintf(digits, sizeof digits, "%s", p.value);
  size_t n = std::strlen(digits);
  uint64_t factor = 1;
  if (n > 0) {
    switch (digits[n - 1]) {
      case 'K': factor = 1024; break;
      case 'M': factor = 1048576; break;
      case 'G': factor = 1073741824; break;
      default: break;
    }
    if (factor != 1) digits[n - 1] = 0;
  }
  int64_t size = num64(digits);
  // A product past the largest signed 64-bit size would wrap to a small
  // or negative size and slip past the cache's memory guard: it is kept at
  // that largest size, which the guard refuses with its message.
  errno = 0;
  bool tooLarge = false;
  if (digits[0] >= '0' && digits[0] <= '9') {
    unsigned long long given = std::strtoull(digits, nullptr, 10);
    tooLarge = errno == ERANGE || given > uint64_t(INT64_MAX) / factor;
  }
  if (tooLarge) {
    p.c.dbCacheOption = uint64_t(INT64_MAX);
  } else if (size <= 0) {
    p.c.dbCacheOption = 0;
  } else if (uint64_t(size) > uint64_t(INT64_MAX) / factor) {
    p.c.dbCacheOption = uint64_t(INT64_MAX);
  } else {
    p.c.dbCacheOption = uint64_t(size) * factor;
  }
}

void set_freehandling(Parse& p) {
  if (std::strcmp(p.value, "list") == 0) {
    D4E().chosenFreeMode = 1;
  } else if (std::strcmp(p.value, "bitmap") == 0) {
    D4E().chosenFreeMode = 2;
  } else {
    hstring line;
    line.copyc("Unknown freehandling (using default) ").catc(p.value);
    LogText(line, kVerbSilent, nullptr);
    D4E().chosenFreeMode = 0;
  }
}

// The number when it lies in lo..hi; else the complaint is logged and the
// fallback taken.
int level_in_range(const char* value, int lo, int hi, int fallback, const char* complaint) {
  int level = num(value);
  if (level >= lo && level <= hi) return level;
  log3(complaint);
  return fallback;
}

void set_reclaim_level(Parse& p) {
  D4E().reclaimLevel =
      level_in_range(p.value, 2, 450, 170, "db-bitmap-reclaim-level must be between 2 and 450, defaulting to 170");
}

void set_extend_level(Parse& p) {
  D4E().extendLevel =
      level_in_range(p.value, 1, 400, 128, "db-bitmap-extend-level must be between 1 and 400, defaulting to 128");
}

void add_comma_separated(hstring& list, const char* value) {
  if (!list.empty()) list.catchr(',');
  list.catc(value);
}

void set_s3(Parse& p, kS3Tool tool, int count) {
  p.c.s3Tool = tool;
  for (int i = 0; i < count; i++) text(p.c.s3Args[i], p.args[i]);
}

#define F(field) [](Parse& p) { p.c.field = 1; }

// The options in their fixed order: the first match wins.
const Option kOptions[] = {
    // Help and refused options.
    {"--help", false, 0,
     [](Parse&) {
       for (const char* line : kHelpLines) log3(line);
       // Help was asked for and given: not a failure.
       M4SetExitStatus(0);
       M4Exit();
     }},
    {"--sshport", false, 0,
     [](Parse&) {
       log3("[--sshport portno] is deprecated, please use [--httpsport=portno]");
       M4Exit();
     }},
    {"--3cx-gateway", false, 0,
     [](Parse&) {
       log3("The 3CX Phone System Gateway is only supported using the Windows Slave Client.");
       M4Exit();
     }},
    {"--test-malloc=", true, 0, [](Parse&) { std::exit(1); }},
    {"-NSDocumentRevisionsDebugMode", false, 1, [](Parse&) {}},

    // Ports, addresses and network roles.
    {"--port", false, 1, [](Parse& p) { p.c.serverPort = num(p.args[0]); }},
    {"--webport", false, 1, [](Parse& p) { p.c.httpPort = num(p.args[0]); }},
    {"--httpport=", true, 0, [](Parse& p) { p.c.httpPort = num(p.value); }},
    {"--httpsport=", true, 0, [](Parse& p) { p.c.httpsPort = num(p.value); }},
    {"--bind", false, 1, [](Parse& p) { ctext(p.c.bindAddress, p.args[0]); }},
    {"--server", false, 0, F(server)},
    {"--no-tcp", false, 0, F(noTcp)},
    {"--with-controller", false, 0, F(withController)},
    {"--backupserver=", true, 0, [](Parse& p) { p.c.backupServerPort = num(p.value); }},
    {"--backupserver-self-register", false, 0, F(backupSelfRegister)},
    {"--opentcpport=", true, 0, [](Parse& p) { p.c.openTcpPort = num(p.value); }},
    {"--opentcp-bind=", true, 0, [](Parse& p) { ctext(p.c.openTcpBind, p.value); }},
    {"--public-host-name=", true, 0, [](Parse& p) { text(p.c.publicHostName, p.value); }},
    {"--listen-for-request-polls=", true, 0,
     [](Parse& p) {
       p.c.listenForRequestPolls = 1;
       add_comma_separated(p.c.requestPollSources, p.value);
     }},
    {"--poll-for-cc-requests", true, 0, F(pollForCCRequests)},
    {"--http-threads=", true, 0, [](Parse& p) { p.c.httpThreads = num(p.value); }},
    {"--web-session-cap=", true, 0, [](Parse& p) { p.c.webSessionCap = num(p.value); }},
    {"--web-slot-share=", true, 0, [](Parse& p) { p.c.webSlotShare = num(p.value); }},
    {"--sessions-per-user=", true, 0, [](Parse& p) { p.c.sessionsPerUser = num(p.value); }},
    {"--sessions-per-address=", true, 0, [](Parse& p) { p.c.sessionsPerAddress = num(p.value); }},
    {"--web-basic-plain", true, 0, F(webBasicPlain)},
    {"--web-token-cache-cap=", true, 0, [](Parse& p) { p.c.webTokenCacheCap = num(p.value); }},
    {"--socket-slots=", true, 0, [](Parse& p) { p.c.socketSlots = num(p.value); }},
    {"--first-message-timeout=", true, 0, [](Parse& p) { p.c.firstMessageTimeout = num(p.value); }},
    {"--tls-ca-file=", true, 0, [](Parse& p) { text(p.c.tlsCaFile, p.value); }},
    {"--connect-timeout=", true, 0, [](Parse& p) { p.c.connectTimeout = num(p.value); }},
    {"--connection-cache-idle=", true, 0, [](Parse& p) { p.c.connectionCacheIdle = num(p.value); }},
    {"--max-message-bytes=", true, 0,
     [](Parse& p) { p.c.maxMessageBytes = std::strtoll(p.value, nullptr, 10); }},
    {"--web-body-limit=", true, 0, [](Parse& p) { p.c.webBodyLimit = std::strtoll(p.value, nullptr, 10); }},
    {"--web-body-memory=", true, 0, [](Parse& p) { p.c.webBodyMemory = std::strtoll(p.value, nullptr, 10); }},
    {"--no-http-server-persist", false, 0, F(noHttpServerPersist)},
    {"--updating-http-while-report", false, 0, F(updatingHttpWhileReport)},
    {"--ignore-session-in-url", false, 0, F(ignoreSessionInUrl)},
    {"--webdebug", false, 0, F(webDebug)},
    // The server to connect to at start: it stands for --autoserver and
    // --autoport (and its key for --autokey) unless those are given.
    {"--connecttoserver", false, 2,
     [](Parse& p) {
       ctext(p.c.connectToServerHost, p.args[0]);
       p.c.connectToServerPort = num(p.args[1]);
       if (!p.c.autoServer[0]) ctext(p.c.autoServer, p.args[0]);
       if (p.c.autoPort <= 0) p.c.autoPort = p.c.connectToServerPort;
     }},
    {"--connecttoserverkey", false, 1,
     [](Parse& p) {
       ctext(p.c.connectToServerKey, p.args[0]);
       if (!p.c.autoKey[0]) ctext(p.c.autoKey, p.args[0]);
     }},
    {"--server-uuid=", true, 0,
     [](Parse& p) {
       text(p.c.serverUuid, p.value);
       hstring line;
       line.copyc("Using server UUID ").catc(p.value);
       LogText(line, kVerbSilent, nullptr);
     }},
    {"--client-uuid=", true, 0, [](Parse& p) { text(p.c.clientUuid, p.value); }},
    {"--trace-client=", true, 0, [](Parse& p) { text(p.c.traceClient, p.value); }},
    {"--debug-sockets", false, 0, F(debugSockets)},
    {"--debug-ssl-addr=", true, 0, [](Parse& p) { text(p.c.debugSslAddr, p.value); }},
    {"--ping-time", false, 1, [](Parse& p) { p.c.pingTime = num(p.args[0]); }},

    // Folders and object files.
    {"--dir", false, 1, [](Parse& p) { path_ctext(p.c.dataFolderOption, p.args[0], "--dir"); }},
    {"--workdir", false, 1, [](Parse&) {}},
    {"--qobdir", false, 1, [](Parse&) {}},
    {"--qobfolder", false, 1,
     [](Parse& p) {
       ggp->qobFolder.copyc(p.args[0]);
       ggp->qobFolder.add_trailing_if_missing('/');
       p.c.ownQobFolder = 1;
     }},
    {"--osdefaultdir", false, 0, F(osDefaultDir)},
    {"--webassets", false, 1, [](Parse& p) { text(p.c.webAssets, p.args[0]); }},
    {"--oldfiles-path=", true, 0, [](Parse& p) { text(p.c.oldFilesPath, p.value); }},
    {"--exe-uses-file", false, 2,
     [](Parse& p) {
       p.c.exeUsesFileCheck = 1;
       text(p.c.exeUsesFileExe, p.args[0]);
       text(p.c.exeUsesFileFile, p.args[1]);
     }},
    {"--qslfiles-checked", false, 0, F(qslFilesChecked)},
    {"--disable-qobcheck", false, 0, F(disableQobCheck)},
    {"--allow-legacy-login", false, 0, F(allowLegacyLogin)},

    // Unattended roles, gateways, automatic login and mail.
    {"--gateway", false, 0, [](Parse& p) { p.c.gatewayKind = 3; }},
    {"--tapi-gateway", false, 0, [](Parse& p) { p.c.gatewayKind = 2; }},
    {"--asterisk-controller", false, 0, F(asteriskController)},
    {"--watchdog", false, 0, F(watchdog)},
    {"--autouser", false, 1, [](Parse& p) { ctext(p.c.autoUser, p.args[0]); }},
    {"--autopassword", false, 1,
     [](Parse& p) {
       ctext(p.c.autoPassword, p.args[0]);
       WarnSecretOnCommandLine("--autopassword");
     }},
    {"--autokey", false, 1,
     [](Parse& p) {
       ctext(p.c.autoKey, p.args[0]);
       WarnSecretOnCommandLine("--autokey");
     }},
    {"--secrets-stdin", false, 0, [](Parse&) { TakeSecretsFromStream(stdin); }},
    {"--secrets-file=", true, 0, [](Parse& p) { TakeSecretsFromFile(p.value); }},
    {"--autoserver", false, 1, [](Parse& p) { ctext(p.c.autoServer, p.args[0]); }},
    {"--autoport", false, 1, [](Parse& p) { p.c.autoPort = num(p.args[0]); }},
    {"--autocompany", false, 1, [](Parse& p) { p.c.autoCompany = num(p.args[0]); }},
    {"--autoqsl", false, 1, [](Parse& p) { text(p.c.autoQsl, p.args[0]); }},
    // --qslparameters takes its count and then that many words: handled by
    // ParseArgv itself, since the count decides how far it reads.
    {"--gateway-interval", false, 1, [](Parse& p) { p.c.gatewayInterval = num(p.args[0]); }},
    {"--benchmark", false, 1,
     [](Parse& p) {
       p.c.benchmark = 1;
       text(p.c.benchmarkRoutine, p.args[0]);
       p.c.autoConnect = 1;
       p.c.autoConnectFirstCompany = 1;
       hstring line;
       line.copyc("Benchmarking with qsl routine: ").catc(p.args[0]);
       LogText(line, kVerbSilent, nullptr);
     }},
    {"--connect", false, 0,
     [](Parse& p) {
       p.c.autoConnect = 1;
       p.c.autoConnectFirstCompany = 1;
     }},
    {"--noemail", false, 0, F(noEmail)},
    {"--maildebug", false, 0, F(mailDebug)},
    {"--max-pop3", false, 1, [](Parse& p) { p.c.maxPop3 = num(p.args[0]); }},
    {"--mail-plain-auth", false, 0, F(mailPlainAuth)},
    {"--pop3-max-message=", true, 0, [](Parse& p) { p.c.pop3MaxMessageBytes = num(p.value); }},
    {"--dont-delete-mails-when-fetching", true, 0, F(dontDeleteMailsWhenFetching)},
    {"--test-email-gateway", false, 0, F(testEmailGateway)},
    {"--disable-sip", true, 0, F(sipDisabled)},
    {"--ami-plain-login", false, 0, F(amiPlainLogin)},
    {"--ami-actions=", true, 0, [](Parse& p) { text(p.c.amiActions, p.value); }},
    {"--webclient", false, 0, [](Parse&) { SetWebClientProcessMode(true); }},
    {"--webclientssl", false, 0, [](Parse&) {}},
    {"--webclientSSLCertFile=", true, 0, [](Parse& p) { text(p.c.webClientSSLCertFile, p.value); }},
    {"--webclientSSLPrivKeyFile=", true, 0, [](Parse& p) { text(p.c.webClientSSLPrivKeyFile, p.value); }},
    {"--webclientSSLPrivKeyPassword=", true, 0,
     [](Parse& p) { text(p.c.webClientSSLPrivKeyPassword, p.value); }},
    {"--guiwebclient", false, 0, F(guiWebClient)},
    {"--webclientportrange", false, 2,
     [](Parse& p) {
       p.c.webClientPortFirst = int16_t(num(p.args[0]));
       p.c.webClientPortLast = int16_t(num(p.args[1]));
     }},
    {"--cleanwebclient", false, 0, F(cleanWebClient)},
    {"--nocleanwebclient", false, 0, [](Parse&) {}},
    {"--webclient-VAT=", true, 0, [](Parse& p) { text(p.c.webClientVAT, p.value); }},

    // Cloud roles and look-up server.
    {"--autoconfigure-cloudnode", false, 0,
     [](Parse& p) {
       p.c.autoConfigureCloudNode = 1;
       log3("Setting up Cloud Node");
     }},
    {"--autoconfigure-cloudcontroller", false, 8,
     [](Parse& p) {
       p.c.autoConfigureCloudController = 1;
       for (int i = 0; i < 3; i++) text(p.c.cloudControllerText[i], p.args[i]);
       p.c.cloudControllerNumber[0] = num(p.args[3]);
       for (int i = 0; i < 3; i++) text(p.c.cloudControllerText[3 + i], p.args[4 + i]);
       p.c.cloudControllerNumber[1] = num(p.args[7]);
     }},
    {"--setup-cloudnode=", true, 1,
     [](Parse& p) {
       text(p.c.setupCloudNode, p.value);
       p.c.setupCloudNodeNumber = int16_t(num(p.args[0]));
     }},
    {"--wanted-nodename=", true, 0, [](Parse& p) { text(p.c.wantedNodeName, p.value); }},
    {"--cnctl", true, 0, [](Parse&) {}},
    {"--migrate-server-to-cloud=", true, 0, [](Parse& p) { text(p.c.migrateServerToCloud, p.value); }},
    {"--set-hosting-centre=", true, 0, [](Parse& p) { text(p.c.hostingCentre, p.value); }},
    {"--new-cc-address=", true, 0,
     [](Parse& p) {
       text(p.c.newCCAddress, p.value);
       text(p.c.ccAddress, p.value);
     }},
    {"--trace-cloud-function=", true, 0, [](Parse& p) { text(p.c.traceCloudFunction, p.value); }},
    {"--generate-clouddef", true, 2,
     [](Parse& p) {
       p.c.generateCloudDef = 1;
       text(p.c.generateCloudDefArgs[0], p.args[0]);
       text(p.c.generateCloudDefArgs[1], p.args[1]);
     }},
    {"--test-lookup", false, 0,
     [](Parse& p) {
       p.c.testLookup = 1;
       if (p.c.lookupServer.empty()) p.c.lookupServer.copyc(kTestLookupServer);
     }},
    {"--reset-lookup-server", false, 0, F(resetLookupServer)},
    {"--no-lookup-cache", false, 0, F(noLookupCache)},
    {"--new-lookup-model", false, 0, [](Parse& p) { p.c.oldLookupModel = 0; }},
    {"--old-lookup-model", false, 0, F(oldLookupModel)},

    // Cloning and synchronisation.
    {"--enable-cloning", false, 1,
     [](Parse& p) {
       p.c.enableCloning = 1;
       text(p.c.enableCloningValue, p.args[0]);
     }},
    {"--clone", false, 3,
     [](Parse& p) {
       p.c.clone = 1;
       ctext(p.c.cloneHost, p.args[0]);
       p.c.clonePort = num(p.args[1]);
       text(p.c.cloneValue, p.args[2]);
       p.c.sipDisabled = 1;
     }},
    {"--dummy-clone-journal", false, 3,
     [](Parse& p) {
       p.c.clone = 1;
       p.c.dummyCloneJournal = 1;
       ctext(p.c.cloneHost, p.args[0]);
       p.c.clonePort = num(p.args[1]);
       text(p.c.cloneValue, p.args[2]);
       p.c.sipDisabled = 1;
     }},
    {"--slow-clone", false, 0, F(slowClone)},
    {"--clone-start-sequence", false, 1, [](Parse& p) { p.c.cloneStartSequence = num64(p.args[0]); }},
    {"--clone-other-files", false, 0, F(cloneOtherFiles)},
    {"--clone-attach", false, 2, [](Parse&) {}},
    {"--clone-tb=", true, 0, [](Parse& p) { text(p.c.cloneTb, p.value); }},
    {"--stop-cloning", false, 0, F(stopCloning)},
    {"--finish-clone-when-up-to-date", false, 0, F(finishCloneWhenUpToDate)},
    {"--clone-qslcust", false, 2,
     [](Parse& p) {
       p.c.cloneQslcust = 1;
       text(p.c.cloneQslcustArgs[0], p.args[0]);
       text(p.c.cloneQslcustArgs[1], p.args[1]);
     }},
    {"--clone-qslcust-folder=", true, 0, [](Parse& p) { text(p.c.cloneQslcustFolder, p.value); }},
    {"--clone-qslpatch-folder=", true, 0, [](Parse& p) { text(p.c.cloneQslpatchFolder, p.value); }},
    {"--skip-suspect-updates-during-clone", false, 0, F(skipSuspectUpdatesDuringClone)},
    {"--no-fastsync", false, 0, F(noFastSync)},
    {"--long-syncpoll", false, 0, F(longSyncPoll)},
    {"--delay-sync-flush", false, 0, F(delaySyncFlush)},
    {"--debug-autosync", false, 0, F(debugAutosync)},
    {"--disable-dwh", false, 0, F(disableDwh)},

    // Text backups, exports and imports.
    {"--backup", false, 0, F(backup)},
    {"--timed-backup-time=", true, 0, [](Parse& p) { text(p.c.timedBackupTime, p.value); }},
    {"--timed-backup-dir=", true, 0, [](Parse& p) { text(p.c.timedBackupDir, p.value); }},
    {"--backup-file=", true, 0, [](Parse& p) { text(p.c.backupFile, p.value); }},
    {"--export-company", false, 1, [](Parse& p) { p.c.exportCompany = company_number(p.args[0], p.argv[p.pos]); }},
    {"--backup-company", false, 1,
     [](Parse& p) {
       p.c.exportCompany = company_number(p.args[0], p.argv[p.pos]);
       p.c.backupCompany = 1;
     }},
    {"--export-register", false, 2,
     [](Parse& p) {
       p.c.exportRegisterCompany = company_number(p.args[0], p.argv[p.pos]);
       text(p.c.exportRegister, p.args[1]);
     }},
    {"--export-block", false, 2,
     [](Parse& p) {
       p.c.exportBlockCompany = company_number(p.args[0], p.argv[p.pos]);
       text(p.c.exportBlock, p.args[1]);
     }},
    {"--clean-backup-interval", false, 1, [](Parse& p) { p.c.cleanBackupInterval = num(p.args[0]); }},
    {"--debug-tb", false, 0, F(debugTb)},
    {"--export-seqnos", true, 0, [](Parse& p) { p.c.exportSeqnos = 1; }},
    {"--no-export-seqnos", true, 0, [](Parse& p) { p.c.exportSeqnos = 2; }},
    {"--no-import-seqnos", true, 0, F(noImportSeqnos)},
    {"--skip-register-on-import", false, 1,
     [](Parse& p) { add_comma_separated(p.c.skipRegistersOnImport, p.args[0]); }},
    {"--exit-after-import", false, 0, F(exitAfterImport)},
    {"--import-only-compno", false, 1, [](Parse& p) { p.c.importOnlyCompno = num(p.args[0]); }},
    {"--allow-import", true, 0, F(allowImport)},
    {"--silent-import", false, 0, [](Parse&) {}},
    {"--stop-import-after=", true, 0, [](Parse& p) { text(p.c.stopImportAfter, p.value); }},
    {"--no-add-balance", false, 0,
     [](Parse& p) {
       p.c.noAddBalance = 1;
       log_warning_banner("             Database will NOT be functional after import             ",
                          "             only use --no-add-balance for testing purposes           ");
     }},
    {"--slow-export", false, 0, F(slowExport)},
    {"--delay-export-write=", true, 0,
     [](Parse& p) {
       p.c.delayExportWrite = num(p.value);
       std::printf("delay-export-write %i\n", p.c.delayExportWrite);
     }},
    {"--only-store=", true, 0, [](Parse& p) { text(p.c.onlyStore, p.value); }},

    // Database file, journal and maintenance.
    {"--skip-free-lists", false, 0, [](Parse&) { D4E().skipFreeLists = true; }},
    {"--dont-use-old-free", false, 0,
     [](Parse&) {
       D4E().reuseOldFreeLists = false;
       log3("**** Avoiding re-use of old free list, QDB will grow quickly ****");
       log3("     we recommend that you also use \"--skip-free-lists\" to ");
       log3("     keep start-up times low ");
     }},
    {"--db-freehandling=", true, 0, set_freehandling},
    {"--db-bitmap-reclaim-level=", true, 0, set_reclaim_level},
    {"--db-bitmap-extend-level=", true, 0, set_extend_level},
    {"--db-cache=", true, 0, set_db_cache},
    {"--lru-cache", false, 0, [](Parse&) { D4E().cachePolicyOption = kCacheLRU; }},
    {"--clock-cache", false, 0, [](Parse&) { D4E().cachePolicyOption = kCacheClock; }},
    {"--ramdb", false, 0, [](Parse&) { D4E().ramDB = true; }},
    {"--unencrypted-db", true, 0, [](Parse&) { D4E().unencryptedDb = true; }},
    {"--rawdata", false, 0, [](Parse&) { D4E().rawDataOption = true; }},
    {"--rawskip", false, 1, [](Parse& p) { p.c.rawSkip = num64(p.args[0]); }},
    {"--get-vi-entries", false, 1,
     [](Parse& p) {
       p.c.getViEntries = 1;
       p.c.getViEntriesPosition = num64(p.args[0]);
     }},
    {"--list-garbage", false, 0, [](Parse& p) { p.c.garbageMode = 1; }},
    {"--zero-garbage", false, 0, [](Parse& p) { p.c.garbageMode = 2; }},
    {"--recover-garbage", false, 0, [](Parse& p) { p.c.garbageMode = 3; }},
    {"--compact-qdb", false, 0, [](Parse& p) { p.c.garbageMode = 4; }},
    {"--recover-and-compact", false, 0, [](Parse& p) { p.c.garbageMode = 5; }},
    {"--dump-journal", false, 0, F(dumpJournal)},
    {"--search-journal", false, 4,
     [](Parse& p) {
       p.c.searchJournal = 1;
       text(p.c.searchJournalText[0], p.args[0]);
       p.c.searchJournalNumber[0] = num(p.args[1]);
       text(p.c.searchJournalText[1], p.args[2]);
       p.c.searchJournalNumber[1] = num(p.args[3]);
     }},
    {"--force-journal", false, 0, F(forceJournal)},
    {"--report-journal", false, 0, F(reportJournal)},
    {"--apply-journal", false, 0, F(applyJournal)},
    {"--autoapply-journal", false, 0, F(autoApplyJournal)},
    {"--delay-db-flush", false, 0,
     [](Parse& p) {
       D4E().delayFlush = true;
       p.c.autoApplyJournal = 1;
     }},
    {"--delay-db-flush-sectors=", true, 0,
     [](Parse& p) { D4E().delayFlushMaxSectors = std::max(num(p.value), int32_t(0)); }},
    {"--delay-db-flush-seconds=", true, 0,
     [](Parse& p) { D4E().delayFlushMaxSeconds = std::max(num(p.value), int32_t(0)); }},
    {"--export-journal", false, 2,
     [](Parse& p) {
       p.c.exportJournal = 1;
       text(p.c.exportJournalFile, p.args[0]);
       p.c.exportJournalNumber = num(p.args[1]);
     }},
    {"--ignore-checksum", false, 0,
     [](Parse& p) {
       p.c.ignoreChecksum = 1;
       log_warning_banner("    There should be no need for you to ignore the journal checksum    ",
                          "         Applying an incorrect journal may crash the database         ");
     }},
    {"--ignore-unreasonable-switch-file", false, 0,
     [](Parse& p) {
       p.c.ignoreUnreasonableSwitchFile = 1;
       log3("WARNING! Ignoring likely corrupted file names, This may crash you database");
     }},
    {"--last-apply-seq=", true, 0, [](Parse& p) { p.c.lastApplySeq = num64(p.value); }},
    {"--journal-cache-step=", true, 0,
     [](Parse& p) {
       p.c.journalCacheStep = num(p.value);
       std::printf("journal-cache-step %i\n", p.c.journalCacheStep);
     }},
    {"--new-journal-file", true, 0, F(newJournalFile)},
    {"--new-autoupdate-with-journal", false, 0, F(newAutoupdateWithJournal)},
    {"--test-read-vi-journal", false, 2,
     [](Parse& p) {
       p.c.testReadViJournal = 1;
       text(p.c.testReadViJournalFile, p.args[0]);
       p.c.testReadViJournalNumber = num(p.args[1]);
     }},
    {"--start-journaling", true, 0, F(startJournaling)},
    {"--stop-journaling", true, 0, F(stopJournaling)},
    {"--crash-on-damaged-db", true, 0, [](Parse&) { D4E().crashOnDamage = true; }},
    {"--autotune-qdb-copy", true, 0, F(autotuneQdbCopy)},
    {"--fuzz-version", true, 2,
     [](Parse& p) {
       p.c.fuzzVersion[0] = num(p.args[0]);
       p.c.fuzzVersion[1] = num(p.args[1]);
     }},
    {"--i-know-this-is-dangerous", true, 0, F(dangerousAllowed)},
    {"--db-error-ok", true, 0,
     [](Parse& p) {
       if (dangerous_allowed(p, "--db-error-ok must be used with '--i-know-this-is-dangerous', because it IS..."))
         p.c.dbErrorOk = 1;
     }},
    {"--disable-freespace-check", true, 0,
     [](Parse& p) {
       if (dangerous_allowed(
               p, "--disable-freespace-check requires '--i-know-this-is-dangerous', because it IS..."))
         D4E().disableFreeSpaceCheck = true;
     }},
    {"--drop-register=", true, 0,
     [](Parse& p) {
       if (dangerous_allowed(p, "--drop-register= must be used with '--i-know-this-is-dangerous', because it IS..."))
         text(p.c.dropRegister, p.value);
     }},
    {"--dump-index", false, 3,
     [](Parse& p) {
       p.c.dumpIndex = 1;
       text(p.c.dumpIndexText[0], p.args[0]);
       text(p.c.dumpIndexText[1], p.args[1]);
       p.c.dumpIndexNumber = num(p.args[2]);
     }},
    {"--build-key", false, 1, [](Parse& p) { text(p.c.buildKey, p.args[0]); }},
    {"--rebuild-indices", false, 2,
     [](Parse& p) {
       p.c.rebuildIndices = 1;
       text(p.c.rebuildIndicesArgs[0], p.args[0]);
       text(p.c.rebuildIndicesArgs[1], p.args[1]);
     }},
    {"--no-index-dumps", false, 0, F(noIndexDumps)},
    {"--assume-unique-keys", false, 0, F(assumeUniqueKeys)},
    {"--allow-old-record-error=", true, 0, [](Parse& p) { text(p.c.allowOldRecordError, p.value); }},
    {"--lock-all-companies", true, 0, F(lockAllCompanies)},
    {"--unlock-all-companies", true, 0, F(unlockAllCompanies)},
    {"--no-singleuserblocks", true, 0, [](Parse&) { ggp->singleUserBlocks = 0; }},
    {"--no-relational-db", false, 0, [](Parse&) {}},

    // Logging and diagnosis.
    {"--verbosity=", true, 0, set_verbosity},
    {"--log-messages", false, 0, F(logMessages)},
    {"--log-milliseconds", false, 0, F(logMilliseconds)},
    {"--log-queued-qsl", false, 0, F(logQueuedQsl)},
    {"--dont-log-slowness", false, 0, F(dontLogSlowness)},
    {"--iotrace", false, 0,
     [](Parse& p) {
       p.c.ioTrace = 1;
       StartIOTrace();
     }},
    {"--trace-field", false, 2,
     [](Parse& p) {
       text(p.c.traceFieldRegister, p.args[0]);
       text(p.c.traceFieldName, p.args[1]);
     }},
    {"--show-grey-fields", false, 0, F(showGreyFields)},
    {"--badge=", true, 0, [](Parse& p) { text(p.c.badge, p.value); }},
    {"--force-mirror", false, 0, F(forceMirror)},
    {"--force-rtl", false, 0, F(forceRtl)},
    {"--truncate-time-at-24h", true, 0, F(truncateTimeAt24h)},
    {"--quit-after-master-w", false, 0, F(quitAfterMasterWindow)},
    {"--no-background", false, 0, F(noBackground)},
    {"--fold-qsl-in-web-login", false, 0, F(foldQslInWebLogin)},

    // One-shot tools and packages.
    {"--decrypt", false, 1, [](Parse& p) { text(p.c.decrypt, p.args[0]); }},
    {"--decrypt-file", false, 2,
     [](Parse& p) {
       p.c.decryptFile = 1;
       text(p.c.decryptFileName, p.args[0]);
       p.c.decryptFileKey = num(p.args[1]);
       decrypt_file(p.args[0], uint32_t(p.c.decryptFileKey));
     }},
    {"--decrypt-weblink=", true, 0, [](Parse& p) { text(p.c.decryptWeblink, p.value); }},
    {"--extract", false, 1, [](Parse& p) { text(p.c.extract, p.args[0]); }},
    {"--extract-qa", true, 2,
     [](Parse& p) {
       p.c.extractQa = 1;
       text(p.c.extractQaArgs[0], p.args[0]);
       text(p.c.extractQaArgs[1], p.args[1]);
     }},
    {"--dump-qob=", true, 0, [](Parse& p) { text(p.c.dumpQob, p.value); }},
    {"--parse-html=", true, 0, [](Parse& p) { text(p.c.parseHtml, p.value); }},
    {"--get-symbol-info", false, 3,
     [](Parse& p) {
       p.c.getSymbolInfo = 1;
       text(p.c.getSymbolInfoText, p.args[0]);
       p.c.getSymbolInfoNumbers[0] = num(p.args[1]);
       p.c.getSymbolInfoNumbers[1] = num(p.args[2]);
     }},
    {"--linkcheck", false, 0, [](Parse&) {}},
    {"--ignore-linkcheck", false, 0, [](Parse&) {}},
    {"--get-certificate-details", false, 2,
     [](Parse& p) {
       p.c.getCertificateDetails = 1;
       text(p.c.certificateFile, p.args[0]);
       p.c.certificateNumber = num(p.args[1]);
     }},
    {"--register-statistics=", true, 0, [](Parse& p) { text(p.c.registerStatistics, p.value); }},
    {"--test-server", false, 3,
     [](Parse& p) {
       p.c.testServer = 1;
       for (int i = 0; i < 3; i++) text(p.c.testServerArgs[i], p.args[i]);
     }},
    {"--upload-file-to-s3", false, 6, [](Parse& p) { set_s3(p, kS3Upload, 6); }},
    {"--list-files-in-s3", false, 4, [](Parse& p) { set_s3(p, kS3List, 4); }},
    {"--get-mail-from-s3", false, 0, [](Parse& p) { set_s3(p, kS3GetMail, 0); }},
    {"--list-uploads-in-s3", false, 5, [](Parse& p) { set_s3(p, kS3ListUploads, 5); }},
    {"--list-parts-of-upload-in-s3", false, 6, [](Parse& p) { set_s3(p, kS3ListParts, 6); }},
    {"--delete-upload-in-s3", false, 6, [](Parse& p) { set_s3(p, kS3DeleteUpload, 6); }},
    {"--get-folder-from-s3", false, 6, [](Parse& p) { set_s3(p, kS3GetFolder, 6); }},
    {"--make-windows-installer", false, 3,
     [](Parse& p) {
       p.c.makeWindowsInstaller = 1;
       for (int i = 0; i < 3; i++) text(p.c.windowsInstallerArgs[i], p.args[i]);
     }},
    {"--web-make-win-installers", false, 1,
     [](Parse& p) {
       p.c.webMakeWinInstallers = 1;
       text(p.c.webMakeWinInstallersArg, p.args[0]);
     }},
    {"--create-autoupdate-clients", true, 0, F(createAutoupdateClients)},
    {"--create-mac-au-package", false, 0, F(createMacAuPackage)},
    {"--create-drel-au-package", false, 0, F(createDrelAuPackage)},
    {"--force-au", false, 0, F(forceAu)},
    {"--force-auto-update", false, 0, F(forceAutoUpdate)},
    // The value follows "=" after the prefix.
    {"--simple-update-to-exe", true, 0,
     [](Parse& p) {
       p.c.exeUpdateMode = kExeUpdateSimple;
       text(p.c.exeUpdateTarget, *p.value == '=' ? p.value + 1 : p.value);
     }},
    {"--full-update-to-exe", true, 0,
     [](Parse& p) {
       p.c.exeUpdateMode = kExeUpdateFull;
       text(p.c.exeUpdateTarget, *p.value == '=' ? p.value + 1 : p.value);
     }},
};

#undef F

// The prefix options match any word beginning with them; whole options the
// word exactly.
bool matches(const Option& option, const char* word) {
  if (option.prefix) return std::strncmp(word, option.name, std::strlen(option.name)) == 0;
  return std::strcmp(word, option.name) == 0;
}

// A count of digits only, at most INT32_MAX; false for signs, blanks, hex,
// suffixes, an empty word or a larger value.
bool plain_count(const char* word, int* out) {
  if (!word || !*word) return false;
  while (word[0] == '0' && word[1]) word++;
  int64_t value = 0;
  int digits = 0;
  for (const char* p = word; *p; p++) {
    if (*p < '0' || *p > '9' || ++digits > 10) return false;
    value = value * 10 + (*p - '0');
  }
  if (value > INT32_MAX) return false;
  *out = int(value);
  return true;
}

// Options that ask for a run that does one piece of work and ends. Without
// their values the work cannot be done: going on would start the program
// as a user's run instead, which an unattended caller waits on for ever.
bool ends_the_run(const char* word) {
  static const char* const kOneShot[] = {"--export-company", "--backup-company", "--export-register",
                                         "--export-block",   "--autoqsl",        "--decrypt",
                                         "--extract",        "--extract-qa",     "--exe-uses-file",
                                         "--get-symbol-info", "--test-server"};
  for (const char* name : kOneShot)
    if (std::strcmp(word, name) == 0) return true;
  return false;
}

void log_missing_arguments(const char* word) {
  hstring line;
  line.copyc("Missing value for command line option ").catc(word);
  if (ends_the_run(word)) M4ExitWithError(line.catc(": nothing was done, the run ends"));
  LogText(line.catc(", ignored"), kVerbSilent, nullptr);
}

void set_import_file(m4cmdline& c, const char* word) {
  // A mistyped option is read as a file's name: the log says so.
  if (std::strncmp(word, "--", 2) == 0) {
    hstring line;
    line.copyc("Unknown command line option ").catc(word).catc(": taken as the name of a file to import");
    LogText(line, kVerbSilent, nullptr);
  }
  if (c.importFileName[0]) {
    hstring line;
    line.copyc("Only importing one file, skipping ").catc(c.importFileName);
    LogText(line, kVerbSilent, nullptr);
  }
  path_ctext(c.importFileName, word, "the file to import");
}

// Separators of the words of a text.
bool is_separator(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 11 || c == 13 || c == 32; }

char* dup_word(const char* start, size_t n) {
  char* word = static_cast<char*>(std::malloc(n + 1));
  if (!word) std::abort();
  std::memcpy(word, start, n);
  word[n] = 0;
  return word;
}

}  // namespace

void InitCmdLine(m4cmdline& c) {
  c.httpPort = -1;
  c.httpsPort = -1;
  c.connectToServerPort = -1;
  c.autoCompany = -1;
  c.maxPop3 = 100;
  c.webClientPortFirst = -1;
  c.webClientPortLast = -1;
  c.exportCompany = -1;
  c.exportRegisterCompany = -1;
  c.exportBlockCompany = -1;
  c.importOnlyCompno = -1;
  c.lastApplySeq = -1;
}

void ReleaseCmdLine(m4cmdline& c) {
  delete[] c.qslParameters;
  c.qslParameters = nullptr;
  c.qslParameterCount = 0;
}

char** DupArgv(char* const* values, int count) {
  char** vector = static_cast<char**>(std::malloc(sizeof(char*) * size_t(count > 0 ? count : 1)));
  if (!vector) std::abort();
  for (int i = 0; i < count; i++) vector[i] = dup_word(values[i], std::strlen(values[i]));
  return vector;
}

int TextToArgv(const char* text, char*** vector, int count, bool insert) {
  if (!*vector) {
    *vector = static_cast<char**>(std::malloc(sizeof(char*)));
    if (!*vector) std::abort();
    count = 0;
  }
  int at = count == 0 ? 0 : 1;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    while (*s && is_separator(*s)) s++;
    if (!*s) break;
    if (*s == '#') {
      while (*s && *s != 10 && *s != 13) s++;
      continue;
    }
    const unsigned char* start = s;
    while (*s && !is_separator(*s)) s++;
    char* word = dup_word(reinterpret_cast<const char*>(start), size_t(s - start));
    char** grown = static_cast<char**>(std::realloc(*vector, sizeof(char*) * size_t(count + 1)));
    if (!grown) std::abort();
    *vector = grown;
    if (insert) {
      std::memmove(grown + at + 1, grown + at, sizeof(char*) * size_t(count - at));
      grown[at++] = word;
    } else {
      grown[count] = word;
    }
    count++;
  }
  return count;
}

int FileToArgv(const char* path, char*** vector, int count, bool insert) {
  int file = F4OpenC(path, F4FILE_READ | F4FILE_REGULAR);
  if (!F4IsValid(file)) return count;
  int64_t size = F4GetEof(file);
  if (size <= 0 || size > (1 << 24)) {
    F4Close(file);
    return count;
  }
  std::unique_ptr<char[]> text(new char[size_t(size) + 1]);
  int got = int(size);
  int16_t err = F4Read(file, &got, text.get());
  F4Close(file);
  if (err != 0) return count;
  text[size_t(size)] = 0;
  // A NUL byte separates words like a blank: it must not end the file.
  for (int64_t i = 0; i < size; i++)
    if (text[size_t(i)] == 0) text[size_t(i)] = ' ';
  return TextToArgv(text.get(), vector, count, insert);
}

void DisposeArgv(int count, char** vector) {
  if (!vector) return;
  for (int i = 0; i < count; i++) std::free(vector[i]);
  std::free(vector);
}

void ParseArgv(int argc, char** argv) {
  m4cmdline& c = ggp->cmd;
  if (argc < 1) return;
  hstring program, base, folder;
  program.copyc(argv[0]);
  BaseName(program, base);
  DirName(program, folder);
  base.tocstr(c.programFileName, 255);
  folder.tocstr(c.programFolder, 255);
  for (int pos = 1; pos < argc; pos++) {
    const char* word = argv[pos];
    if (std::strcmp(word, "--qslparameters") == 0) {
      // The count, then that many words.
      if (pos + 1 >= argc) {
        log_missing_arguments(word);
        break;
      }
      // The count is a plain decimal: a value read as 0 would turn the
      // words after it into import-file names.
      int n = -1;
      if (!plain_count(argv[pos + 1], &n)) {
        hstring line;
        line.copyc("The count of --qslparameters is not a plain decimal number within range: ").catc(argv[pos + 1]);
        M4ExitWithError(line);
      }
      // Compared with the words that follow, so a huge count cannot
      // overflow the sum.
      if (n > argc - pos - 2) {
        log_missing_arguments(word);
        break;
      }
      ReleaseCmdLine(c);
      c.qslParameters = new hstring[size_t(n > 0 ? n : 1)];
      c.qslParameterCount = n;
      for (int i = 0; i < n; i++) c.qslParameters[i].copyc(argv[pos + 2 + i]);
      pos += 1 + n;
      continue;
    }
    const Option* found = nullptr;
    for (const Option& option : kOptions) {
      if (matches(option, word)) {
        found = &option;
        break;
      }
    }
    if (!found) {
      if (std::strncmp(word, "-psn", 4) != 0) set_import_file(c, word);
      continue;
    }
    if (pos + found->argCount >= argc) {
      log_missing_arguments(word);
      break;
    }
    Parse p{c, argv, argc, pos, word + std::strlen(found->name), argv + pos + 1};
    found->fn(p);
    pos += found->argCount;
  }
  FinishCommandLineSecrets();
  if (c.s3Tool != kS3None) {
    ggp->toolRun = 1;
    ggp->exitStatus = 1;
    c.pollSocketsWithoutDB = 1;
  }
}

void ParseCommandLine(int argc, char** argv) {
  char** vector = DupArgv(argv, argc);
  char path[256] = "parameters.txt";
  OSGetParametersTxtPath(path);
  int count = FileToArgv(path, &vector, argc, true);
  ParseArgv(count, vector);
  DisposeArgv(count, vector);
}
