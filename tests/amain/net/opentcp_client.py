#!/usr/bin/env python3
"""An outside program on the line command port of a running server.

Usage: opentcp_client.py PORT

Speaks the protocol as such programs do (a 32-bit little-endian length
that counts itself, then TAB-separated fields in CR-ended lines) and
checks each reply form, the sessions of separate connections and the
size limit before a login. Exits 0 when every check passed; prints the
first failure otherwise.
"""
import socket
import struct
import sys
import time

PORT = int(sys.argv[1])


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def check(ok, text):
    if not ok:
        fail(text)


class Conn:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=10)

    def send_raw(self, data):
        self.sock.sendall(data)

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                fail("connection closed in a reply")
            data += part
        return data

    def request(self, command, *lines, maps=("", "")):
        text = "\t".join([command, maps[0], maps[1]]) + "\t\r" + "ref-7\t\r"
        for line in lines:
            text += line + "\r"
        return self.frame(text.encode())

    def frame(self, body):
        self.sock.sendall(struct.pack("<I", len(body) + 4) + body)
        length = struct.unpack("<I", self.read_exact(4))[0]
        check(length >= 4, "reply length below 4")
        return self.read_exact(length - 4)

    def closed_by_server(self, seconds=5):
        self.sock.settimeout(seconds)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def lines_of(reply):
    """The reply cut into lines of fields; every field ends with a TAB,
    every line with one CR and no LF."""
    check(b"\n" not in reply, "an LF in a reply: %r" % reply)
    text = reply.decode("utf-8", "replace")
    check(text.endswith("\r"), "a reply that does not end with CR: %r" % reply)
    out = []
    for line in text[:-1].split("\r"):
        check(line == "" or line.endswith("\t"), "a field without its TAB: %r" % line)
        out.append(line.split("\t")[:-1] if line else [])
    return out


def status(reply):
    lines = lines_of(reply)
    check(len(lines) >= 2 and lines[0] == ["ref-7"], "no status block: %r" % reply)
    return int(lines[1][0])


def login(conn, user="opentcp", company="1"):
    lines = lines_of(conn.request("LOGIN", user + "\t", "pw\t", company + "\t"))
    return lines


# Before a login: status 9 with the text of string 9 on lines 2 and 3,
# also for an empty request.
a = Conn()
reply = a.request("STORE", "OtVc\t\t1\t", "1\tone\t")
lines = lines_of(reply)
check(status(reply) == 9, "STORE before login: %r" % reply)
check(len(lines) == 3 and lines[1][1] == lines[2][0], "status 9 texts: %r" % reply)
empty = lines_of(a.frame(b""))
check(empty[0] == [""] and empty[1][0] == "9", "empty request before login: %r" % empty)
check(status(a.request("MAXCURSOR", "c\t")) == 9, "a second command after a 9 is 9 again, not 7")

# LOGIN after a 9 works; an empty request is then answered empty.
lines = login(a)
check(lines[1][0] == "0" and lines[3] == ["1"] and lines[4] == ["opentcp"], "login reply: %r" % lines)
check(a.frame(b"") == b"", "empty request after login")

# Another connection does not ride on that login.
b = Conn()
check(status(b.request("MAXCURSOR", "c\t")) == 9, "a second connection rode the first one's login")

# The reply forms.
reply = a.request("STORE", "OtVc\t\t0\t", "1\t" + "n" * 300 + "\t")
lines = lines_of(reply)
check(status(reply) == 0 and len(lines[1]) == 6, "STORE head: %r" % lines[:3])
check(lines[3] == ["1"] or lines[3][0] != "", "STORE record id: %r" % lines)
check(lines[4][:2] == ["1", "n" * 255], "STORE record cut to 255: %r" % lines[4][:2])
check(status(a.request("STORE", "OtVc\t\t0\t", "1\tother\t")) == 5, "STORE over an existing record")
ids = {}
for n in (2, 3, 4):
    lines = lines_of(a.request("STORE", "OtVc\t\t0\t", "%d\tr%d\t" % (n, n)))
    check(lines[1][0] == "0", "STORE %d: %r" % (n, lines))
    ids[n] = lines[3][0]
