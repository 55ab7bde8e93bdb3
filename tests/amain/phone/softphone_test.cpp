// The desktop SIP phone against a second liblinphone core on 127.0.0.1:
// registration with a small UDP registrar, an outbound call with file
// media, hold and resume, DTMF, hang-up; an incoming call answered and a
// second one declined while it runs. Both cores play a generated WAV file
// instead of a sound card (set through the library here, as no user would).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The library marks the calls of its older interface deprecated; this
// file uses them on purpose, and only here is that warning off.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <linphone/core.h>

#include "platform/osnotify.h"
#include "platform/osquestion.h"
#include "platform/osrunloop.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "wire/c4outstanding.h"
#include "wire/c4writers.h"
#include "net/s4conncache.h"
#include "net/s4listen.h"
#include "phone/p4linphone.h"
#include "phone/p4pbx.h"
#include "phone/p4sip.h"
#include "testenv.h"
#include "amain/phone/sippeers.h"

namespace softphone_test {

using namespace sippeers;

// A port the system gives for UDP whose TCP side is free too, as the
// phone's own search asks; -1 when none came in 100 tries.
int SystemSipPort() {
  for (int attempt = 0; attempt < 100; attempt++) {
    const int port = FreeUdpPort();
    if (port > 0 && TCPPortAvailable(port, "0.0.0.0") && UDPPortAvailable(port, "0.0.0.0")) return port;
  }
  return -1;
}

// The library's functions the test drives itself, from the handle the
// program opened.
struct PeerLib {
#define PEER_FN(name) decltype(&::name) name = nullptr;
#define PEER_FUNCTIONS(X)                                                                               \
  X(linphone_core_new) X(linphone_core_destroy) X(linphone_core_iterate) X(linphone_core_set_sip_port) \
  X(linphone_core_set_use_files) X(linphone_core_set_play_file) X(linphone_core_set_record_file)       \
  X(linphone_core_invite) X(linphone_core_accept_call) X(linphone_call_get_reason)                      \
  X(linphone_core_set_audio_port) X(linphone_core_terminate_all_calls) \
  X(linphone_core_set_primary_contact) X(linphone_factory_get) X(linphone_factory_set_msplugins_dir)               \
  X(linphone_core_set_use_info_for_dtmf) X(linphone_core_set_use_rfc2833_for_dtmf)                  \
  X(linphone_core_get_transports_used) X(linphone_transports_get_udp_port) X(linphone_transports_unref) \
  X(linphone_core_is_network_reachable) X(linphone_factory_get_data_dir) \
  X(linphone_call_get_remote_params) X(linphone_call_params_video_enabled) X(linphone_core_get_call_logs)
  PEER_FUNCTIONS(PEER_FN)
  bool Load() {
    void* h = dlopen("liblinphone.so.10", RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
#define PEER_SYM(name) name = reinterpret_cast<decltype(name)>(dlsym(h, #name));
    PEER_FUNCTIONS(PEER_SYM)
    return linphone_core_new && linphone_core_terminate_all_calls;
  }
};

struct PeerState {
  bool autoAnswer = true;
  LinphoneCallState last = LinphoneCallStateIdle;
  LinphoneReason endReason = LinphoneReasonNone;
  std::string dtmf;
  int ended = 0;
  int streamsRunning = 0;  // how often its call's media streams started
  bool offeredVideo = false;  // an incoming call's offer held video
};
PeerLib g_peerLib;
PeerState g_peer;

void PeerCallState(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char*) {
  g_peer.last = state;
  if (state == LinphoneCallStateStreamsRunning) g_peer.streamsRunning++;
  if (state == LinphoneCallStateIncomingReceived) {
    const LinphoneCallParams* offer = g_peerLib.linphone_call_get_remote_params(call);
    g_peer.offeredVideo = offer && g_peerLib.linphone_call_params_video_enabled(offer);
    if (g_peer.autoAnswer) g_peerLib.linphone_core_accept_call(core, call);
  }
  if (state == LinphoneCallStateEnd || state == LinphoneCallStateError) {
    g_peer.endReason = g_peerLib.linphone_call_get_reason(call);
    g_peer.ended++;
  }
}

void PeerDtmf(LinphoneCore*, LinphoneCall*, int digit) { g_peer.dtmf += char(digit); }

// The number n of the first log line "<lead>n<tail>" at or after from;
// empty when there is none.
std::string CallNumber(const std::string& log, const std::string& lead, const std::string& tail, size_t from = 0) {
  for (size_t at = log.find(lead, from); at != std::string::npos; at = log.find(lead, at + 1)) {
    const size_t begin = at + lead.size();
    size_t end = begin;
    while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) end++;
    if (end > begin && log.compare(end, tail.size(), tail) == 0) return log.substr(begin, end - begin);
  }
  return std::string();
}

class Softphone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { home_ = NewPhoneHome(); }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    if (!LinPhoneLibraryPresent()) GTEST_SKIP() << "liblinphone not installed";
    ASSERT_TRUE(g_peerLib.Load());
    // The phone's SIP port is one the system gives: phone suites started
    // at once would all find the same first free port from 5060, and each
    // would get datagrams meant for another.
    SetLinPhoneSipPortChooser(SystemSipPort);
    g_peer = PeerState{};
    wav_ = WriteWav(home_->file("silence.wav"));
  }
  void TearDown() override {
    ShutdownLinPhone();
    SetLinPhoneSipPortChooser(nullptr);
    for (LinphoneCore** core : {&peer_, &peer2_}) {
      if (*core) g_peerLib.linphone_core_destroy(*core);
      *core = nullptr;
    }
  }
  // Plays and records files, and streams on an audio port the system
  // picks: test programs run side by side, and on the library's fixed
  // default port one program's call would get another's audio (its
  // digits among it).
  void UseFiles(LinphoneCore* core) {
    g_peerLib.linphone_core_set_audio_port(core, -1);
    g_peerLib.linphone_core_set_use_files(core, TRUE);
    g_peerLib.linphone_core_set_play_file(core, wav_.c_str());
    g_peerLib.linphone_core_set_record_file(core, home_->file("record.wav").c_str());
  }
  // A core on a UDP port of its own, playing the file. Its SIP runs on UDP
  // only, and the library binds that port so that a second core may bind
  // it too: a port free for TCP (the first peer's) would give both peers
  // one port, and a datagram for one would reach the other. The core is
  // iterated until its transport holds the port and it counts the network
  // as reachable (a core that never starts fails here, not in a call).
  LinphoneCore* NewPeer(int* port) {
    std::memset(&vtable_, 0, sizeof vtable_);
    vtable_.call_state_changed = PeerCallState;
    vtable_.dtmf_received = PeerDtmf;
    g_peerLib.linphone_factory_set_msplugins_dir(g_peerLib.linphone_factory_get(), home_->file("none").c_str());
    LinphoneCore* core = g_peerLib.linphone_core_new(&vtable_, nullptr, nullptr, nullptr);
    if (!core) return nullptr;
    *port = FreeUdpPort();
    g_peerLib.linphone_core_set_sip_port(core, *port);
    UseFiles(core);
    const auto bound = [&] {
      LinphoneTransports* used = g_peerLib.linphone_core_get_transports_used(core);
      const int udp = used ? g_peerLib.linphone_transports_get_udp_port(used) : 0;
      if (used) g_peerLib.linphone_transports_unref(used);
      return udp == *port && g_peerLib.linphone_core_is_network_reachable(core);
    };
    for (int i = 0; !bound(); i++) {
      if (i == 2000) {  // a hang
        g_peerLib.linphone_core_destroy(core);
        return nullptr;
      }
      g_peerLib.linphone_core_iterate(core);
      usleep(10000);
    }
    return core;
  }
  void StartPeer() {
    peer_ = NewPeer(&peerPort_);
    ASSERT_NE(peer_, nullptr);
  }
  // Iterates both cores until the condition holds (at most 20 s).
  bool Until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; i++) {
      LinPhoneIdle();
      for (LinphoneCore* core : {peer_, peer2_})
        if (core) g_peerLib.linphone_core_iterate(core);
      if (done()) return true;
      usleep(10000);
    }
    return false;
  }
  std::string peerUri() const { return "bob@127.0.0.1:" + std::to_string(peerPort_); }
  // The UDP port the phone's core took.
  static int PhonePort() {
    auto* core = static_cast<LinphoneCore*>(LinPhoneCoreObject());
    LinphoneTransports* used = g_peerLib.linphone_core_get_transports_used(core);
    const int port = g_peerLib.linphone_transports_get_udp_port(used);
    g_peerLib.linphone_transports_unref(used);
    return port;
  }

  static TempFolder* home_;
  std::string wav_;
  LinphoneCoreVTable vtable_;
  LinphoneCore* peer_ = nullptr;
  LinphoneCore* peer2_ = nullptr;
  int peerPort_ = 0;
};
TempFolder* Softphone::home_ = nullptr;

