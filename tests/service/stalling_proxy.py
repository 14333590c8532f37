"""A TCP proxy for the tests, run in its own process: it forwards every connection to a
target port on loopback until it is told to stall.

  stalling_proxy.py <target port>

On start it prints one line "READY <port> <control port>". A client of the control port
that sends the line "stall" stalls every connection open at that moment: from then on those
connections stay open but pass no byte in either direction (what arrives is read and held),
like a peer or network that stopped moving bytes. Connections made later are forwarded as
before. The control connection answers "stalled" once the stall holds.
"""

import socket
import sys
import threading

lock = threading.Lock()
open_connections = []  # the stall event of each connection forwarded so far


def pump(source, sink, stalled):
    """Forwards bytes from source to sink until either side closes; once `stalled` is set it
    forwards nothing more and never returns (the sockets stay open)."""
    try:
        while True:
            data = source.recv(65536)
            if stalled.is_set():
                threading.Event().wait()  # held for good: nothing passes any more
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    if not stalled.is_set():
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def forward(client, target_port):
    try:
        upstream = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        return
    stalled = threading.Event()
    with lock:
        open_connections.append(stalled)
    for source, sink in ((client, upstream), (upstream, client)):
        threading.Thread(target=pump, args=(source, sink, stalled), daemon=True).start()


def control(listener):
    while True:
        sock, _ = listener.accept()
        with sock, sock.makefile("rw") as lines:
            for line in lines:
                if line.strip() == "stall":
                    with lock:
                        for stalled in open_connections:
                            stalled.set()
                    lines.write("stalled\n")
                    lines.flush()


def main():
    target_port = int(sys.argv[1])
    listener = socket.create_server(("127.0.0.1", 0))
    control_listener = socket.create_server(("127.0.0.1", 0))
    threading.Thread(target=control, args=(control_listener,), daemon=True).start()
    print("READY", listener.getsockname()[1], control_listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        forward(client, target_port)


if __name__ == "__main__":
    main()
