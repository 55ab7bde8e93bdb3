#!/usr/bin/env python3
"""A cloud controller for the node's poll channel, on 127.0.0.1.

Usage: ccpoll_controller.py DIR

Makes a certificate authority (DIR/ca.pem, which the node is told to
trust) and a second one the node does not know, then listens on three TLS
ports, written to DIR/ports as "U,B,G" once they listen:
  U  a certificate of the unknown authority: a verifying node never sends
     its poll line here;
  B  answers the poll line with something other than "connected";
  G  answers "connected\\r\\n" in two pieces, sends half an HTTP request,
     completes it once the keep-alive came, then records what comes (the
     node's answer too).
Every line received is appended to DIR/events as "<port letter> <bytes>".
Runs until DIR/stop exists (or 120 s).
"""
import datetime
import ipaddress
import os
import socket
import ssl
import sys
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

DIR = sys.argv[1]
LOCK = threading.Lock()


def event(letter, data):
    with LOCK, open(os.path.join(DIR, "events"), "a") as f:
        f.write("%s %r\n" % (letter, data))


def authority(name):
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def leaf(ca_key, ca_cert, prefix):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(ca_cert.subject).public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
                                                        x509.DNSName("localhost")]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    cert_path = os.path.join(DIR, prefix + "-cert.pem")
    key_path = os.path.join(DIR, prefix + "-key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_path, key_path)
    return context


def read_line(conn):
    data = b""
    while not data.endswith(b"\r\n\r\n") and len(data) < 4096:
        part = conn.recv(4096)
        if not part:
            break
        data += part
    return data


def stopped():
    # The test writes "stop" and then removes its folder: a folder gone
    # before the file was seen stops the controller as well.
    return os.path.exists(os.path.join(DIR, "stop")) or not os.path.isdir(DIR)


def serve(letter, listener, context):
    listener.settimeout(0.5)
    while not stopped():
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as e:
            event(letter, "handshake failed")
            raw.close()
            continue
        conn.settimeout(30)
        try:
            line = read_line(conn)
            event(letter, line)
            if letter == "B":
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nnot you\r\n")
                # Open until the node has read the answer and left.
                conn.settimeout(5)
                while conn.recv(4096):
                    pass
            elif letter == "G":
                conn.sendall(b"conn")
                time.sleep(0.3)
                conn.sendall(b"ected\r\n")
                event(letter, "answered")
                # Half a request: the node holds it and waits for the rest.
                conn.sendall(b"GET / HTTP/1.1\r\nHost: node\r\n")
                event(letter, "half sent")
                finished = False
                while True:
                    more = read_line(conn)
                    if not more:
                        break
                    event(letter, more)
                    if more == b"keepalive\r\n\r\n" and not finished:
                        # The rest of the request: the node's answer comes
                        # back over the channel (recorded as the next line).
                        conn.sendall(b"\r\n")
                        finished = True
        except (ssl.SSLError, OSError):
            pass
        conn.close()


def main():
    ca_key, ca_cert = authority("node test authority")
    with open(os.path.join(DIR, "ca.pem"), "wb") as f:
        f.write(ca_cert.public_bytes(serialization.Encoding.PEM))
    rogue_key, rogue_cert = authority("unknown authority")
    contexts = {"U": leaf(rogue_key, rogue_cert, "u"), "B": leaf(ca_key, ca_cert, "b"),
                "G": leaf(ca_key, ca_cert, "g")}
    ports = []
    threads = []
    for letter in "UBG":
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(5)
        ports.append(str(listener.getsockname()[1]))
        t = threading.Thread(target=serve, args=(letter, listener, contexts[letter]), daemon=True)
        t.start()
        threads.append(t)
    with open(os.path.join(DIR, "ports.tmp"), "w") as f:
        f.write(",".join(ports))
    os.rename(os.path.join(DIR, "ports.tmp"), os.path.join(DIR, "ports"))
    deadline = time.time() + 120
    while time.time() < deadline and not stopped():
        time.sleep(0.1)


main()