TEST_F(Softphone, RegistersCallsHoldsSendsDtmfAndHangsUp) {
  LogCapture log;
  StartPeer();
  Registrar registrar(peerPort_);
  ASSERT_GT(registrar.port(), 0);
  std::string password = "s3cret";
  const std::string id = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
  ASSERT_TRUE(InitLinPhoneLower(password, id, id));
  EXPECT_TRUE(password.empty());
  // No second Qt comes into the process with the library's plug-ins.
  EXPECT_EQ(ReadWholeFile("/proc/self/maps").find("libQt5"), std::string::npos);
  ASSERT_TRUE(ShouldUseLinPhone());
  UseFiles(static_cast<LinphoneCore*>(LinPhoneCoreObject()));
  ASSERT_EQ(LinPhoneCountProxies(), 1);
  const std::string server = "sip:127.0.0.1:" + std::to_string(registrar.port());
  ASSERT_TRUE(Until([&] { return log.text().find("Registration state for " + server + " changed to ok") != std::string::npos; }))
      << log.text();
  std::string name;
  bool registered = false, isDefault = false;
  int32_t state = 0;
  LinPhoneGetProxyName(0, &name, &registered, &isDefault, &state);
  EXPECT_EQ(name, server);
  EXPECT_TRUE(registered);
  EXPECT_TRUE(isDefault);
  EXPECT_EQ(state, -1);  // no peer status from a server

  std::string error;
  hstring number;
  number.copyc(peerUri().c_str());
  ASSERT_TRUE(Make_LinPhoneOutboundCall(number, &error)) << error;
  // The lines name the call by a number of its own.
  const std::string streams = " with sip:" + peerUri() + " established media streams.";
  ASSERT_TRUE(Until([&] { return !CallNumber(log.text(), "Call ", streams).empty(); })) << log.text();
  const std::string n = CallNumber(log.text(), "Call ", streams);
  EXPECT_NE(n, "0");
  const std::string with = "Call " + n + " with sip:" + peerUri();
  // The phone carries sound only: its offer holds no video.
  EXPECT_FALSE(g_peer.offeredVideo);
  EXPECT_NE(log.text().find(with + " establishing."), std::string::npos);
  EXPECT_NE(log.text().find(with + " connected."), std::string::npos);

  ASSERT_TRUE(LinPhoneHold());
  ASSERT_TRUE(Until([&] { return log.text().find(with + " paused.") != std::string::npos; })) << log.text();
  ASSERT_TRUE(LinPhoneHold());
  ASSERT_TRUE(Until([&] { return log.text().find(with + " resuming.") != std::string::npos; }));
  // The digits go once the resumed call's media streams run again on both
  // sides (they travel in the audio stream: sent while either side is
  // still restarting its streams, they may be dropped).
  ASSERT_TRUE(Until([&] {
    const std::string text = log.text();
    const std::string streams = with + " established media streams.";
    const size_t first = text.find(streams);
    return first != std::string::npos && text.find(streams, text.find(with + " resuming.")) != std::string::npos &&
           g_peer.streamsRunning >= 2;
  })) << log.text() << "\npeer's streams started " << g_peer.streamsRunning << " times";

  LinPhoneSendDTMF("5#");
  ASSERT_TRUE(Until([&] { return g_peer.dtmf == "5"; })) << g_peer.dtmf;

  // Quitting during a call asks first; "no" keeps the program.
  HeadlessResetQuestions();
  HeadlessQueueAnswer(0);
  EXPECT_FALSE(LinPhoneCanQuit());
  EXPECT_EQ(HeadlessQuestions().size(), 1u);
  ASSERT_TRUE(LinPhoneHangup());
  ASSERT_TRUE(Until([&] { return log.text().find(with + " released.") != std::string::npos; }));
  EXPECT_NE(log.text().find("Call " + n + " ended. Reason: "), std::string::npos);
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
  EXPECT_EQ(LinPhoneCallStates(), "");
}

