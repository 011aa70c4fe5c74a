"""Runs Debian's tinyproxy on loopback for a test, in the way the test servers here start.

    python3 tinyproxy_server.py --folder DIR [--connect-port N]

It chooses a free port on 127.0.0.1, writes a configuration into DIR and starts tinyproxy in
the foreground; once tinyproxy says it accepts connections it prints "PORT <n>" as its only
line. "--connect-port N" lets the proxy tunnel (CONNECT) to port N only, so that a client that
really goes through the proxy is refused. tinyproxy ends with this process.
"""
import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys

PR_SET_PDEATHSIG = 1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start(folder, connect_port):
    port = free_port()
    config = os.path.join(folder, f"tinyproxy-{port}.conf")
    with open(config, "w") as f:
        f.write(f"Port {port}\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                "Allow 127.0.0.1\nLogLevel Info\n")
        if connect_port is not None:
            f.write(f"ConnectPort {connect_port}\n")
    proxy = subprocess.Popen(["tinyproxy", "-d", "-c", config], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, preexec_fn=end_with_parent, text=True)
    for line in proxy.stdout:
        if "Accepting connections" in line:
            return port, proxy
    proxy.wait()
    return None, None  # another program took the port meanwhile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--connect-port", type=int)
    args = parser.parse_args()
    for _ in range(20):
        port, proxy = start(args.folder, args.connect_port)
        if proxy is not None:
            break
    else:
        sys.exit("tinyproxy did not start")
    print(f"PORT {port}", flush=True)
    sys.stdout = open(os.devnull, "w")
    # tinyproxy logs every request; reading it keeps its pipe from filling up.
    for _ in proxy.stdout:
        pass
    proxy.wait()


if __name__ == "__main__":
    main()
