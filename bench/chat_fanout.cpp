// One chat text distributed to 200 logged-in clients: a server tarno
// (started here on a temporary folder whose data definition has the chat
// log register "ChatLogVc") with 200 connections of this program, each
// registered and logged in as a user of its own and invited into one
// chat; the first posts a text (request 56) and the time runs until every
// client has read its chat-line push (server message 5) carrying that
// text. The server also appends the line to the chat's log record each
// time. Beside it a Python asyncio fan-out server: the same 200 clients
// connected, the same post, and the same push frame (our server's, with
// the text's number put in) written to every client. Each client checks
// the text it reads. Ratio = Python time / ours.
//
//   bench_chat_fanout [texts per round]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "benchratio.h"
#include "enginebench.h"
#include "netbench.h"
#include "serverbench.h"
#include "base/hstring.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

using namespace serverbench;

constexpr int kClients = 200;

constexpr const char kChatDataDef[] =
    "RecordBegin(\"ChatLogVc\", \"-\", \"chatlogvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Math\", 31, 0, \"\");\n"
    "ArrayBegin(\"ChatLogVc\", \"Rows\", 1);\n"
    "ArrayField(\"User\", 1, 20, \"\");\n"
    "ArrayField(\"Text\", 1, 255, \"\");\n"
    "EndArray;\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

// The fan-out peer: it learns its clients by their connections, greets
// each with the template frame as it is (text 0) when it takes it, and for
// every frame that carries "bench NNNN" writes the template frame with
// those four digits to each of them.
constexpr const char kPythonPeer[] = R"(import asyncio, sys
port, template, at = int(sys.argv[1]), bytes.fromhex(open(sys.argv[2]).read()), int(sys.argv[3])
writers = []
async def client(reader, writer):
    writers.append(writer)
    writer.write(template)
    held = b''
    while True:
        data = await reader.read(65536)
        if not data:
            break
        held += data
        while len(held) >= 6:
            n = int.from_bytes(held[2:6], 'big')
            if n < 6 or len(held) < n:
                break
            frame, held = held[:n], held[n:]
            i = frame.find(b'bench ')
            if i < 0:
                continue
            out = template[:at] + frame[i + 6:i + 10] + template[at + 4:]
            for w in writers:
                w.write(out)
async def main():
    server = await asyncio.start_server(client, '127.0.0.1', port, backlog=512)
    print('ready', flush=True)
    async with server:
        await server.serve_forever()
asyncio.run(main())
)";

struct Client {
  int fd = -1;
  int32_t session = 0;
  std::string held;
};

// The chat line of a push frame (type 5): its chat number and text.
bool ChatLine(const std::string& frame, int32_t* chat, std::string* text) {
  ServerFrameHead head;
  if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head) || head.type != smChatText) return false;
  mem_reader in;
  in.set(frame.data(), int(frame.size()), head.bodyOffset);
  *chat = in.get_long();
  hstring line;
  in.get_string(line);
  text->assign(line.data() ? line.data() : "", size_t(std::max(0, line.length())));
  return !in.failed;
}