TEST_F(Softphone, AnswersAnIncomingCallAndDeclinesASecondWith603) {
  LogCapture log;
  Registrar registrar;
  StartPeer();
  std::string password = "pw";
  const std::string id = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
  ASSERT_TRUE(InitLinPhoneLower(password, id, id));
  const int ourPort = PhonePort();
  UseFiles(static_cast<LinphoneCore*>(LinPhoneCoreObject()));
  HeadlessNotificationsReset();
  const std::string to = "sip:alice@127.0.0.1:" + std::to_string(ourPort);
  ASSERT_NE(g_peerLib.linphone_core_invite(peer_, to.c_str()), nullptr);
  ASSERT_TRUE(Until([&] { return !CallNumber(log.text(), "Incoming call ", " from ").empty(); })) << log.text();
  const std::string first = CallNumber(log.text(), "Incoming call ", " from ");
  ASSERT_FALSE(HeadlessNotifications().empty());
  ASSERT_TRUE(Make_LinPhoneAnswerCall());
  ASSERT_TRUE(Until([&] { return g_peer.last == LinphoneCallStateStreamsRunning; }));

  // A second call while the first is connected: declined at once, no
  // notification, its line still logged.
  const size_t shown = HeadlessNotifications().size();
  const size_t before = log.text().size();
  // From another caller's phone.
  int port2 = 0;
  peer2_ = NewPeer(&port2);
  ASSERT_NE(peer2_, nullptr);
  (void)g_peerLib.linphone_core_set_primary_contact(peer2_, "sip:carol@127.0.0.1");
  ASSERT_NE(g_peerLib.linphone_core_invite(peer2_, to.c_str()), nullptr);
  ASSERT_TRUE(Until([&] { return g_peer.ended >= 1; }));
  EXPECT_EQ(g_peer.endReason, LinphoneReasonDeclined);
  // Its lines carry a number other than the first call's.
  const std::string second = CallNumber(log.text(), "Incoming call ", " from ", before);
  EXPECT_FALSE(second.empty()) << log.text();
  EXPECT_NE(second, first);
  EXPECT_EQ(HeadlessNotifications().size(), shown);

  g_peerLib.linphone_core_terminate_all_calls(peer_);
  ASSERT_TRUE(Until([&] { return LinPhoneCallStates().empty(); }));
  // Both calls ended: the library kept no history of them in memory (the
  // log has them), which would grow with every call of the run.
  const auto kept = [] {
    int n = 0;
    for (const bctbx_list_t* l = g_peerLib.linphone_core_get_call_logs(static_cast<LinphoneCore*>(LinPhoneCoreObject()));
         l; l = l->next)
      n++;
    return n;
  };
  EXPECT_TRUE(Until([&] { return kept() == 0; })) << kept();
}

