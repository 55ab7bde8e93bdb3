#!/usr/bin/env python3
"""A handset on the handset-link port of a running server.

Usage: handset_client.py PORT USER PASSWORD

Speaks as the handset app does (each line ends in CR LF CR LF): a
keep-alive, a contact before the log-in (the server closes the link), a
wrong and a right log-in, a new contact (the server answers with its own
line for it and "K"), the address book request and a call line. Exits 0
when every check passed; prints the first failure otherwise.
"""
import socket
import sys

PORT, USER, PASSWORD = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Link:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=20)
        self.got = b""

    def say(self, line):
        self.sock.sendall(line.encode() + b"\r\n\r\n")

    def hear(self, until):
        """Bytes up to and including the first `until` after what was read."""
        while until not in self.got:
            part = self.sock.recv(4096)
            if not part:
                fail("the link closed; had %r waiting for %r" % (self.got, until))
            self.got += part
        at = self.got.index(until) + len(until)
        out, self.got = self.got[:at], self.got[at:]
        return out

    def closed(self):
        try:
            while True:
                part = self.sock.recv(4096)
                if not part:
                    return True
        except socket.timeout:
            return False


first = Link()
first.say("K")
if first.hear(b"\n") != b"K\n":
    fail("keep-alive not answered")
first.say("A COD 00\nMOB 111\n")
if not first.closed():
    fail("a contact before the log-in left the link open")

link = Link()
link.say("L %s wrong-%s" % (USER, PASSWORD))
if link.hear(b"\n") != b"L FAILED\n":
    fail("a wrong password was taken")
link.say("L %s %s" % (USER, PASSWORD))
if link.hear(b"\n") != b"L OK\n":
    fail("the log-in failed")
link.say("A COD 00\nMOB 5550101\nFNM Ann\nLNM Lee\n")
answer = link.hear(b"K\n")
if not answer.startswith(b"A C40") or b"N7 Ann LeeP0 M7 5550101" not in answer:
    fail("the new contact's line: %r" % answer)
link.say("P 0")
sequence = link.hear(b"\n")
if not sequence.startswith(b"S ") or not sequence[2:-1].isdigit():
    fail("the address book's sequence line: %r" % sequence)
link.say("T A 5550202")
link.say("K")
link.hear(b"K\n")
print("handset ok")
