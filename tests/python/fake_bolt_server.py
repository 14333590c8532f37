"""A scripted Bolt server for the Neo4jSession tests, run in its own process:

    python3 fake_bolt_server.py SCENARIO [DEADLINE_SECONDS [CERT_FILE KEY_FILE]]

It prints the port it listens on (one line), then serves each connection in a thread and
exits after DEADLINE_SECONDS (20 by default), which ends every wait of a client on it.
With a certificate and its key it speaks TLS.

A stalling scenario prints the line "stalled" once the client is waiting on it, so that
a test signals the client only when the client is inside its call.

It answers as a Neo4j 5 server would: the statement "RETURN <k>" yields k rows [k], so a
caller can tell exactly which rows belong to which call. A scenario breaks the exchange
once, on purpose:

    <REQUEST>:<how>   REQUEST one of HELLO, RESET, BEGIN, RUN, PULL, COMMIT; the first such
                      request of the server's life gets, instead of or beside its reply:
        record        a RECORD before the reply
        ignored       IGNORED instead of the reply
        success       a second SUCCESS after the reply
        unknown       a message of an unknown signature before the reply
        bare          a message that is not a structure before the reply
        garbage       a message that does not decode before the reply
        failure       a FAILURE after the reply
        swap          the reply of the previous request once more before the reply
        refuse        a FAILURE instead of the reply
    silent            the first connection is accepted and never answered
    stall_handshake   the first connection gets the handshake reply, then nothing
    stall_run         the first connection answers up to BEGIN, then nothing
    trickle_run       the first connection answers RUN with one byte a second
    endless           the first RUN gets one message that never ends
    normal            nothing breaks
    report            nothing breaks; prints "hello N" for each HELLO and "goodbye N" for each
                      GOODBYE, N being the connection's number (1 for the first accepted)
"""

import socket
import struct
import sys
import threading
import time

HELLO, GOODBYE, RESET, RUN, BEGIN, COMMIT, ROLLBACK, DISCARD, PULL, LOGON = (
    0x01, 0x02, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x2F, 0x3F, 0x6A)
NAMES = {HELLO: "HELLO", RESET: "RESET", BEGIN: "BEGIN", RUN: "RUN", PULL: "PULL", COMMIT: "COMMIT"}
SUCCESS, RECORD, IGNORED, FAILURE = 0x70, 0x71, 0x7E, 0x7F
REPORT_LOCK = threading.Lock()


# ----- PackStream, as much as the exchange needs -----

class Struct:
    def __init__(self, tag, *fields):
        self.tag, self.fields = tag, fields


def pack(v):
    if isinstance(v, Struct):
        return structure(v.tag, *v.fields)
    if v is None:
        return b"\xC0"
    if v is True:
        return b"\xC3"
    if v is False:
        return b"\xC2"
    if isinstance(v, int):
        if -16 <= v < 128:
            return struct.pack(">b", v)
        return b"\xCB" + struct.pack(">q", v)
    if isinstance(v, str):
        b = v.encode()
        if len(b) < 16:
            return bytes([0x80 | len(b)]) + b
        return b"\xD1" + struct.pack(">H", len(b)) + b
    if isinstance(v, list):
        assert len(v) < 16
        return bytes([0x90 | len(v)]) + b"".join(pack(x) for x in v)
    if isinstance(v, dict):
        assert len(v) < 16
        return bytes([0xA0 | len(v)]) + b"".join(pack(k) + pack(x) for k, x in v.items())
    raise TypeError(v)


def structure(tag, *fields):
    return bytes([0xB0 | len(fields), tag]) + b"".join(pack(f) for f in fields)


def chunked(body):
    out = b""
    for i in range(0, len(body), 0xFFFF):
        part = body[i:i + 0xFFFF]
        out += struct.pack(">H", len(part)) + part
    return out + b"\x00\x00"


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def byte(self):
        b = self.data[self.pos]
        self.pos += 1
        return b

    def take(self, n):
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def value(self):
        m = self.byte()
        if m < 0x80:
            return m
        if m >= 0xF0:
            return m - 0x100
        hi, lo = m & 0xF0, m & 0x0F
        if hi == 0x80:
            return self.take(lo).decode()
        if hi == 0x90:
            return [self.value() for _ in range(lo)]
        if hi == 0xA0:
            return {self.value(): self.value() for _ in range(lo)}
        if hi == 0xB0:
            tag = self.byte()
            return ("struct", tag, [self.value() for _ in range(lo)])
        if m == 0xC0:
            return None
        if m in (0xC2, 0xC3):
            return m == 0xC3
        if m == 0xC1:
            return struct.unpack(">d", self.take(8))[0]
        if m in (0xC8, 0xC9, 0xCA, 0xCB):
            n = 1 << (m - 0xC8)
            return int.from_bytes(self.take(n), "big", signed=True)
        if m in (0xD0, 0xD1, 0xD2):
            n = int.from_bytes(self.take(1 << (m - 0xD0)), "big")
            return self.take(n).decode()
        if m in (0xD4, 0xD5, 0xD6):
            n = int.from_bytes(self.take(1 << (m - 0xD4)), "big")
            return [self.value() for _ in range(n)]
        if m in (0xD8, 0xD9, 0xDA):
            n = int.from_bytes(self.take(1 << (m - 0xD8)), "big")
            return {self.value(): self.value() for _ in range(n)}
        raise ValueError(f"marker {m:#x}")


