#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/.

Each seed is a meaningful case in the input layout its fuzz target reads
(see the comment at the top of each fuzz/*Fuzzer.cpp). The files are kept in
the repository; run this again only after changing a layout. Seeds kept
because they once found a fault are named regression-* and are left alone.
"""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def pad4(b, fill=b"\0"):
    return b + fill * (-len(b) % 4)


def s16(text):
    units = text.encode("utf-16-le")
    return le32(len(units) // 2) + pad4(units + b"\0\0")


def null_s16():
    return le32(-1)


def identity(first):
    return bytes([first]) + bytes(15)


def flat_ref(seed, peer, descriptor=""):
    # kind, identity, peer, descriptor
    return le32(1) + bytes([seed]) * 16 + bytes([peer]) * 16 + s16(descriptor)


def flat_fd(index):
    return le32(2) + le32(index) + le32(0) + le32(0)


def flat_null():
    return le32(0) + le32(0) + le32(0) + le32(0)


MAGIC = b"VXF1"


def transaction(target, code, data, offsets=(), flags=0, padding=b"\0"):
    body = identity(target) + le32(code) + le32(flags) + le32(len(data)) + le32(len(offsets))
    body += pad4(data, padding) + b"".join(le32(o) for o in offsets)
    return MAGIC + le32(1) + le32(len(body)) + body


def reply(status, data, offsets=(), padding=b"\0"):
    body = le32(status) + le32(len(data)) + le32(len(offsets))
    body += pad4(data, padding) + b"".join(le32(o) for o in offsets)
    return MAGIC + le32(2) + le32(len(body)) + body


# ParcelReadFuzzer ops, in the order of its Op enum.
(READ_I32, READ_U32, READ_S16, READ_NULLABLE, READ_I32_PLAIN, READ_S16_PLAIN, ENFORCE,
 READ_BINDER, SET_POSITION, PRINT, WRITE_I32, WRITE_S16, WRITE_NULL_BINDER, WRITE_REFERENCE,
 RESET_FROM_OWN, FREE) = range(16)


def parcel_input(data, offsets, ops):
    return bytes([len(offsets)]) + b"".join(le32(o) for o in offsets) + \
        struct.pack("<H", len(data)) + data + bytes(ops)


def short(b):
    return [len(b)] + list(b)


def parcel_seeds():
    token = s16("vornix.os.IServiceManager")
    yield "values", parcel_input(le32(42) + s16("hello") + null_s16(), [],
                                 [READ_I32, READ_S16, READ_NULLABLE, PRINT, SET_POSITION, 0, 0, 0,
                                  READ_I32_PLAIN, READ_S16_PLAIN])
    ref = le32(7) + flat_ref(3, 0x42, "demo.IEcho")
    yield "reference", parcel_input(ref, [4],
                                    [READ_I32, READ_BINDER, PRINT, SET_POSITION, 0, 8, 0,
                                     READ_I32, READ_S16, SET_POSITION, 0, 4, 0, READ_BINDER])
    yield "interface-token", parcel_input(token + s16("demo.echo"), [],
                                          [ENFORCE] + short(b"vornix.os.IServiceManager") +
                                          [READ_S16, SET_POSITION, 0, 0, 0, ENFORCE] + short(b"x"))
    # Ends mid-word, so appends must realign; then the parcel re-reads itself.
    odd = flat_null() + b"\1"
    yield "append-after-odd-size", parcel_input(odd, [0],
                                                [WRITE_I32, 1, 0, 0, 0, WRITE_REFERENCE, 0, 9, 3, 0x42] +
                                                short(b"x.IFace") +
                                                [WRITE_NULL_BINDER, WRITE_S16] + short(b"hi") +
                                                [RESET_FROM_OWN, READ_BINDER, PRINT, FREE, READ_I32])
    yield "misaligned-offset", parcel_input(le32(0) + flat_null(), [2], [READ_I32, PRINT])
    yield "overlapping-objects", parcel_input(flat_ref(1, 0x11) + flat_null(), [0, 4],
                                              [READ_BINDER])
    # A descriptor object where the parcel holds no descriptor: refused.
    yield "descriptor-without-descriptor", parcel_input(le32(1) + flat_fd(0), [4],
                                                        [READ_I32, PRINT])
    yield "far-position", parcel_input(le32(5), [], [SET_POSITION, 1, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     READ_I32, READ_NULLABLE, PRINT])


def frame_seeds():
    lookup = s16("vornix.os.IServiceManager") + s16("demo.echo")
    yield "lookup", b"\x07" + transaction(0, 1, lookup)
    binder_reply = flat_ref(2, 0x22)
    yield "reply-with-binder", b"\x01" + reply(0, binder_reply, [0])
    two = transaction(0, 4, lookup) + reply(-32, b"") + transaction(5, 9, le32(1))[:20]
    yield "stream-of-frames", b"\x0d" + two
    yield "too-large", b"\x03" + MAGIC + le32(1) + le32(1024 * 1024 + 1) + b"\0" * 32
    yield "bad-object-offset", b"\x05" + transaction(1, 1, le32(0) + flat_null(), [2])
    yield "nonzero-padding", b"\x02" + reply(0, b"\1\2\3\4\5", padding=b"\xAA")
    yield "bad-magic", b"\x00" + b"VXF2" + le32(1) + le32(32)


def call_seeds():
    yield "scalars", b"\0".join([b"i32", b" 42", b"s16", b"hello", b"null", b"i32", b"-7"])
    yield "intent", b"\0".join([b"intent", b"action=vornix.intent.action.VIEW",
                                b"data=content://demo/1", b"type=text/plain", b"launchFlags=16",
                                b"component=demo/.Main", b"categories=a,b,,c", b"", b"i32", b"1"])
    yield "wrapping-numbers", b"\0".join([b"i32", b"4294967296", b"i32", b"-2147483649",
                                          b"i32", b"+12abc", b"i32", b"\t\v-0"])
    yield "utf8", b"\0".join([b"s16", "\u00e9\U0001F600".encode(), b"s16", b"\xed\xa0\x80\xff",
                              b"s16", b"i32"])
    yield "missing-value", b"\0".join([b"null", b"s16"])
    yield "unknown-option", b"\0".join([b"i32", b"1", b"--bogus", b"i32", b"2"])
    yield "intent-edge-keys", b"\0".join([b"intent", b"a=b=c", b"action", b"=x", b"===",
                                          b"null"])


def registry_seeds():
    uids = 3  # root, the daemon's uid, another

    def who(uid, connection, reference=True):
        for w in range(256):
            if w % uids == uid and w // 3 % 4 == connection and bool(w & 0x80) == reference:
                return w
        raise ValueError

    def name(letter):
        return 3 + 8 * (ord(letter) - ord("a"))

    ADD, REMOVE, DROP, PAGE = range(4)
    add = lambda n, u, c, obj=1: [ADD, name(n), who(u, c), obj]
    # A name re-registered over another connection must survive the first's drop.
    yield "move-then-drop", bytes([4] + add("a", 0, 0) + add("b", 1, 1) + add("a", 0, 2, 5) +
                                  [DROP, 0, PAGE, 10, 0] + [DROP, 2, PAGE, 0, 0])
    yield "permissions", bytes([4] + add("a", 1, 0) + [ADD, name("a"), who(0, 1), 2] +
                               [REMOVE, name("a"), 2, REMOVE, name("a"), 0] +
                               [ADD, name("c"), who(2, 0)] + [REMOVE, name("a"), 1])
    yield "full-table", bytes([1] + add("a", 0, 0) + add("b", 0, 0) + add("a", 0, 1, 3) +
                              [REMOVE, name("a"), 0] + add("b", 0, 3) + [PAGE, 0xFF, 0xFF])
    yield "name-limits", bytes([7] + [ADD, 1, who(0, 0), 1, ADD, 129, who(0, 0), 1] +
                               [ADD, 2, who(0, 0), 1, ADD, 0, 0, who(0, 0), 1] +
                               [ADD, 0, 3, ord("x"), 0, ord("y"), who(0, 0), 1] +
                               [ADD, name("d"), who(0, 0, reference=False)] + [PAGE, 1, 0])


def idl_seeds():
    source = os.path.join(os.path.dirname(ROOT), "..")
    for label, path in [("math", "platform/demo/Math.vxi"), ("echo", "platform/demo/Echo.vxi"),
                        ("line", "platform/demo/Line.vxi"),
                        ("every-type", "tests/unit/RoundTrip.vxi"),
                        ("service-manager", "platform/binder/ServiceManager.vxi")]:
        with open(os.path.join(source, path), "rb") as f:
            yield label, f.read()
    yield "sizes-and-oneway", (b"package a.b;\nrecord R { int32 n = size(xs); list<list<int32>> xs; }\n"
                               b"interface I { descriptor \"a.I\"; oneway m(R r, I i, binder b) = 0x10;\n"
                               b"  n(string? s, bytes b) -> (int64 x, bool y) = 2; }\n")
    yield "errors", b"package p; record R { int32 x; int32 x; Nope y; fd? z; }\n\"unterminated"
    yield "bad-utf8-comment", b"// \xc3\x28\npackage p;\n"


def main():
    targets = {
        "IdlParserFuzzer": idl_seeds,
        "ParcelReadFuzzer": parcel_seeds,
        "FrameDecodeFuzzer": frame_seeds,
        "CallArgumentsFuzzer": call_seeds,
        "RegistryFuzzer": registry_seeds,
    }
    for target, seeds in targets.items():
        folder = os.path.join(ROOT, target)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if not old.startswith("regression-"):
                os.remove(os.path.join(folder, old))
        for label, content in seeds():
            with open(os.path.join(folder, label), "wb") as f:
                f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
