"""A scripted gRPC peer on raw HTTP/2 frames, run in its own process by the tests.

It answers the calls it receives with a script given on the command line, one action per
call in order (the last action repeats), and records each call's request headers, the
pseudo-headers among them, because a real gRPC server hides ":authority":

  msg:<hex>        one reply message, then status OK
  two:<hex>        the same message twice, then status OK (a unary call must refuse it)
  status:<n>       a trailers-only reply with grpc-status <n> (any number, 99 included)
  bigmeta:<n>      an empty reply message whose trailers carry a header of <n> bytes
  hang             never answers this call; later calls on the connection are still served
  silent           (the whole run) accepts connections and never reads or writes a byte

Plain text, or TLS offering ALPN "h2" with --cert/--key. On start it prints one line
"READY <port>"; each call's headers go to stdout as one JSON line "CALL {...}".
Only what a gRPC client sends is read: no Huffman-coded header strings (the header is
recorded as "<huffman>"), no padding or priority beyond skipping them.
"""

import argparse
import json
import socket
import ssl
import struct
import sys
import threading

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = range(10)
END_STREAM, ACK, END_HEADERS, PADDED, PRIORITY_FLAG = 0x1, 0x1, 0x4, 0x8, 0x20

STATIC_TABLE = [
    (":authority", ""), (":method", "GET"), (":method", "POST"), (":path", "/"), (":path", "/index.html"),
    (":scheme", "http"), (":scheme", "https"), (":status", "200"), (":status", "204"), (":status", "206"),
    (":status", "304"), (":status", "400"), (":status", "404"), (":status", "500"), ("accept-charset", ""),
    ("accept-encoding", "gzip, deflate"), ("accept-language", ""), ("accept-ranges", ""), ("accept", ""),
    ("access-control-allow-origin", ""), ("age", ""), ("allow", ""), ("authorization", ""),
    ("cache-control", ""), ("content-disposition", ""), ("content-encoding", ""), ("content-language", ""),
    ("content-length", ""), ("content-location", ""), ("content-range", ""), ("content-type", ""),
    ("cookie", ""), ("date", ""), ("etag", ""), ("expect", ""), ("expires", ""), ("from", ""), ("host", ""),
    ("if-match", ""), ("if-modified-since", ""), ("if-none-match", ""), ("if-range", ""),
    ("if-unmodified-since", ""), ("last-modified", ""), ("link", ""), ("location", ""), ("max-forwards", ""),
    ("proxy-authenticate", ""), ("proxy-authorization", ""), ("range", ""), ("referer", ""), ("refresh", ""),
    ("retry-after", ""), ("server", ""), ("set-cookie", ""), ("strict-transport-security", ""),
    ("transfer-encoding", ""), ("user-agent", ""), ("vary", ""), ("via", ""), ("www-authenticate", ""),
]