# REMOVE by record id: the status block; a second time 5.
check(lines_of(a.request("REMOVE", "OtVc\t\t", ids[4] + "\t")) == [["ref-7"], ["0", ""], [""]], "REMOVE")
check(status(a.request("REMOVE", "OtVc\t\t", ids[4] + "\t")) == 5, "REMOVE twice")
# Unknown script command: the STORE-like head (insert result 0), then an
# empty line; unknown block and report: the status block with 3.
lines = lines_of(a.request("EXECUTECOMMAND", "NoSuchCommand\t"))
check(len(lines) == 4 and lines[1][0] == "3" and len(lines[1]) == 6 and lines[1][2] == "0" and lines[3] == [],
      "EXECUTECOMMAND unknown: %r" % lines)
lines = lines_of(a.request("READBLOCK", "NoSuchBlock\t", "\t"))
check(len(lines) == 3 and lines[1][0] == "3", "READBLOCK unknown: %r" % lines)
lines = lines_of(a.request("DOREPORT", "\t"))
check(len(lines) == 3 and lines[1][0] == "3", "DOREPORT without a name: %r" % lines)
lines = lines_of(a.request("OPENCURSOR", "c1\t", "OtVc\t\t", "SerNr\t1\t", "1\t", "2\t"))
check(lines[1][0] == "0" and lines[3] == ["2"] and lines[4][:2] == ["2", "r2"], "OPENCURSOR: %r" % lines)
lines = lines_of(a.request("NEXTCURSOR", "c1\t", "1\t3\t"))
check(lines[1][0] == "5" and lines[3] == ["3"] and lines[6:] == [["-1"], ["-1"]], "NEXTCURSOR: %r" % lines)
lines = lines_of(a.request("MAXCURSOR", "c1\t"))
check(lines[1][0] == "0" and lines[3][0] == "3", "MAXCURSOR: %r" % lines)
check(len(lines_of(a.request("MAXCURSOR", "none\t"))) == 3, "MAXCURSOR of an unknown cursor")
check(lines_of(a.request("SETCURSOR", "c1\t", "1\t")) == [["ref-7"], ["0", ""], [""]], "SETCURSOR")
lines = lines_of(a.request("NEXTCURSOR", "c1\t", "1\t1\t"))
check(lines[1][0] == "0" and lines[3] == ["2"] and lines[4][:2] == ["2", "r2"], "NEXTCURSOR after SETCURSOR: %r" % lines)
check(status(a.request("CLOSECURSOR", "c1\t")) == 0, "CLOSECURSOR")
check(status(a.request("CLOSECURSOR", "c1\t")) == 5, "CLOSECURSOR twice")
lines = lines_of(a.request("LOGOUT"))
check(lines == [["0", lines[0][1]], [""]], "LOGOUT reply: %r" % lines)
check(status(a.request("MAXCURSOR", "c\t")) == 9, "after LOGOUT")
login(a)

# The server lock: another connection's LOCKSERVER gets 6 until the
# holder's connection closes, which logs it out and frees the lock.
login(b)
check(status(a.request("LOCKSERVER", "\t")) == 0, "LOCKSERVER")
lines = lines_of(b.request("LOCKSERVER", "\t"))
check(lines[1] == ["6", ""] and lines[2] == [""], "LOCKSERVER held by another: %r" % lines)
a.close()
deadline = time.time() + 10
while status(b.request("LOCKSERVER", "\t")) != 0:
    check(time.time() < deadline, "the lock stayed after its connection closed")
    time.sleep(0.1)
check(status(b.request("RELEASESERVER")) == 0, "RELEASESERVER")

# A new connection, perhaps on the closed one's socket number, is not
# logged in.
for _ in range(3):
    c = Conn()
    check(status(c.request("MAXCURSOR", "c\t")) == 9, "a new connection inherited a login")
    c.close()

# Before a login a frame over 64 KiB closes the connection; one under it
# is read and answered.
d = Conn()
check(lines_of(d.frame(b"x" * 60000))[1][0] == "9", "a large frame before login")
d.send_raw(struct.pack("<I", 70000) + b"y" * 1000)
check(d.closed_by_server(), "a frame over 64 KiB before login left the connection open")
e = Conn()
login(e)
check(e.frame(b"z" * 70000) == b"", "a large frame after login")
print("OK")
