"""Damaged copies of a TIFF-based raw (DNG): the kinds of damage a decoder must notice, made on the fly."""
import struct

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4, 16: 8}


def _ifds(data):
    bo = "<" if data[:2] == b"II" else ">"
    todo, seen, out = [struct.unpack(bo + "I", data[4:8])[0]], set(), []
    while todo:
        off = todo.pop()
        if not off or off in seen or off + 2 > len(data):
            continue
        seen.add(off)
        n = struct.unpack(bo + "H", data[off:off + 2])[0]
        tags = {}
        for i in range(n):
            e = off + 2 + 12 * i
            tag, typ, count = struct.unpack(bo + "HHI", data[e:e + 8])
            at = e + 8 if SIZES.get(typ, 1) * count <= 4 else struct.unpack(bo + "I", data[e + 8:e + 12])[0]
            tags[tag] = (typ, count, at)
            if tag == 330:  # sub-IFDs
                todo += [struct.unpack(bo + "I", data[at + 4 * k:at + 4 * k + 4])[0] for k in range(count)]
        out.append(tags)
        todo.append(struct.unpack(bo + "I", data[off + 2 + 12 * n:off + 6 + 12 * n])[0])
    return bo, out


def _values(data, bo, entry):
    typ, count, at = entry
    f, s = ("H", 2) if typ == 3 else ("I", 4)
    return [struct.unpack(bo + f, data[at + s * i:at + s * i + s])[0] for i in range(count)]


def _set(data, bo, entry, values):
    typ, _, at = entry
    f, s = ("H", 2) if typ == 3 else ("I", 4)
    for i, v in enumerate(values):
        data[at + s * i:at + s * i + s] = struct.pack(bo + f, v)


def damage(src, dst, kind):
    """kind: "past-end" (picture data placed after the end of the file), "tall" (height 32767), or
    "zeroed" (three blocks of the picture data overwritten with zeros)."""
    data = bytearray(open(src, "rb").read())
    bo, ifds = _ifds(bytes(data))
    raw = next(t for t in ifds if 254 in t and _values(data, bo, t[254])[0] == 0)  # the full-size picture
    offsets, sizes = (raw[324], raw[325]) if 324 in raw else (raw[273], raw[279])
    if kind == "past-end":
        _set(data, bo, offsets, [len(data) + 1024 * (i + 1) for i in range(offsets[1])])
    elif kind == "tall":
        _set(data, bo, raw[257], [32767])
    elif kind == "zeroed":
        for start, size in zip(_values(data, bo, offsets), _values(data, bo, sizes)):
            for k in (1, 2, 3):
                at = start + size * k // 4
                data[at:at + size // 16] = bytes(size // 16)
    else:
        raise ValueError(kind)
    open(dst, "wb").write(data)
