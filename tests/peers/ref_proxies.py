#!/usr/bin/env python3
"""Reference proxies for the proxy layers' tests, each on a free port of 127.0.0.1 with a
configuration generated into <dir>, and the HTTP target they forward to:

  target          GET /blob answers the bytes of <dir>/blob.bin (binary, every byte value)
                  with a fixed head and closes; anything else is a 404
  tinyproxy       tinyproxy without authentication; its CONNECT answer is HTTP/1.0 with a
                  header line ("Proxy-agent")
  tinyproxyauth   tinyproxy with Basic authentication (user "user", password "pass"); its
                  407 is HTTP/1.0 and closes the connection
  dante           dante's sockd: SOCKS 4 and 5 without authentication (it has no SOCKS 4A)

A proxy that is not installed is left out of <dir>/ports.txt.

  ref_proxies.py start <dir> | stop <dir> | serve <dir>   (as socket_peers.py)
  ref_proxies.py curl <dir> <proxy-peers dir>
      the reference client's fetch of the target through each proxy (squid and microsocks
      from the proxy peers' ports.txt): <dir>/curl/<case>.body holds what curl wrote,
      <case>.rc its exit code and the last line of its messages
"""
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import threading
import time

import peer_daemon

BLOB_SIZE = 256 * 1024


def blob_bytes():
    out = bytearray()
    block = b"voltatlas"
    while len(out) < BLOB_SIZE:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:BLOB_SIZE])


class Target(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    blob = b""

    def do_GET(self):
        # A fixed head (no date, no server name), so that every client gets the same bytes.
        if self.path != "/blob":
            self.wfile.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        else:
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(self.blob) + self.blob)
        self.close_connection = True

    def log_message(self, *_):
        pass


class TargetServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


# No ConnectPort line: CONNECT is allowed to any port, the target's ephemeral one included.
TINYPROXY_CONF = """Port {port}
Listen 127.0.0.1
Timeout 60
MaxClients 20
Allow 127.0.0.1
LogFile "{dir}/tinyproxy.log"
LogLevel Info
PidFile "{dir}/tinyproxy.pid"
DisableViaHeader Yes
{auth}
"""

DANTE_CONF = """logoutput: {dir}/danted.log
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
socksmethod: none
clientmethod: none
{users}
client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks pass {{ from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }}
"""


def start_proxy(folder, name, argv_for, conf_text, lines, children):
    """Writes the configuration of `name` into its folder and starts it on a free port."""
    d = os.path.join(folder, name)
    os.makedirs(d, exist_ok=True)
    port = peer_daemon.free_port()
    conf = os.path.join(d, name + ".conf")
    with open(conf, "w") as f:
        f.write(conf_text(port, d))
    with open(os.path.join(d, "output.log"), "w") as out:
        children.append(subprocess.Popen(argv_for(conf, d), stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT))
    if peer_daemon.wait_listening(port):
        lines.append("%s %d\n" % (name, port))


def serve(folder):
    children = []

    peer_daemon.end_children_on_term(children)
    Target.blob = blob_bytes()
    with open(os.path.join(folder, "blob.bin"), "wb") as f:
        f.write(Target.blob)
    target = TargetServer(("127.0.0.1", 0), Target)
    threading.Thread(target=target.serve_forever, daemon=True).start()
    lines = ["target %d\n" % target.server_address[1]]

    tinyproxy = shutil.which("tinyproxy") or shutil.which("tinyproxy", path="/usr/bin:/usr/sbin")
    if tinyproxy:
        for name, auth in (("tinyproxy", ""), ("tinyproxyauth", "BasicAuth user pass")):
            start_proxy(folder, name, lambda conf, d: [tinyproxy, "-d", "-c", conf],
                        lambda port, d, auth=auth: TINYPROXY_CONF.format(port=port, dir=d, auth=auth),
                        lines, children)
    danted = shutil.which("danted") or shutil.which("danted", path="/usr/sbin")
    if danted:
        # As root, sockd changes to an unprivileged user for its children; as anyone else it
        # stays who it is.
        users = "user.privileged: root\nuser.unprivileged: nobody" if os.getuid() == 0 else ""
        start_proxy(folder, "dante", lambda conf, d: [danted, "-f", conf, "-p", os.path.join(d, "danted.pid")],
                    lambda port, d: DANTE_CONF.format(port=port, dir=d, users=users), lines, children)

    peer_daemon.publish(folder, "ports.txt", "".join(lines))
    while True:
        time.sleep(3600)


def read_ports(path):
    ports = {}
    try:
        with open(path) as f:
            for line in f:
                name, port = line.split()
                ports[name] = port
    except OSError:
        pass
    return ports