// The run loop alone, with no idle pass and no call listed yet, reads the
// INVITE that reaches the phone's SIP socket. The phone's core starts
// without a database file of its own (the program's log has the calls).
TEST_F(Softphone, TheRunLoopReadsTheSipSocketAndTheCoreKeepsNoDatabase) {
  LogCapture log;
  const char* dataDir = g_peerLib.linphone_factory_get_data_dir(g_peerLib.linphone_factory_get(), nullptr);
  ASSERT_NE(dataDir, nullptr);
  // Peers of earlier tests keep theirs there.
  const std::filesystem::path database = std::filesystem::path(dataDir) / "linphone.db";
  std::filesystem::remove(database);
  std::string password = "pw";
  ASSERT_TRUE(InitLinPhoneLower(password, "sip:alice@127.0.0.1:9", "sip:alice@127.0.0.1:9"));
  EXPECT_FALSE(std::filesystem::exists(database));
  auto* core = static_cast<LinphoneCore*>(LinPhoneCoreObject());
  UseFiles(core);
  StartPeer();
  const std::string to = "sip:alice@127.0.0.1:" + std::to_string(PhonePort());
  ASSERT_NE(g_peerLib.linphone_core_invite(peer_, to.c_str()), nullptr);
  // Bounded: a hang.
  for (int pass = 0; pass < 2000 && CallNumber(log.text(), "Incoming call ", " from ").empty(); pass++) {
    (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 10);
    g_peerLib.linphone_core_iterate(peer_);
  }
  const std::string n = CallNumber(log.text(), "Incoming call ", " from ");
  ASSERT_FALSE(n.empty()) << log.text();
  ASSERT_TRUE(LinPhoneReject());
  ASSERT_TRUE(Until([&] { return LinPhoneCallStates().empty() && g_peer.ended >= 1; })) << log.text();
  EXPECT_NE(log.text().find("Call " + n + " ended. Reason: "), std::string::npos) << log.text();
}

// Another phone on this machine holds the first port free for TCP, on UDP,
// shareably as the library binds its own: the phone takes a later port, so
// that calls meant for one never reach the other.
TEST_F(Softphone, TakesAPortNoOtherPhoneHoldsOnUdp) {
  // The phone's own search (no call is made on the port it finds).
  SetLinPhoneSipPortChooser(nullptr);
  const int taken = FindAvailablePort(5060, 6060);
  ASSERT_GT(taken, 0);
  const int other = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(other, 0);
  const int one = 1;
  (void)setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  (void)setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(taken));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string password = "pw";
  const bool started = InitLinPhoneLower(password, "sip:a@127.0.0.1:9", "sip:a@127.0.0.1:9");
  const int port = started ? PhonePort() : 0;
  close(other);
  ASSERT_TRUE(started);
  EXPECT_GT(port, taken);
  EXPECT_LT(port, 6060);
}

