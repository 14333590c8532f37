"""A stand-in workspace service for the tests, run in its own process.

It serves every method path with a generic handler on raw bytes, records each request
(method path and bytes) and answers from a queue that the test fills through a small HTTP
control server on loopback:

  POST /reply     {"bytes": "<hex>"} | {"status": <code>, "message": "..."} | {"empty": true}
                  | {"twice": "<hex>"} (the message twice, then OK) | {"sleep": <seconds>}
  GET  /requests  [{"method": "/kiv.service.v1.KivService/...", "bytes": "<hex>"}, ...]
  POST /clear     forgets the recorded requests and the queued replies

With an empty queue a call ends with UNAVAILABLE "no reply queued". On start it prints one
line "READY <grpc port> <control port>" and then serves until it is terminated.
"""

import argparse
import collections
import http.server
import json
import signal
import sys
import threading
from concurrent import futures

import grpc

lock = threading.Lock()
requests = []
replies = collections.deque()
stopping = threading.Event()


def handle(method):
    def unary_stream(request, context):
        with lock:
            requests.append({"method": method, "bytes": request.hex()})
            reply = replies.popleft() if replies else {"status": 14, "message": "no reply queued"}
        if "bytes" in reply:
            yield bytes.fromhex(reply["bytes"])
        elif "twice" in reply:
            yield bytes.fromhex(reply["twice"])
            yield bytes.fromhex(reply["twice"])
        elif "sleep" in reply:
            stopping.wait(reply["sleep"])  # ends early when the stand-in stops
        elif "status" in reply:
            context.abort(grpc.StatusCode(_code(reply["status"])), reply.get("message", ""))
        # {"empty": true}: the call ends with OK and no message at all.

    return unary_stream


def _code(number):
    for code in grpc.StatusCode:
        if code.value[0] == number:
            return code.value
    raise ValueError(number)


class Handler(grpc.GenericRpcHandler):
    def service(self, details):
        return grpc.unary_stream_rpc_method_handler(handle(details.method))


class Control(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with lock:
            self._answer(list(requests))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"null")
        with lock:
            if self.path == "/reply":
                replies.append(body)
            elif self.path == "/clear":
                requests.clear()
                replies.clear()
        self._answer({"ok": True})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca", help="require client certificates signed by this CA")
    args = parser.parse_args()

    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4), handlers=[Handler()],
                         options=[("grpc.max_send_message_length", -1)])
    address = f"127.0.0.1:{args.port}"
    if args.cert:
        with open(args.cert, "rb") as f:
            cert = f.read()
        with open(args.key, "rb") as f:
            key = f.read()
        client_ca = None
        if args.client_ca:
            with open(args.client_ca, "rb") as f:
                client_ca = f.read()
        credentials = grpc.ssl_server_credentials([(key, cert)], root_certificates=client_ca,
                                                  require_client_auth=client_ca is not None)
        port = server.add_secure_port(address, credentials)
    else:
        port = server.add_insecure_port(address)
    server.start()

    control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Control)
    threading.Thread(target=control.serve_forever, daemon=True).start()
    print(f"READY {port} {control.server_address[1]}", flush=True)

    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    stopping.wait()
    server.stop(None)
    control.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