// Reads every client's frames until done() says so (each whole frame goes
// to seen(client, frame)); false after 60 s.
bool Pump(std::vector<Client>& clients, const std::function<void(size_t, const std::string&)>& seen,
          const std::function<bool()>& done) {
  std::vector<pollfd> fds(clients.size());
  const double until = benchratio::Now() + 60;
  while (!done()) {
    if (benchratio::Now() > until) return false;
    for (size_t i = 0; i < clients.size(); i++) fds[i] = pollfd{clients[i].fd, POLLIN, 0};
    if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (size_t i = 0; i < clients.size(); i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = recv(clients[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        std::fprintf(stderr, "client %zu: connection closed\n", i);
        return false;
      }
      std::string& held = clients[i].held;
      held.append(buffer, size_t(n));
      for (size_t length; (length = FrameLength(held)) >= 6 && held.size() >= length;) {
        seen(i, held.substr(0, length));
        held.erase(0, length);
      }
    }
  }
  return true;
}

// Reads until every client has read a chat line that wanted(line) accepts;
// false after 60 s.
bool EveryClientReads(std::vector<Client>& clients, const std::function<bool(const std::string&)>& wanted) {
  std::vector<bool> read(clients.size(), false);
  size_t count = 0;
  return Pump(
      clients,
      [&](size_t i, const std::string& f) {
        int32_t number = 0;
        std::string line;
        if (!read[i] && ChatLine(f, &number, &line) && wanted(line)) {
          read[i] = true;
          count++;
        }
      },
      [&] { return count == clients.size(); });
}

std::string Post(int32_t session, int32_t chat, const std::string& text) {
  return Frame(mpChatText, session, [&](m4area* b) {
    ROSendLong(b, chat);
    hstring h;
    ROSendStrm(b, h.copyc(text.c_str()));
    ROSendInt(b, 0);
  });
}

// Posts the text as client 0 and waits until every client read it: the
// seconds it took.
double FanOut(std::vector<Client>& clients, int32_t chat, const std::string& text, std::string* frame) {
  std::vector<bool> got(clients.size(), false);
  size_t count = 0;
  const double start = benchratio::Now();
  benchratio::Check(SendAll(clients[0].fd, Post(clients[0].session, chat, text)), "the text is posted");
  const bool ok = Pump(
      clients,
      [&](size_t i, const std::string& f) {
        int32_t number = 0;
        std::string line;
        if (!ChatLine(f, &number, &line) || line != text || got[i]) return;
        got[i] = true;
        count++;
        if (frame && i == 0) *frame = f;
      },
      [&] { return count == clients.size(); });
  const double seconds = benchratio::Now() - start;
  if (!ok) {
    std::fprintf(stderr, "%zu of %zu clients read \"%s\"; not:", count, clients.size(), text.c_str());
    for (size_t i = 0; i < got.size(); i++)
      if (!got[i]) std::fprintf(stderr, " %zu(%zu held)", i, clients[i].held.size());
    std::fprintf(stderr, "\n");
  }
  benchratio::Check(ok, "every client reads the text \"" + text + "\"");
  return seconds;
}

// The Python peer and the temporary folder, stopped and removed at exit
// (a failed check included).
pid_t peer = -1;
std::string folder;
void StopFanOutPeer() {
  if (peer > 0) netbench::StopProcess(peer);
  peer = -1;
  netbench::StopPeers();
  if (!folder.empty()) std::filesystem::remove_all(folder);
  folder.clear();
}

std::string TextNumber(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "bench %04d", n % 10000);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int texts = std::max(argc > 1 ? std::atoi(argv[1]) : 30, 1);
  StartEngineBench();
  folder = std::filesystem::temp_directory_path() / ("bench_chat_fanout_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder + "/server/qslcust");
  std::ofstream(folder + "/server/qslcust/datadef.qsl", std::ios::binary) << kChatDataDef;
  std::atexit(StopFanOutPeer);
  const int port = netbench::FreePort();
  netbench::StartTarnoServer(folder, port, {}, &netbench::gPeerServer);

  // 200 sessions, each its own user, all in one chat opened by the first.
  std::vector<Client> ours(kClients);
  for (int n = 0; n < kClients; n++) {
    Connection c;
    char user[8];
    std::snprintf(user, sizeof user, "U%03d", n);
    benchratio::Check(Open(c, port, n, user), std::string("a client registers and logs in as ") + user);
    ours[size_t(n)].fd = c.fd;
    ours[size_t(n)].session = c.session;
  }
  const auto invite = [&](int32_t chat, int n) {
    char user[8];
    std::snprintf(user, sizeof user, "U%03d", n);
    benchratio::Check(SendAll(ours[0].fd, Frame(mpInviteToChat, ours[0].session, [&](m4area* b) {
                        ROSendLong(b, chat);
                        const unsigned char name[] = {4, uint8_t(user[0]), uint8_t(user[1]), uint8_t(user[2]),
                                                      uint8_t(user[3])};
                        ROSendStrp(b, name);
                      })),
                      "an invitation is sent");
  };
  int32_t chat = -1;
  invite(-1, 1);
  std::vector<Client> first(ours.begin(), ours.begin() + 1);
  benchratio::Check(Pump(first,
                         [&](size_t, const std::string& f) {
                           int32_t number = 0;
                           std::string line;
                           if (ChatLine(f, &number, &line) && line == "Chat opened") chat = number;
                         },
                         [&] { return chat > 0; }),
                    "the chat opens");
  ours[0].held = first[0].held;
  for (int n = 2; n < kClients; n++) invite(chat, n);
  // Every session hears its own invitation line, the last one included.
  const std::string last = "*** U" + std::to_string(kClients - 1) + " invited at ";
  benchratio::Check(EveryClientReads(ours, [&](const std::string& line) { return line.rfind(last, 0) == 0; }),
                    "every client is in the chat");

  // The peer's template: our push frame of a text, as client 0 read it.
  std::string frame;
  (void)FanOut(ours, chat, TextNumber(0), &frame);
  const size_t at = frame.find(TextNumber(0));
  benchratio::Check(at != std::string::npos, "the push frame carries the text");
  {
    std::ofstream hex(folder + "/template.hex");
    for (unsigned char c : frame) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex << two;
    }
    std::ofstream(folder + "/peer.py") << kPythonPeer;
  }
  const int peerPort = netbench::FreePort();
  peer = netbench::Spawn(
      {"python3", folder + "/peer.py", std::to_string(peerPort), folder + "/template.hex", std::to_string(at + 6)},
      folder + "/peer.out");
  benchratio::Check(peer > 0 && netbench::WaitForText(folder + "/peer.out", "ready", 30000), "the Python peer starts");
  std::vector<Client> theirs(kClients);
  for (int n = 0; n < kClients; n++) {
    theirs[size_t(n)].fd = ConnectTo(peerPort, n);
    benchratio::Check(theirs[size_t(n)].fd >= 0, "a client connects to the Python peer");
  }
  // The peer takes its connections in its own time: it knows every client
  // once each has read its greeting. A text posted before that would reach
  // only the clients taken so far.
  benchratio::Check(EveryClientReads(theirs, [](const std::string& line) { return line == TextNumber(0); }),
                    "the Python peer takes every client");

  benchratio::Table table("chat text to 200 clients");
  const std::string name = "chat_fanout/" + std::to_string(kClients) + " clients";
  table.SetGoal(name, 1.0);
  int number = 1;
  for (int round = 0; round < benchratio::kRounds; round++) {
    std::vector<double> a, b;
    for (int t = 0; t < texts; t++) a.push_back(FanOut(ours, chat, TextNumber(number++), nullptr));
    for (int t = 0; t < texts; t++) b.push_back(FanOut(theirs, chat, TextNumber(number++), nullptr));
    table.AddPair(name, "python asyncio", benchratio::Median(a), benchratio::Median(b));
  }
  table.Print();
  for (Client& c : ours) close(c.fd);
  for (Client& c : theirs) close(c.fd);
  StopFanOutPeer();
  return 0;
}