// The program runs without the library: it opens it at run time only.
TEST(SoftphoneLibrary, TheProgramDoesNotLinkIt) {
  bool ok = false;
  const std::string dynamic = CommandOutput(std::string("readelf -d ") + TARNO_BINARY, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(dynamic.find("NEEDED"), std::string::npos);
  EXPECT_EQ(dynamic.find("linphone"), std::string::npos);
}

TEST_F(Softphone, RefusesIdentitiesWithLineEndsAndNeedsARegisteredAccount) {
  std::string password = "pw";
  EXPECT_FALSE(InitLinPhoneLower(password, "sip:a@127.0.0.1\r\nX: y", "sip:a@127.0.0.1"));
  EXPECT_TRUE(password.empty());
  EXPECT_FALSE(ShouldUseLinPhone());
  std::string error;
  hstring number;
  number.copyc("123");
  EXPECT_FALSE(Make_LinPhoneOutboundCall(number, &error));
  EXPECT_EQ(error, "Error: Telephony is not supported in this client.");

  // An account whose registrar never answers places no call.
  password = "pw";
  ASSERT_TRUE(InitLinPhoneLower(password, "sip:a@127.0.0.1:9", "sip:a@127.0.0.1:9"));
  error.clear();
  EXPECT_FALSE(Make_LinPhoneOutboundCall(number, &error));
  EXPECT_EQ(error, "The call can't be placed because you are not connected to any SIP server.");
  EXPECT_FALSE(LinPhoneTransferCall("1\n2"));
}

// The display names the phone's guard measures: both header forms, the
// name quoted (escapes and a "<" inside) or bare, folded lines, a leading
// line end; other headers and the URI do not count.
TEST(SoftphoneGuard, MeasuresTheDisplayNamesOfFromAndTo) {
  const std::string a300(300, 'a');
  struct Case {
    std::string headers;
    size_t longest;
  };
  const Case cases[] = {
      {"From: \"" + a300 + "\" <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n", 300},
      {"to  :   " + a300 + "   <sip:b@h>\r\nf: <sip:a@h>\r\n", 300},
      {"f: \"<" + a300 + "\\\"\" <sip:a@h>\r\n", 303},
      {"T: \"ab\r\n  cd\" <sip:b@h>\r\n", 5},  // "ab cd"
      {"From: \"" + a300 + "\r\n", 300},  // no closing quote
      {"From: sip:" + a300 + "@h;tag=1\r\nTo: <sip:" + a300 + "@h>\r\n", 0},
      {"P-Asserted-Identity: \"" + a300 + "\" <sip:a@h>\r\nX-From: \"" + a300 + "\" <sip:a@h>\r\n", 0},
      {"From: \"Ann\" <sip:a@h>\r\nTo: Bob <sip:b@h>\r\n", 3},
      // The library reads on after a message's end: a second message, a
      // body and a line folded onto the first line count too.
      {"Content-Length: 0\r\n\r\nINVITE sip:b@h SIP/2.0\r\nFrom: \"" + a300 + "\" <sip:x@h>\r\n", 300},
      {"From: \"Ann\" <sip:a@h>\r\n\r\nFrom: \"" + a300 + "\" <sip:x@h>\r\n", 300},
  };
  for (const Case& c : cases) {
    const std::string message = "INVITE sip:b@h SIP/2.0\r\n" + c.headers + "\r\n";
    EXPECT_EQ(SipLongestDisplayName(message.data(), message.size()), c.longest) << c.headers;
  }
  const std::string leading = "\r\n\r\nMESSAGE sip:b@h SIP/2.0\nFrom: \"" + a300 + "\" <sip:a@h>\n\n";
  EXPECT_EQ(SipLongestDisplayName(leading.data(), leading.size()), 300u);
  EXPECT_EQ(SipLongestDisplayName("\r\n\r\n", 4), 0u);
  const std::string folded = "INVITE sip:b@h SIP/2.0\r\n From: \"" + a300 + "\" <sip:a@h>\r\n\r\n";
  EXPECT_EQ(SipLongestDisplayName(folded.data(), folded.size()), 300u);
}

// A datagram is dropped when a name may run on from it into the next one,
// which the library reads on after a message left unfinished: a message
// cut short (its headers or its body), or a first line that could go on a
// line the library holds. Keep-alives and whole messages pass.
TEST(SoftphoneGuard, DropsDatagramsThatLeaveAMessageUnfinished) {
  const std::string start = "INVITE sip:b@h SIP/2.0\r\nFrom: \"Ann\" <sip:a@h>\r\n";
  struct Case {
    std::string datagram;
    std::string fault;
  };
  const Case cases[] = {
      {"\r\n\r\n", ""},
      {start + "\r\n", ""},
      {start + "Content-Length: 3\r\n\r\nabc\r\n", ""},
      {start + "l: 3\n\nabc" + start + "\n", ""},
      {start + "\r\nv=0\r\n", ""},  // no length: the body runs to the end
      {start, "a message that does not end within it"},
      {start + "Content-Length: 4\r\n\r\nabc", "a message that does not end within it"},
      {start + "CONTENT-LENGTH : 99999999999999999999\r\n\r\nabc", "a message that does not end within it"},
      {start + "l: 0\r\n\r\nSIP/2.0 200 OK\r\nTo: \"" + std::string(200, 'a'), "a message that does not end within it"},
      {std::string(300, 'E') + "\" <sip:a@h>\r\n\r\n", "a first line of 311 bytes"},
      {"INVITE sip:" + std::string(120, 'b') + "@h SIP/2.0\r\n " + std::string(120, 'c') + "\r\n\r\n",
       "a first line of 262 bytes"},
      {start + "To: \"" + std::string(256, 'a') + "\" <sip:b@h>\r\n\r\n", "a display name of 256 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(SipDatagramFault(c.datagram.data(), c.datagram.size()), c.fault) << c.datagram;
}

// The library crashes the process on a call whose From or To display name
// runs past a kilobyte, before any of the phone's callbacks: such messages
// are dropped before the core reads them, each form the library would
// take, also after another message in the datagram or bytes the library
// cannot read, and split across two datagrams (the library reads the
// second on after the first's unfinished message); a call with a long but
// ordinary name still rings.
TEST_F(Softphone, DropsMessagesWhoseDisplayNameWouldCrashTheLibrary) {
  LogCapture log;
  std::string password = "pw";
  ASSERT_TRUE(InitLinPhoneLower(password, "sip:alice@127.0.0.1:9", "sip:alice@127.0.0.1:9"));
  UseFiles(static_cast<LinphoneCore*>(LinPhoneCoreObject()));
  const int port = PhonePort();
  ASSERT_GT(port, 0);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t selfLength = sizeof self;
  ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  ASSERT_EQ(getsockname(sender, reinterpret_cast<sockaddr*>(&self), &selfLength), 0);
  const std::string me = "127.0.0.1:" + std::to_string(ntohs(self.sin_port));
  const std::string phone = "sip:alice@127.0.0.1:" + std::to_string(port);
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  int sent = 0;
  const auto message = [&](const std::string& lead, const std::string& from, const std::string& to) {
    sent++;
    return lead + "INVITE " + phone + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-guard" +
           std::to_string(sent) + ";rport\r\n" + from + "\r\n" + to + "\r\nCall-ID: guard" + std::to_string(sent) +
           "@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:eve@" + me +
           ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\n\r\n" + sdp;
  };
  const auto send = [&](const std::string& message) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(sender, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target),
              ssize_t(message.size()));
  };
  const auto invite = [&](const std::string& lead, const std::string& from, const std::string& to) {
    send(message(lead, from, to));
  };
  const std::string name(1100, 'E');
  const std::string from = "From: <sip:eve@" + me + ">;tag=" + std::to_string(sent);
  const std::string to = "To: <" + phone + ">";
  invite("", "From: \"" + name + "\" <sip:eve@" + me + ">;tag=1", to);
  invite("", from, "t: " + name + " <" + phone + ">");
  invite("", "f: \"" + name.substr(0, 600) + "\r\n " + name.substr(600) + "\" <sip:eve@" + me + ">;tag=3", to);
  invite("\r\n", "FROM : \"<" + name + "\" <sip:eve@" + me + ">;tag=4", to);
  const std::string longFrom = "From: \"" + name + "\" <sip:eve@" + me + ">;tag=";
  // The call after a whole OPTIONS, and after bytes that are no message.
  send("OPTIONS " + phone + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-options\r\nFrom: <sip:eve@" + me +
       ">;tag=o\r\nTo: " + to.substr(4) + "\r\nCall-ID: options@127.0.0.1\r\nCSeq: 1 OPTIONS\r\n\r\n" +
       message("", longFrom + "6", to));
  send("XXXX\r\n\r\n" + message("", longFrom + "7", to));
  // The name in two datagrams, each short of it.
  const std::string split = message("", longFrom + "8", to);
  const size_t cut = split.find("EEEE") + 250;
  send(split.substr(0, cut));
  send(split.substr(cut));
  // Longer than any name in the phone's windows, far below the crash.
  invite("", "From: \"" + std::string(250, 'N') + "\" <sip:ned@" + me + ">;tag=5", to);
  ASSERT_TRUE(Until([&] { return !CallNumber(log.text(), "Incoming call ", " from ").empty(); })) << log.text();
  EXPECT_NE(log.text().find("Incoming call " + CallNumber(log.text(), "Incoming call ", " from ") + " from \"NNN"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("SIP message from " + me + " dropped: a display name of 1100 bytes"), std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("EEEE"), std::string::npos) << log.text();
  EXPECT_TRUE(LinPhoneReject());
  close(sender);
}

// The server's answer to the account-data request starts the phone only
// with a true verdict; a failed request or a false verdict start nothing.
TEST_F(Softphone, TheServersAccountAnswerStartsThePhone) {
  const auto answer = [](int16_t verdict, const std::string& identity) {
    m4area* body = NewM4Area();
    ROSendInt(body, verdict);
    for (const std::string& text : {std::string("alice"), std::string("pw"), std::string("127.0.0.1"), identity, identity})
      ROSendCStr(body, text.c_str());
    hstring bytes;
    M4AreaToHStr(body, bytes);
    FreeM4Area(body);
    return std::string(bytes.data(), size_t(bytes.length()));
  };
  const std::string id = "sip:alice@127.0.0.1:9";
  struct Case {
    int16_t verdict;
    bool failed;
    int proxies;
  } cases[] = {{0, false, 0}, {1, true, 0}, {1, false, 1}};
  for (const Case& c : cases) {
    const std::string bytes = answer(c.verdict, id);
    m4message request;
    request.failed = c.failed;
    request.reader.set(bytes.data(), int(bytes.size()), 0);
    EXPECT_EQ(Send_GetUserSIPData_Callback(&request), 0);
    EXPECT_EQ(LinPhoneCoreObject() != nullptr ? LinPhoneCountProxies() : 0, c.proxies) << c.verdict << c.failed;
    ShutdownLinPhone();
  }
}

// Whether the process holds a UDP socket bound to the port (its own
// descriptors against the system's table of UDP sockets).
bool HoldsUdpPort(pid_t pid, int port) {
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const size_t colon = local.find(':');
    if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
      inodes.push_back("socket:[" + inode + "]");
  }
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    for (const std::string& inode : inodes)
      if (target == inode) return true;
  }
  return false;
}