def curl_cases(ports, peers):
    """(case, curl arguments, URL). A case whose proxy is missing is left out."""
    cases = []

    def add(case, port, args, host="127.0.0.1"):
        if port:
            cases.append((case, args, "http://%s:%s/blob" % (host, ports["target"])))

    tp, tpa, dante = ports.get("tinyproxy"), ports.get("tinyproxyauth"), ports.get("dante")
    squid, msa = peers.get("squid"), peers.get("microsocksauth")
    add("tinyproxy", tp, ["--proxytunnel", "-x", "http://127.0.0.1:%s" % tp])
    add("tinyproxy-basic", tpa, ["--proxytunnel", "-x", "http://127.0.0.1:%s" % tpa, "--proxy-basic",
                                 "-U", "user:pass"])
    add("tinyproxy-no-credentials", tpa, ["--proxytunnel", "-x", "http://127.0.0.1:%s" % tpa])
    add("tinyproxy-wrong-password", tpa, ["--proxytunnel", "-x", "http://127.0.0.1:%s" % tpa, "--proxy-basic",
                                          "-U", "user:nope"])
    add("squid-basic", squid, ["--proxytunnel", "-x", "http://127.0.0.1:%s" % squid, "--proxy-basic",
                               "-U", "user:pass"])
    add("squid-digest", squid, ["--proxytunnel", "-x", "http://127.0.0.1:%s" % squid, "--proxy-digest",
                                "-U", "user:pass"])
    add("squid-digest-wrong-password", squid, ["--proxytunnel", "-x", "http://127.0.0.1:%s" % squid,
                                               "--proxy-digest", "-U", "user:nope"])
    add("dante-socks5-hostname", dante, ["--socks5-hostname", "127.0.0.1:%s" % dante], "127.1")
    add("dante-socks5", dante, ["--socks5", "127.0.0.1:%s" % dante])
    add("dante-socks4", dante, ["--socks4", "127.0.0.1:%s" % dante])
    add("dante-socks4a", dante, ["--socks4a", "127.0.0.1:%s" % dante])
    add("microsocks-auth", msa, ["--socks5-hostname", "127.0.0.1:%s" % msa, "-U", "user:pass"], "127.1")
    add("dante-socks5-long-name", dante, ["--socks5-hostname", "127.0.0.1:%s" % dante], "n" * 256)
    add("dante-socks4a-long-name", dante, ["--socks4a", "127.0.0.1:%s" % dante], "n" * 256)
    add("microsocks-long-user", msa, ["--socks5-hostname", "127.0.0.1:%s" % msa, "-U", "u" * 256 + ":pass"], "127.1")
    add("microsocks-long-password", msa, ["--socks5-hostname", "127.0.0.1:%s" % msa, "-U", "user:" + "p" * 256],
        "127.1")

    # The proxy peers of proxy_peers.py play the target and send back "req=<hex>" of the
    # request they got, so curl's bytes on the wire can be set beside ours. They echo until
    # the client closes: curl takes their answer as HTTP/0.9 and stops at its time limit.
    def wire(case, port, args, url):
        if port:
            cases.append((case, args + ["--http0.9", "--max-time", "3"], url))

    wire("wire-socks4a", peers.get("socks4"), ["-x", "socks4a://user@127.0.0.1:%s" % peers.get("socks4")],
         "http://target.test:4321/")
    wire("wire-socks4", peers.get("socks4"), ["-x", "socks4://user@127.0.0.1:%s" % peers.get("socks4")],
         "http://127.0.0.1:4321/")
    wire("wire-socks5-hostname", peers.get("socks5"), ["--socks5-hostname", "127.0.0.1:%s" % peers.get("socks5")],
         "http://target.test:4321/")
    wire("wire-socks5-user", peers.get("socks5auth"),
         ["-x", "socks5h://user:pass@127.0.0.1:%s" % peers.get("socks5auth")], "http://target.test:4321/")
    wire("wire-connect", peers.get("http"), ["--proxytunnel", "-x", "http://127.0.0.1:%s" % peers.get("http")],
         "http://open.test:443/")
    wire("wire-connect-basic", peers.get("http"), ["--proxytunnel", "-x", "http://127.0.0.1:%s" % peers.get("http"),
                                                   "--proxy-basic", "-U", "user:pass"], "http://basic.test:443/")
    return cases


def run_curl(folder, proxy_folder):
    """Runs every case; what curl answered is the test's to judge, so this only fails when
    the peers are missing."""
    ports = read_ports(os.path.join(folder, "ports.txt"))
    if "target" not in ports:
        sys.exit("reference proxies not started")
    peers = read_ports(os.path.join(proxy_folder, "ports.txt"))
    out = os.path.join(folder, "curl")
    os.makedirs(out, exist_ok=True)
    # No proxy from the environment: only the one named here is used.
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}

    def start(case, args, url):
        errors = open(os.path.join(out, case + ".err"), "w+")
        return case, errors, subprocess.Popen(
            ["curl", "-sS", "--max-time", "30", "-o", os.path.join(out, case + ".body")] + args + [url],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)

    def finish(case, errors, proc):
        rc = proc.wait()
        errors.seek(0)
        message = (errors.read().strip().splitlines() or [""])[-1]
        errors.close()
        os.remove(errors.name)
        with open(os.path.join(out, case + ".rc"), "w") as f:
            f.write("%d %s\n" % (rc, message))

    # The wire cases wait for their time limit, so they run side by side; the others one
    # after another: squid 5.7 let a wrong Digest password through while the right one
    # for the same user was being checked at the same time.
    cases = curl_cases(ports, peers)
    waiting = [start(*c) for c in cases if c[0].startswith("wire-")]
    for c in cases:
        if not c[0].startswith("wire-"):
            finish(*start(*c))
    for w in waiting:
        finish(*w)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "curl":
        run_curl(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    else:
        peer_daemon.run(__file__, serve, "ports.txt", "reference proxies", tries=300, group=True)
