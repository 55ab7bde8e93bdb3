// python3-aiosmtpd (scripts/packages.txt) as the SMTP peer of the mail
// tests, on the test CA's certificate: with STARTTLS (required before any
// mail) or with TLS from the start. It asks for AUTH before any mail (only
// over TLS), takes the user "joe" with the password "s3cr3t!", logs every
// command with whether it came over TLS, and keeps each message it takes
// as mailN.eml in its folder; "later@" is refused for now, "never@" for
// good.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testenv.h"
#include "amain/net/tlsfixture.h"

namespace mailpeer {

constexpr char kAioPeer[] = R"(
import asyncio, os, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
cert, key, folder, mode = sys.argv[1:5]
log = open(os.path.join(folder, 'commands.txt'), 'w')
class Logged(SMTP):
    def __init__(self, *a, **k):
        super().__init__(*a, **k)
        for name, method in list(self._smtp_methods.items()):
            self._smtp_methods[name] = self._wrap(name, method)
    def _wrap(self, name, method):
        async def call(arg):
            tls = self._tls_protocol or self.transport.get_extra_info('ssl_object') is not None
            log.write((name + ' ' + arg if arg else name) + ('\ttls' if tls else '\tplain') + '\n')
            log.flush()
            return await method(arg)
        return call
class Handler:
    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.startswith('later@'): return '450 4.2.0 try again later'
        if address.startswith('never@'): return '550 5.1.1 no such mailbox'
        envelope.rcpt_tos.append(address)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        count = len([n for n in os.listdir(folder) if n.endswith('.eml')])
        with open(os.path.join(folder, 'mail%d.eml' % (count + 1)), 'wb') as out:
            out.write(envelope.original_content)
        return '250 2.0.0 queued'
def check(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == b'joe' and data.password == b's3cr3t!'
    return AuthResult(success=ok)
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
async def main():
    loop = asyncio.get_running_loop()
    if mode == 'tls':
        server = await loop.create_server(
            lambda: Logged(Handler(), hostname='aio.peer', authenticator=check, auth_required=True,
                           auth_require_tls=False), '127.0.0.1', 0, ssl=context)
    else:
        server = await loop.create_server(
            lambda: Logged(Handler(), hostname='aio.peer', tls_context=context, require_starttls=True,
                           authenticator=check, auth_required=True, auth_require_tls=True), '127.0.0.1', 0)
    with open(os.path.join(folder, 'port.tmp'), 'w') as out:
        out.write(str(server.sockets[0].getsockname()[1]))
    os.rename(os.path.join(folder, 'port.tmp'), os.path.join(folder, 'port'))
    await asyncio.Event().wait()
asyncio.run(main())
)";

inline bool AioPeerAvailable() { return std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0; }

// Starts the peer in folder with the pair ("starttls" or "tls"); its
// port, 0 when it did not come up.
inline int start_aio_peer(const tlstest::Pem& pem, const std::string& folder, std::unique_ptr<tlstest::Child>* child,
                          const std::string& mode = "starttls") {
  mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "/peer.py") << kAioPeer;
  *child = std::make_unique<tlstest::Child>(
      std::vector<std::string>{"/usr/bin/python3", folder + "/peer.py", pem.cert, pem.key, folder, mode},
      folder + "/peer.out");
  for (int waited = 0; waited < 20000; waited += 20) {
    const std::string port = ReadWholeFile(folder + "/port");
    if (!port.empty()) return std::stoi(port);
    if ((*child)->Wait(0) != -2) break;
    usleep(20000);
  }
  return 0;
}

}  // namespace mailpeer
