#!/usr/bin/env python3
"""A plain pseudo-terminal peer that answers the MCU's ROM bootloader protocol (AN3155) just
far enough for a Download of an MCU image, with a Get ID answer that holds the byte 0x13:
XOFF, when the host's side of the line has software flow control on. A host that leaves
XON/XOFF on stops sending for good after that answer; one that turns it off goes on.

Prints the pty's path on its first line, then serves until it is terminated. The slave's
settings are left as a new pty has them (XON/XOFF on), as an earlier program may leave a
real port."""
import os
import select
import signal
import sys

ACK, NACK = 0x79, 0x1F
GET_ANSWER = bytes([ACK, 11, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73,
                    0x82, 0x92, ACK])
GET_ID_ANSWER = bytes([ACK, 0x01, 0x04, 0x13, ACK])


class Bootloader:
    """Byte-driven: feed() takes what the host sent and returns the answer bytes."""

    def __init__(self):
        self.want = None   # (kind, bytes still needed) while a command takes more bytes
        self.got = bytearray()
        self.flash = {}

    def feed(self, data):
        out = bytearray()
        for b in data:
            out += self.take(b)
        return bytes(out)

    def expect(self, kind, count):
        self.want = (kind, count)
        self.got = bytearray()

    def take(self, b):
        if self.want is None:
            self.got.append(b)
            if len(self.got) == 1:
                if b == 0x7F:
                    self.got.clear()
                    return bytes([ACK])
                return b""
            code, check = self.got[0], self.got[1]
            self.got.clear()
            if code ^ check != 0xFF:
                return bytes([NACK])
            return self.command(code)
        kind, count = self.want
        self.got.append(b)
        if kind == "write-data" and len(self.got) == 1:
            self.want = (kind, b + 3)  # count byte, N+1 data bytes, checksum
            return b""
        if len(self.got) < count:
            return b""
        frame = bytes(self.got)
        self.want = None
        self.got = bytearray()
        return self.finish(kind, frame)

    def command(self, code):
        if code == 0x00:
            return GET_ANSWER
        if code == 0x01:
            return bytes([ACK, 0x22, 0x00, 0x00, ACK])
        if code == 0x02:
            return GET_ID_ANSWER
        if code in (0x11, 0x21, 0x31):
            self.expect({0x11: "read-address", 0x21: "go-address", 0x31: "write-address"}[code], 5)
            return bytes([ACK])
        if code == 0x43:
            self.expect("erase", 2)
            return bytes([ACK])
        return bytes([NACK])

    def finish(self, kind, frame):
        if kind.endswith("address"):
            if frame[0] ^ frame[1] ^ frame[2] ^ frame[3] != frame[4]:
                return bytes([NACK])
            self.address = int.from_bytes(frame[:4], "big")
            if kind == "read-address":
                self.expect("read-count", 2)
            elif kind == "write-address":
                self.expect("write-data", 1)
            return bytes([ACK])
        if kind == "read-count":
            if frame[0] ^ frame[1] != 0xFF:
                return bytes([NACK])
            return bytes([ACK]) + b"\xFF" * (frame[0] + 1)
        if kind == "write-data":
            data, checksum = frame[1:-1], frame[-1]
            total = frame[0]
            for d in data:
                total ^= d
            if total != checksum:
                return bytes([NACK])
            for i, d in enumerate(data):
                self.flash[self.address + i] = d
            return bytes([ACK])
        if kind == "erase":
            self.flash.clear()
            return bytes([ACK])
        return bytes([NACK])


def main():
    master, slave = os.openpty()
    print(os.ttyname(slave), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    bootloader = Bootloader()
    # The slave stays open here too, so that the master keeps working between the host's opens.
    while True:
        readable, _, _ = select.select([master], [], [], 1.0)
        if not readable:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            continue
        answer = bootloader.feed(data)
        if answer:
            os.write(master, answer)


if __name__ == "__main__":
    main()
