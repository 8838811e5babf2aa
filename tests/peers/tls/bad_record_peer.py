#!/usr/bin/env python3
"""A TLS peer whose answer is a record that was never encrypted, on an ephemeral port of
127.0.0.1: after the handshake it reads one line from the client and answers with an
application data record of zeros, which the client's TLS must refuse. It then waits for the
client to end the connection.

  bad_record_peer.py start <dir> <certs>   starts it, writes <dir>/port.txt ("badrecord <port>")
  bad_record_peer.py stop <dir>            stops it
"""
import os
import signal
import socketserver
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_daemon  # noqa: E402
from tls_peers import memory_tls  # noqa: E402


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


CTX = {}


class BadRecord(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        # Memory BIOs: the bad record goes out on the socket itself, beside the TLS object.
        tls, _, step = memory_tls(sock, CTX["ctx"])
        try:
            step(tls.do_handshake)
            line = b""
            while b"\n" not in line:
                line += step(lambda: tls.read(65536))
            sock.sendall(bytes([0x17, 0x03, 0x03, 0x00, 0x20]) + bytes(32))
            while sock.recv(65536):
                pass
        except Exception:  # the client ends the connection as it likes
            pass


def serve(folder, certs):
    CTX["ctx"] = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    CTX["ctx"].load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
    server = Server(("127.0.0.1", 0), BadRecord)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    peer_daemon.publish(folder, "port.txt", "badrecord %d\n" % server.server_address[1])
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    peer_daemon.run(__file__, lambda folder, certs: serve(folder, os.path.abspath(certs)), "port.txt", "bad record peer")
