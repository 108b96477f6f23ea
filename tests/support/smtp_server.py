#!/usr/bin/env python3
"""A small mail server over implicit TLS on loopback, for tests.

It knows one account (AUTH PLAIN or LOGIN), accepts mail only after a sign-in, and writes each message
it receives to the output folder as message-N.eml. It binds a free port, prints it, and serves until
its standard input closes.

usage: smtp_server.py CERT KEY USERNAME PASSWORD OUTPUT_DIR
"""
import base64
import os
import socketserver
import ssl
import sys
import threading

cert, key, username, password, output = sys.argv[1:6]
received = threading.Lock()


def decoded(text):
    try:
        return base64.b64decode(text.strip(), validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return None


class Session(socketserver.StreamRequestHandler):
    timeout = 30

    def reply(self, line):
        self.wfile.write((line + "\r\n").encode())
        self.wfile.flush()

    def line(self):
        raw = self.rfile.readline(4096)
        if not raw:
            raise EOFError
        return raw.decode("utf-8", "replace").rstrip("\r\n")

    def signed_in(self, login, secret):
        if login == username and secret == password:
            self.authenticated = True
            self.reply("235 2.7.0 Authentication successful")
        else:
            self.reply("535 5.7.8 Username and Password not accepted")

    def auth(self, arguments):
        parts = arguments.split()
        mechanism = parts[0].upper() if parts else ""
        if mechanism == "PLAIN":
            answer = parts[1] if len(parts) > 1 else None
            if answer is None:
                self.reply("334 ")
                answer = self.line()
            fields = (decoded(answer) or "").split("\0")
            if len(fields) != 3:
                self.reply("501 5.5.2 Cannot decode the answer")
                return
            self.signed_in(fields[1], fields[2])
        elif mechanism == "LOGIN":
            if len(parts) > 1:
                login = decoded(parts[1])
            else:
                self.reply("334 VXNlcm5hbWU6")
                login = decoded(self.line())
            self.reply("334 UGFzc3dvcmQ6")
            secret = decoded(self.line())
            self.signed_in(login, secret)
        else:
            self.reply("504 5.5.4 Unrecognized authentication type")

    def data(self):
        lines = []
        while True:
            text = self.rfile.readline(1 << 20)
            if not text:
                raise EOFError
            if text in (b".\r\n", b".\n"):
                break
            lines.append(text[1:] if text.startswith(b"..") else text)
        with received:
            count = len([n for n in os.listdir(output) if n.endswith(".eml")])
            partial = os.path.join(output, "message-%d.partial" % count)
            with open(partial, "wb") as f:
                f.write(("X-Envelope-From: %s\r\nX-Envelope-To: %s\r\n" % (self.sender, ",".join(self.recipients))).encode())
                f.write(b"".join(lines))
            os.rename(partial, os.path.join(output, "message-%d.eml" % count))
        self.reply("250 2.0.0 Message accepted")

    def handle(self):
        self.authenticated = False
        self.sender = None
        self.recipients = []
        self.reply("220 localhost test mail server ready")
        try:
            while True:
                command, _, arguments = self.line().partition(" ")
                verb = command.upper()
                if verb in ("EHLO", "HELO"):
                    self.reply("250-localhost")
                    self.reply("250-AUTH PLAIN LOGIN")
                    self.reply("250 8BITMIME")
                elif verb == "AUTH":
                    self.auth(arguments)
                elif verb == "NOOP":
                    self.reply("250 2.0.0 OK")
                elif verb == "RSET":
                    self.sender, self.recipients = None, []
                    self.reply("250 2.0.0 OK")
                elif verb == "QUIT":
                    self.reply("221 2.0.0 Bye")
                    return
                elif not self.authenticated:
                    self.reply("530 5.7.0 Authentication required")
                elif verb == "MAIL":
                    self.sender = arguments.partition(":")[2].strip()
                    self.recipients = []
                    self.reply("250 2.1.0 OK")
                elif verb == "RCPT":
                    self.recipients.append(arguments.partition(":")[2].strip())
                    self.reply("250 2.1.5 OK")
                elif verb == "DATA":
                    if not self.sender or not self.recipients:
                        self.reply("503 5.5.1 Need MAIL and RCPT first")
                        continue
                    self.reply("354 Go ahead")
                    self.data()
                else:
                    self.reply("502 5.5.1 Unrecognized command")
        except (EOFError, OSError, ssl.SSLError):
            return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Session)
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake happens in the session's own thread, so a slow client holds up nobody.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a client that left in the middle of its handshake


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(context)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
server.shutdown()