class HpackDecoder:
    def __init__(self):
        self.dynamic = []  # newest first
        self.max_size = 4096

    def _size(self):
        return sum(len(k) + len(v) + 32 for k, v in self.dynamic)

    def _add(self, key, value):
        self.dynamic.insert(0, (key, value))
        while self.dynamic and self._size() > self.max_size:
            self.dynamic.pop()

    def _entry(self, index):
        if index <= len(STATIC_TABLE):
            return STATIC_TABLE[index - 1]
        return self.dynamic[index - len(STATIC_TABLE) - 1]

    @staticmethod
    def _integer(data, pos, prefix_bits):
        mask = (1 << prefix_bits) - 1
        value = data[pos] & mask
        pos += 1
        if value < mask:
            return value, pos
        shift = 0
        while True:
            byte = data[pos]
            pos += 1
            value += (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value, pos

    def _string(self, data, pos):
        huffman = data[pos] & 0x80
        length, pos = self._integer(data, pos, 7)
        raw = data[pos:pos + length]
        return ("<huffman>" if huffman else raw.decode("latin-1")), pos + length

    def decode(self, data):
        headers, pos = [], 0
        while pos < len(data):
            byte = data[pos]
            if byte & 0x80:
                index, pos = self._integer(data, pos, 7)
                headers.append(self._entry(index))
            elif byte & 0x40 or (byte & 0xF0) in (0x00, 0x10):
                indexing = bool(byte & 0x40)
                index, pos = self._integer(data, pos, 6 if indexing else 4)
                if index:
                    key = self._entry(index)[0]
                else:
                    key, pos = self._string(data, pos)
                value, pos = self._string(data, pos)
                headers.append((key, value))
                if indexing:
                    self._add(key, value)
            else:  # dynamic table size update
                self.max_size, pos = self._integer(data, pos, 5)
                while self.dynamic and self._size() > self.max_size:
                    self.dynamic.pop()
        return headers


def hpack_integer(value, prefix_bits):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([value])
    out, value = bytearray([limit]), value - limit
    while value >= 128:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def literal(key, value):
    key, value = key.encode(), value.encode()
    return b"\x00" + hpack_integer(len(key), 7) + key + hpack_integer(len(value), 7) + value


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


class Connection:
    def __init__(self, sock, script, counter, lock):
        self.sock, self.script, self.counter, self.lock = sock, script, counter, lock
        self.decoder = HpackDecoder()
        self.buffer = b""
        self.headers = {}  # stream -> header block being gathered

    def read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send(self, data):
        self.sock.sendall(data)

    def next_action(self):
        with self.lock:
            index = min(self.counter[0], len(self.script) - 1)
            self.counter[0] += 1
        return self.script[index]

    def answer(self, stream):
        action = self.next_action()
        if action == "hang":
            return
        ok_head = b"\x88" + literal("content-type", "application/grpc")
        if action.startswith("status:"):
            block = ok_head + literal("grpc-status", action[7:]) + literal("grpc-message", "scripted")
            self.send(frame(HEADERS, END_HEADERS | END_STREAM, stream, block))
            return
        if action.startswith("bigmeta:"):
            # A reply whose trailers carry one header of the given size besides the status.
            block = literal("grpc-status", "0") + literal("x-big", "x" * int(action[8:]))
            self.send(frame(HEADERS, END_HEADERS, stream, ok_head))
            self.send(frame(DATA, 0, stream, b"\x00\x00\x00\x00\x00"))
            self.send(frame(HEADERS, END_HEADERS | END_STREAM, stream, block))
            return
        kind, _, payload = action.partition(":")
        message = bytes.fromhex(payload)
        data = b"\x00" + struct.pack(">I", len(message)) + message
        self.send(frame(HEADERS, END_HEADERS, stream, ok_head))
        for _ in range(2 if kind == "two" else 1):
            self.send(frame(DATA, 0, stream, data))
        self.send(frame(HEADERS, END_HEADERS | END_STREAM, stream, literal("grpc-status", "0")))

    def serve(self):
        if self.read(len(PREFACE)) != PREFACE:
            return
        self.send(frame(SETTINGS, 0, 0))
        while True:
            head = self.read(9)
            length = int.from_bytes(head[:3], "big")
            kind, flags = head[3], head[4]
            stream = int.from_bytes(head[5:9], "big") & 0x7FFFFFFF
            payload = self.read(length)
            if kind == SETTINGS and not flags & ACK:
                self.send(frame(SETTINGS, ACK, 0))
            elif kind == PING and not flags & ACK:
                self.send(frame(PING, ACK, 0, payload))
            elif kind == GOAWAY:
                return
            elif kind in (HEADERS, CONTINUATION):
                if kind == HEADERS:
                    if flags & PADDED:
                        payload = payload[1:len(payload) - payload[0]]
                    if flags & PRIORITY_FLAG:
                        payload = payload[5:]
                    self.headers[stream] = [payload, bool(flags & END_STREAM)]
                else:
                    self.headers[stream][0] += payload
                if flags & END_HEADERS:
                    block, ended = self.headers[stream]
                    print("CALL " + json.dumps(dict(self.decoder.decode(block))), flush=True)
                    self.headers[stream] = [None, ended]
                    if ended:
                        self.answer(stream)
            elif kind == DATA:
                if flags & END_STREAM:
                    self.answer(stream)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("script", nargs="*", default=["status:14"])
    args = parser.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        context.set_alpn_protocols(["h2"])
    print(f"READY {listener.getsockname()[1]}", flush=True)
    counter, lock, held = [0], threading.Lock(), []

    def run(sock):
        try:
            if args.script == ["silent"]:
                held.append(sock)  # accepted, never read, never answered
                return
            if context:
                sock = context.wrap_socket(sock, server_side=True)
            Connection(sock, args.script, counter, lock).serve()
        except (EOFError, OSError, ssl.SSLError):
            pass
        finally:
            if args.script != ["silent"]:
                sock.close()

    while True:
        sock, _ = listener.accept()
        threading.Thread(target=run, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
