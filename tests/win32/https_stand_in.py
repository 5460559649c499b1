"""An https stand-in for the translation service, for the Windows tests.

Runs on the build machine (wine's WinHTTP reaches it on 127.0.0.1) with the
certificate and key given, answers every GET and POST like the service:
'[<tl>] <q>' in the nested-array shape, with a Content-Length. Writes the port
it listens on to the port file once it listens.

usage: https_stand_in.py CERT KEY PORT_FILE
"""
import http.server
import json
import os
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, params):
        q = params.get("q", [""])[0]
        tl = params.get("tl", [""])[0]
        body = json.dumps([[["[" + tl + "] " + q, q, None, None, 10]], None, "en"], ensure_ascii=False).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.answer(urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        params = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        params.update(urllib.parse.parse_qs(self.rfile.read(length).decode()))
        self.answer(params)

    def log_message(self, *args):
        pass  # the request holds the text: never logged


def main():
    cert, key, port_file = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".new", "w") as f:
        f.write(str(server.server_address[1]) + "\n")
    os.replace(port_file + ".new", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