// sipp on 127.0.0.1 with a scenario of tests/data/phone, its output in a
// file; ended when still running at the end. Its port is drawn free just
// before it starts; another program can still take it first, and sipp
// then ends at once ("Address already in use"): it is started again on a
// new port until it holds its own.
class Sipp {
 public:
  Sipp(const char* scenario, std::vector<std::string> more) {
    for (int attempt = 0; attempt < 10; attempt++) {
      Start(scenario, more);
      // Until sipp holds its port or has ended (bounded: a hang).
      for (int i = 0; pid_ > 0 && i < 4000; i++) {
        if (HoldsUdpPort(pid_, port_)) {
          ready_ = true;
          return;
        }
        if (Ended()) break;
        usleep(5000);
      }
      if (pid_ > 0 || Output().find("Address already in use") == std::string::npos) return;
      std::filesystem::remove(output_);
    }
  }
  ~Sipp() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::filesystem::remove(output_);
  }
  // Whether sipp has ended (its exit status in status()).
  bool Ended() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    return pid_ <= 0;
  }
  int status() const { return status_; }
  std::string Output() const { return ReadWholeFile(output_.string()); }
  // Whether sipp was seen holding its port.
  bool Ready() const { return ready_; }
  int port() const { return port_; }

 private:
  void Start(const char* scenario, const std::vector<std::string>& more) {
    port_ = FreeUdpPort();
    std::vector<std::string> args{"sipp", "-sf", std::string(TARNO_SOURCE_DIR) + "/tests/data/phone/" + scenario,
                                  "-i", "127.0.0.1", "-p", std::to_string(port_), "-mi", "127.0.0.1", "-nostdin"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    output_ = std::filesystem::temp_directory_path() / ("sipp-" + std::to_string(getpid()) + "-" + std::to_string(port_));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (port_ <= 0 || posix_spawnp(&pid_, "sipp", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
  bool ready_ = false;
  std::filesystem::path output_;
};

// sipp as the telephone exchange (tests/data/phone/sipp_exchange.xml): it
// challenges the REGISTER and checks the digest, answers the call and
// takes the caller's BYE.
class SippExchange : public Sipp {
 public:
  SippExchange() : Sipp("sipp_exchange.xml", {"-nr"}) {}
};

TEST_F(Softphone, SippChecksTheDigestAndTakesTheCall) {
  if (std::system("command -v sipp > /dev/null 2>&1") != 0) GTEST_SKIP() << "sipp not installed";
  LogCapture log;
  SippExchange sipp;
  ASSERT_TRUE(sipp.Ready());
  const std::string id = "sip:alice@127.0.0.1:" + std::to_string(sipp.port());
  const std::string state = "Registration state for sip:127.0.0.1:" + std::to_string(sipp.port()) + " changed to ";
  // A wrong password is refused by the exchange.
  std::string password = "wrong";
  ASSERT_TRUE(InitLinPhoneLower(password, id, id));
  ASSERT_TRUE(Until([&] { return log.text().find(state + "failed") != std::string::npos; })) << log.text();
  EXPECT_EQ(log.text().find(state + "ok"), std::string::npos);
  ShutdownLinPhone();

  password = "s3cret";
  ASSERT_TRUE(InitLinPhoneLower(password, id, id));
  UseFiles(static_cast<LinphoneCore*>(LinPhoneCoreObject()));
  ASSERT_TRUE(Until([&] { return log.text().find(state + "ok") != std::string::npos; })) << log.text();
  std::string error;
  hstring number;
  number.copyc(("bench@127.0.0.1:" + std::to_string(sipp.port())).c_str());
  ASSERT_TRUE(Make_LinPhoneOutboundCall(number, &error)) << error;
  const std::string connected = " with sip:bench@127.0.0.1:" + std::to_string(sipp.port()) + " connected.";
  // While the call is listed the phone's own timer iterates the core: the
  // run loop alone carries the call to connected (bounded: a hang).
  for (int pass = 0; pass < 2000 && CallNumber(log.text(), "Call ", connected).empty(); pass++)
    (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 20);
  const std::string n = CallNumber(log.text(), "Call ", connected);
  ASSERT_FALSE(n.empty()) << log.text();
  const std::string with = "Call " + n + " with sip:bench@127.0.0.1:" + std::to_string(sipp.port());
  ASSERT_TRUE(LinPhoneHangup());
  ASSERT_TRUE(Until([&] { return log.text().find(with + " released.") != std::string::npos; })) << log.text();
  EXPECT_NE(log.text().find("Call " + n + " ended. Reason: "), std::string::npos);
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
}

// A queue log-in is a call to the queue's number with "1" appended,
// through the account of the queue's host: here baresip, a phone of its
// own behind the registrar, takes it; the phone carries it to connected
// on its own timer and hangs up.
TEST_F(Softphone, AQueueLogInCallsThroughTheHostsAccountAndBaresipAnswers) {
  if (!Baresip::Installed()) GTEST_SKIP() << "baresip not installed";
  Baresip baresip("*44*51", wav_);
  ASSERT_TRUE(baresip.Ready()) << baresip.Output();
  LogCapture log;
  Registrar registrar(baresip.port());
  std::string password = "pw";
  const std::string id = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
  ASSERT_TRUE(InitLinPhoneLower(password, id, id));
  UseFiles(static_cast<LinphoneCore*>(LinPhoneCoreObject()));
  ASSERT_TRUE(Until([&] { return log.text().find(" changed to ok") != std::string::npos; })) << log.text();
  EXPECT_FALSE(LinPhoneCallWithServer("*44*51", "pbx.elsewhere")) << "no account of that host";
  ASSERT_TRUE(LinPhoneCallWithServer("*44*51", "127.0.0.1"));
  const std::string connected = " with sip:*44*51@127.0.0.1 connected.";
  for (int pass = 0; pass < 2000 && CallNumber(log.text(), "Call ", connected).empty(); pass++)
    (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 20);
  const std::string n = CallNumber(log.text(), "Call ", connected);
  ASSERT_FALSE(n.empty()) << log.text() << baresip.Output();
  EXPECT_NE(baresip.Output().find("answering call"), std::string::npos) << baresip.Output();
  ASSERT_TRUE(LinPhoneHangup());
  ASSERT_TRUE(Until([&] { return log.text().find("Call " + n + " with sip:*44*51@127.0.0.1 released.") != std::string::npos; }))
      << log.text();
}

// Registering again an account that is registered clears it first and
// returns at once: the idle step registers it again once the library
// reports it cleared. An account the user switched off stays off when the
// program retries it on its own, until the user switches it on.
TEST_F(Softphone, ReRegistrationWaitsInTheIdleStepAndTheUsersSwitchHolds) {
  LogCapture log;
  Registrar registrar;
  std::string password = "pw";
  const std::string id = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
  const std::string state = "Registration state for sip:127.0.0.1:" + std::to_string(registrar.port()) + " changed to ";
  ASSERT_TRUE(InitLinPhoneLower(password, id, id));
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.text().find(state + what); at != std::string::npos; at = log.text().find(state + what, at + 1))
      n++;
    return n;
  };
  ASSERT_TRUE(Until([&] { return count("ok") == 1; })) << log.text();
  LinPhoneRegisterWithProxy(0, true, false);
  ASSERT_TRUE(Until([&] { return count("ok") == 2; })) << log.text();
  EXPECT_EQ(count("cleared"), 1u);
  EXPECT_LT(log.text().find(state + "cleared"), log.text().rfind(state + "ok"));

  // The user switches the account off; the program's own retry leaves it.
  LinPhoneRegisterWithProxy(0, false, true);
  ASSERT_TRUE(Until([&] { return count("cleared") == 2; })) << log.text();
  const int sent = registrar.registers();
  LinPhoneRegisterWithProxy(0, true, false);
  LinPhoneIdle();
  std::string name;
  bool registered = true;
  LinPhoneGetProxyName(0, &name, &registered, nullptr, nullptr);
  EXPECT_FALSE(registered);
  // Only the user's switch sends a REGISTER: one more at the registrar.
  LinPhoneRegisterWithProxy(0, true, true);
  ASSERT_TRUE(Until([&] { return count("ok") == 3; })) << log.text();
  EXPECT_EQ(registrar.registers(), sent + 1);
}

// A desktop notification service that only counts what it shows.
std::vector<uint32_t> g_shown;
uint32_t ShowCounted(const std::string&, const std::string&, const std::string&) {
  g_shown.push_back(uint32_t(g_shown.size() + 1));
  return g_shown.back();
}

// sipp calls the phone (tests/data/phone/sipp_caller.xml): the call is
// answered from its notification; a second caller is declined with 603
// while it runs; the phone holds and resumes, sends a digit and transfers
// the caller. sipp checks each request; the phone's log says each step.
TEST_F(Softphone, SippCallsAndThePhoneAnswersDeclinesHoldsSendsADigitAndTransfers) {
  if (std::system("command -v sipp > /dev/null 2>&1") != 0) GTEST_SKIP() << "sipp not installed";
  LogCapture log;
  Registrar registrar;
  std::string password = "pw";
  const std::string id = "sip:alice@127.0.0.1:" + std::to_string(registrar.port());
  g_shown.clear();
  static const OSNotificationService service{ShowCounted, nullptr};
  OSSetNotificationService(&service);
  ASSERT_TRUE(InitLinPhoneLower(password, id, id));
  auto* core = static_cast<LinphoneCore*>(LinPhoneCoreObject());
  const int ourPort = PhonePort();
  UseFiles(core);
  // The digit goes as SIP INFO, which sipp reads (set here, as no user would).
  g_peerLib.linphone_core_set_use_info_for_dtmf(core, TRUE);
  g_peerLib.linphone_core_set_use_rfc2833_for_dtmf(core, FALSE);
  ASSERT_TRUE(Until([&] { return log.text().find(" changed to ok") != std::string::npos; })) << log.text();
  const std::string phone = "127.0.0.1:" + std::to_string(ourPort);
  const std::vector<std::string> once{phone, "-s", "alice", "-m", "1", "-recv_timeout", "60000"};

  Sipp caller("sipp_caller.xml", once);
  const std::string from = "sip:carol@127.0.0.1:" + std::to_string(caller.port());
  ASSERT_TRUE(Until([&] { return !CallNumber(log.text(), "Incoming call ", " from ").empty() || caller.Ended(); }))
      << log.text();
  const std::string n = CallNumber(log.text(), "Incoming call ", " from " + from);
  ASSERT_FALSE(n.empty()) << log.text() << caller.Output();
  // The user answers from the notification's button.
  ASSERT_EQ(g_shown.size(), 1u);
  OSNotificationActivated(g_shown[0], "action");
  const std::string with = "Call " + n + " with " + from;
  ASSERT_TRUE(Until([&] { return log.text().find(with + " established media streams.") != std::string::npos; }))
      << log.text() << caller.Output();
  EXPECT_NE(log.text().find(with + " connected."), std::string::npos);

  // A second caller while the call runs: declined with 603 at once,
  // without a notification, its line still logged.
  {
    Sipp second("sipp_declined.xml", once);
    ASSERT_TRUE(Until([&] { return second.Ended(); })) << log.text();
    EXPECT_EQ(second.status(), 0) << second.Output();
    const std::string erin = "sip:erin@127.0.0.1:" + std::to_string(second.port());
    const std::string m = CallNumber(log.text(), "Incoming call ", " from " + erin);
    ASSERT_FALSE(m.empty()) << log.text();
    EXPECT_NE(m, n);
    EXPECT_NE(log.text().find("Call " + m + " ended. Reason: Call declined"), std::string::npos) << log.text();
    ASSERT_TRUE(Until([&] { return log.text().find("Call " + m + " with " + erin + " released.") != std::string::npos; }));
    EXPECT_EQ(g_shown.size(), 1u);
  }

  ASSERT_TRUE(LinPhoneHold());
  ASSERT_TRUE(Until([&] { return log.text().find(with + " paused.") != std::string::npos; })) << log.text();
  EXPECT_NE(log.text().find(with + " pausing."), std::string::npos);
  const size_t resumedFrom = log.text().size();
  ASSERT_TRUE(LinPhoneHold());
  ASSERT_TRUE(Until([&] {
    return log.text().find(with + " established media streams.", resumedFrom) != std::string::npos;
  })) << log.text();
  EXPECT_NE(log.text().find(with + " resuming.", resumedFrom), std::string::npos);

  LinPhoneSendDTMF("5");
  // The library sends no transfer while the digit's request is under way:
  // sipp changes the call once it has answered the digit, and the phone
  // logs the change.
  const size_t digitFrom = log.text().size();
  ASSERT_TRUE(Until([&] { return log.text().find("Call " + n + " updated " + from + " by remote party.", digitFrom) != std::string::npos; }))
      << log.text() << caller.Output();
  const size_t updatedAt = log.text().find("Call " + n + " updated " + from + " by remote party.", digitFrom);
  ASSERT_TRUE(Until([&] { return log.text().find(with + " established media streams.", updatedAt) != std::string::npos; }))
      << log.text();
  ASSERT_TRUE(LinPhoneTransferCall("dave@127.0.0.1"));
  // sipp reports the transfer done and the phone ends its side of the call.
  ASSERT_TRUE(Until([&] { return caller.Ended(); })) << log.text() << caller.Output();
  EXPECT_EQ(caller.status(), 0) << caller.Output() << log.text();
  ASSERT_TRUE(Until([&] { return log.text().find(with + " released.") != std::string::npos; })) << log.text();
  EXPECT_EQ(LinPhoneCallStates(), "");
  OSSetNotificationService(nullptr);
}


}  // namespace softphone_test

#pragma GCC diagnostic pop