# ----- the server -----

class Script:
    def __init__(self, scenario):
        self.scenario = scenario
        self.lock = threading.Lock()
        self.fired = False

    def fire(self, request):
        """The way to break the reply to `request`, once in the server's life."""
        if ":" not in self.scenario:
            return None
        name, how = self.scenario.split(":")
        with self.lock:
            if self.fired or NAMES.get(request) != name:
                return None
            self.fired = True
            return how


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data


def read_message(conn):
    body = b""
    while True:
        size = struct.unpack(">H", recv_exact(conn, 2))[0]
        if size == 0:
            if body:
                return Reader(body).value()
            continue
        body += recv_exact(conn, size)


def stalled():
    """Tells the test that the client now waits on this server."""
    print("stalled", flush=True)


def serve(conn, script, number):
    first = number == 1
    scenario = script.scenario
    try:
        if hasattr(conn, "do_handshake") and not (first and scenario == "silent"):
            conn.do_handshake()
        if first and scenario == "silent":
            stalled()
            time.sleep(3600)
        recv_exact(conn, 20)
        conn.sendall(b"\x00\x00\x04\x05")  # Bolt 5.4
        if first and scenario == "stall_handshake":
            stalled()
            time.sleep(3600)
        failed = False
        previous = chunked(structure(SUCCESS, {}))
        while True:
            _, tag, fields = read_message(conn)
            if scenario == "report" and tag in (HELLO, GOODBYE):
                with REPORT_LOCK:  # one whole line per event, whichever thread reports
                    print("hello" if tag == HELLO else "goodbye", number, flush=True)
            if tag == GOODBYE:
                return
            if tag == RESET:
                failed = False
                reply = structure(SUCCESS, {})
            elif failed:
                reply = structure(IGNORED)
            elif tag == HELLO:
                reply = structure(SUCCESS, {"server": "Neo4j/5.26.0", "connection_id": "bolt-1"})
            elif tag == RUN:
                if first and scenario == "stall_run":
                    stalled()
                    time.sleep(3600)
                text, params = fields[0], fields[1]
                if "p0" in params:  # a find: that many nodes whose "k" is the filter's value
                    k = params["p0"]
                    row = [Struct(0x4E, k, ["Item"], {"k": k}, f"e{k}")]
                    rows, column = [row] * k, "n"
                else:  # "RETURN k": k rows [k]
                    k = int(text.split()[1]) if text.startswith("RETURN ") else 0
                    rows, column = [[k]] * k, "x"
                reply = structure(SUCCESS, {"fields": [column], "t_first": 0, "qid": 0})
                if first and scenario == "trickle_run":
                    for i, b in enumerate(chunked(reply)):
                        conn.sendall(bytes([b]))
                        if i == 0:
                            stalled()
                        time.sleep(1)
                    continue
                if first and scenario == "endless":
                    conn.sendall(b"\xFF\xFF" + b"\x80" * 0xFFFF)  # a string marker, then more and more
                    while True:
                        conn.sendall(b"\xFF\xFF" + b"\x00" * 0xFFFF)
            elif tag == PULL:
                reply = b"".join(chunked(structure(RECORD, row)) for row in rows)
                reply = (reply, structure(SUCCESS, {"has_more": False, "type": "r", "t_last": 0, "db": "neo4j"}))
            elif tag == COMMIT:
                reply = structure(SUCCESS, {"bookmark": "fake:1"})
            else:  # LOGON, BEGIN, ROLLBACK, DISCARD
                reply = structure(SUCCESS, {})
            if isinstance(reply, tuple):
                records, summary = reply
                proper = records + chunked(summary)
            else:
                proper = chunked(reply)
            how = script.fire(tag)
            out = proper
            if how == "record":
                out = chunked(structure(RECORD, [99])) + proper
            elif how == "ignored":
                out = chunked(structure(IGNORED))
            elif how == "success":
                out = proper + chunked(structure(SUCCESS, {}))
            elif how == "unknown":
                out = chunked(structure(0x55, {})) + proper
            elif how == "bare":
                out = chunked(pack(7)) + proper
            elif how == "garbage":
                out = chunked(b"\xB1\x70\xE5") + proper
            elif how == "failure":
                out = proper + chunked(structure(FAILURE, {"code": "Neo.X.Y.Z", "message": "surplus"}))
            elif how == "swap":
                out = previous + proper
            elif how == "refuse":
                out = chunked(structure(FAILURE, {"code": "Neo.X.Y.Z", "message": "refused"}))
            conn.sendall(out)
            previous = proper
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def main():
    scenario = sys.argv[1]
    deadline = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    script = Script(scenario)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    if len(sys.argv) > 4:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        listener = context.wrap_socket(listener, server_side=True, do_handshake_on_connect=False)
    print(listener.getsockname()[1], flush=True)
    threading.Timer(deadline, lambda: __import__("os")._exit(0)).start()
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        threading.Thread(target=serve, args=(conn, script, number), daemon=True).start()


if __name__ == "__main__":
    main()
