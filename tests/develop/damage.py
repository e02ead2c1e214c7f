"""Damaged copies of real raws: the kinds of damage a decoder must notice, made on the fly. Header damage
edits the tags of a TIFF-based raw (DNG) or the records of a CIFF raw (CRW); block damage overwrites parts of
the picture data of any raw."""
import struct

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4, 16: 8}
FORMATS = {3: "H", 4: "I", 5: "II", 8: "h", 9: "i", 10: "ii"}

# Tags edited below.
WIDTH, HEIGHT, STRIP_OFFSETS, STRIP_BYTES, TILE_OFFSETS, TILE_BYTES = 256, 257, 273, 279, 324, 325
BLACK_LEVEL, WHITE_LEVEL, COLOR_MATRIX1, COLOR_MATRIX2, AS_SHOT_NEUTRAL = 50714, 50717, 50721, 50722, 50728
DNG_VERSION, LINEARIZATION, CFA_PATTERN = 50706, 50712, 33422
KODAK_MATRIX = 37400  # Kodak's camera-to-RGB matrix: 3 rows of (a value no reader uses, then three entries)
ORIENTATION = 274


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
            tags[tag] = (typ, count, at, e)
            if tag == 330:  # sub-IFDs
                todo += [struct.unpack(bo + "I", data[at + 4 * k:at + 4 * k + 4])[0] for k in range(count)]
        out.append(tags)
        todo.append(struct.unpack(bo + "I", data[off + 2 + 12 * n:off + 6 + 12 * n])[0])
    return bo, out


def _values(data, bo, entry):
    typ, count, at = entry[:3]
    f = FORMATS[typ]
    s = struct.calcsize(bo + f)
    return [struct.unpack(bo + f, data[at + s * i:at + s * i + s]) for i in range(count)] if len(f) == 2 else \
        [struct.unpack(bo + f, data[at + s * i:at + s * i + s])[0] for i in range(count)]


def _set(data, bo, entry, values):
    """Overwrites the first len(values) values; a rational is a (numerator, denominator) pair."""
    typ, _, at = entry[:3]
    f = FORMATS[typ]
    s = struct.calcsize(bo + f)
    for i, v in enumerate(values):
        data[at + s * i:at + s * i + s] = struct.pack(bo + f, *(v if len(f) == 2 else (v,)))


def _set_count(data, bo, entry, count):
    data[entry[3] + 4:entry[3] + 8] = struct.pack(bo + "I", count)


def _fill(data, start, size, byte):
    for k in (1, 2, 3):
        at = start + size * k // 4
        data[at:at + size // 16] = bytes([byte]) * (size // 16)


# Header damage, by name: what it does to the full-size picture's tags.
def _black_above_white(data, bo, raw):
    white = _values(data, bo, raw[WHITE_LEVEL])[0]
    _set(data, bo, raw[BLACK_LEVEL], [white] * raw[BLACK_LEVEL][1])


def _flip_matrix(data, bo, raw):
    entry = raw[COLOR_MATRIX1]
    numerator, denominator = _values(data, bo, entry)[3]  # second row, first column
    flipped = (numerator & 0xFFFFFFFF) ^ 0xFFFF
    at = entry[2] + 8 * 3
    data[at:at + 8] = struct.pack(bo + "ii", flipped - (1 << 32) if flipped >> 31 else flipped, denominator)


def _flip_numerator_bit(data, bo, entry, index, bit):
    at = entry[2] + 8 * index
    (numerator,) = struct.unpack(bo + "I", data[at:at + 4])
    data[at:at + 4] = struct.pack(bo + "I", numerator ^ (1 << bit))


def _kodak_matrix_bits(data, bo, raw):
    """Four bits of Kodak's matrix flipped, one or two in each row, none undoing another: entries a tenth to
    four tenths off."""
    _, ifds = _ifds(bytes(data))
    entry = next(t[KODAK_MATRIX] for t in ifds if KODAK_MATRIX in t)
    for index, bit in ((1, 10), (2, 12), (6, 10), (11, 10)):
        _flip_numerator_bit(data, bo, entry, index, bit)


def _kodak_matrix(data):
    _, ifds = _ifds(bytes(data))
    return next(t[KODAK_MATRIX] for t in ifds if KODAK_MATRIX in t)


def _matrix_behind_a_stray_directory(data, bo, raw):
    """The first directory's link to a next one pointed into the picture's data, and two bits of Kodak's matrix
    flipped: a reader that gives up on the stray directory must not give up on the rest."""
    _, ifds = _ifds(bytes(data))
    entry = _kodak_matrix(data)
    first = struct.unpack(bo + "I", data[4:8])[0]
    link = first + 2 + 12 * len(ifds[0])
    data[link:link + 4] = struct.pack(bo + "I", _values(data, bo, raw[STRIP_OFFSETS])[0] + 4097)
    data[entry[2] + 8 * 2 + 1] ^= 1 << 2  # the first row's third entry, off by 2.6
    data[entry[2] + 8 * 7 + 3] ^= 1 << 3  # and the second row's by a little


def _matrix_denominator_bit(data, bo, raw):
    """One bit of a denominator of Kodak's matrix flipped: the second row's own entry a hundredth off."""
    entry = _kodak_matrix(data)
    data[entry[2] + 8 * 6 + 7] ^= 1 << 6


def _matrix_renamed(data, bo, raw):
    """A bit of the matrix tag's number flipped: the entry, out of order now, names another tag."""
    entry = _kodak_matrix(data)
    data[entry[3] + (0 if bo == ">" else 1)] ^= 1 << 4


def _matrix_renamed_in_order(data, bo, raw):
    """A low bit of the matrix tag's number flipped: the entry, the directory's last, still in order but no longer
    Kodak's matrix."""
    entry = _kodak_matrix(data)
    data[entry[3] + (1 if bo == ">" else 0)] ^= 1 << 2


def _orientation_count(data, bo, raw):
    """The picture's orientation said to have nine values: a reader takes its value from wherever the entry's
    value field, read as an address, points."""
    _set_count(data, bo, raw[ORIENTATION], raw[ORIENTATION][1] ^ 8)


def _mosaic_bit(data, bo, raw):
    """One bit of the mosaic flipped: its blue site reads red, and the sensor never sees blue."""
    _, count, at = raw[CFA_PATTERN][:3]
    blue = next(i for i in range(count) if data[at + i] == 2)
    data[at + blue] ^= 2


HEADERS = {
    "past-end": lambda data, bo, raw: _set(data, bo, _strips(raw)[0], [
        len(data) + 1024 * (i + 1) for i in range(_strips(raw)[0][1])]),
    "tall": lambda data, bo, raw: _set(data, bo, raw[HEIGHT], [32767]),
    "black-above-white": _black_above_white,
    "white-0": lambda data, bo, raw: _set(data, bo, raw[WHITE_LEVEL], [0]),
    "white-1": lambda data, bo, raw: _set(data, bo, raw[WHITE_LEVEL], [1]),
    "balance-zero": lambda data, bo, raw: _set(data, bo, raw[AS_SHOT_NEUTRAL], [(0, 1)]),
    "balance-infinite": lambda data, bo, raw: _set(data, bo, raw[AS_SHOT_NEUTRAL], [(1, 0)]),
    "matrix-zero": lambda data, bo, raw: [_set(data, bo, raw[t], [(0, 1)] * 9) for t in (COLOR_MATRIX1, COLOR_MATRIX2)
                                          if t in raw],
    "matrix-infinite": lambda data, bo, raw: [_set(data, bo, raw[t], [(1, 0)]) for t in (COLOR_MATRIX1, COLOR_MATRIX2)
                                              if t in raw],
    "narrower": lambda data, bo, raw: _set(data, bo, raw[WIDTH], [_values(data, bo, raw[WIDTH])[0] - 16]),
    "strip-count": lambda data, bo, raw: [_set_count(data, bo, e, e[1] + 1) for e in _strips(raw)],
    # Values no camera writes: a matrix entry of 2^31-1, a balance with its top bit flipped, a count of
    # 0x7fffffff black levels.
    "matrix-huge": lambda data, bo, raw: _set(data, bo, raw[COLOR_MATRIX1], [(2 ** 31 - 1, 1)]),
    "balance-huge": lambda data, bo, raw: _set(data, bo, raw[AS_SHOT_NEUTRAL], [
        (_values(data, bo, raw[AS_SHOT_NEUTRAL])[0][0] | 1 << 30, _values(data, bo, raw[AS_SHOT_NEUTRAL])[0][1])]),
    "black-count": lambda data, bo, raw: _set_count(data, bo, raw[BLACK_LEVEL], 0x7FFFFFFF),
    # 16 bits flipped: the low half of a matrix entry (the camera then sees white as nothing in one channel),
    # or the first colour of the mosaic.
    "matrix-flipped": _flip_matrix,
    "mosaic-flipped": lambda data, bo, raw: data.__setitem__(raw[CFA_PATTERN][2], data[raw[CFA_PATTERN][2]] ^ 0xFF),
    "white-count": lambda data, bo, raw: _set_count(data, bo, raw[WHITE_LEVEL], 0x7FFFFFFF),
    "kodak-matrix-bits": _kodak_matrix_bits,
    "mosaic-bit": _mosaic_bit,
    # Kodak's header, a few bits off where its own checks can tell.
    "kodak-matrix-stray-directory": _matrix_behind_a_stray_directory,
    "kodak-matrix-denominator": _matrix_denominator_bit,
    "kodak-matrix-renamed": _matrix_renamed,
    "kodak-matrix-renamed-in-order": _matrix_renamed_in_order,
    "orientation-count": _orientation_count,
    # A black level three fifths of the way to white (no camera spends half its range below black), and the
    # address of the balance pointed into the picture's data.
    "black-high": lambda data, bo, raw: _set(data, bo, raw[BLACK_LEVEL], [
        _values(data, bo, raw[WHITE_LEVEL])[0] * 3 // 5] * raw[BLACK_LEVEL][1]),
    "balance-in-picture": lambda data, bo, raw: data.__setitem__(
        slice(raw[AS_SHOT_NEUTRAL][3] + 8, raw[AS_SHOT_NEUTRAL][3] + 12),
        struct.pack(bo + "I", _values(data, bo, _strips(raw)[0])[0] + 1024)),
}
# Only where the tag has something to cut: a linearisation table cut to 3 entries; strip or tile offsets cut
# to one (the value then stands in the entry itself: the address of the list is read as the first strip's).
CUTS = {
    "linearization-cut": (LINEARIZATION, lambda raw: LINEARIZATION in raw),
    "strips-cut": (None, lambda raw: _strips(raw)[0][1] > 1),
}


def _cut(data, bo, raw, kind):
    tag, _ = CUTS[kind]
    if tag == LINEARIZATION:
        _set_count(data, bo, raw[tag], 3)
    else:
        offsets = _strips(raw)[0]
        _set_count(data, bo, offsets, 1)
# Block damage: three blocks of the picture data overwritten with zeros or with 0xFF.
BLOCKS = {"zeroed": 0x00, "ones": 0xFF}
# Spans as storage loses them: one run of 64 kB inside the picture data, the file's last third, or (a DNG) all of
# its picture data, overwritten with zeros or with 0xFF.
RUN = 64 * 1024
SPANS = {"run-zeros": 0x00, "run-ones": 0xFF, "tail-zeros": 0x00, "tail-ones": 0xFF, "all-ones": 0xFF}
# Storage lost from part-way along the picture's first row to the end of its data, or to part-way along its last
# row: a frame blank but for a part of a row or two. Any raw.
FROM_FIRST_ROW = {"first-row-on-zeros": 0x00, "first-row-on-ones": 0xFF,
                  "first-to-last-row-zeros": 0x00, "first-to-last-row-ones": 0xFF}
SHORT = 1000  # kind "short": the file's last bytes missing, a little more than any decoder reads ahead


def _strips(raw):
    return (raw[TILE_OFFSETS], raw[TILE_BYTES]) if TILE_OFFSETS in raw else (raw[STRIP_OFFSETS], raw[STRIP_BYTES])


def cuttable(src, kind):
    """Whether the TIFF-based raw src has what the cut `kind` (a key of CUTS) cuts."""
    data = open(src, "rb").read()
    bo, ifds = _ifds(data)
    return CUTS[kind][1](_main(data, bo, ifds))


def _main(data, bo, ifds):
    return next(t for t in ifds if 254 in t and _values(data, bo, t[254])[0] == 0)  # the full-size picture


def _ciff_records(data, start, end, out):
    """(type, offset, size) of every record of a CIFF heap and its sub-heaps."""
    at = start + struct.unpack("<I", data[end - 4:end])[0]
    for i in range(struct.unpack("<H", data[at:at + 2])[0]):
        typ, size, off = struct.unpack("<HII", data[at + 2 + 10 * i:at + 12 + 10 * i])
        if typ >> 14 == 0:
            out.append((typ & 0x3FFF, start + off, size))
            if typ >> 8 in (0x28, 0x30):
                _ciff_records(data, start + off, start + off + size, out)
    return out


def ciff_record(data, typ):
    """Offset of the first CIFF record of type typ (a CRW's heap starts after its header)."""
    header = struct.unpack("<I", data[2:6])[0]
    return next(off for t, off, _ in _ciff_records(data, header, len(data), []) if t == typ)


def ciff_entry(data, typ):
    """Offset of the directory entry of the first record of type typ, where its type can be changed."""
    header = struct.unpack("<I", data[2:6])[0]
    todo = [(header, len(data))]
    while todo:
        start, end = todo.pop()
        at = start + struct.unpack("<I", data[end - 4:end])[0]
        for i in range(struct.unpack("<H", data[at:at + 2])[0]):
            e = at + 2 + 10 * i
            t, size, off = struct.unpack("<HII", data[e:e + 10])
            if t >> 14 == 0 and (t & 0x3FFF) == typ:
                return e
            if t >> 14 == 0 and t >> 8 in (0x28, 0x30):
                todo.append((start + off, start + off + size))
    raise KeyError(hex(typ))


IMAGE_INFO = 0x1810  # CIFF: the picture's width and height (4 bytes each), then its aspect and turn
RAW_DATA = 0x2005  # CIFF: the sensor's data


def _ciff_wider(data):
    at = ciff_record(data, IMAGE_INFO)
    data[at:at + 4] = struct.pack("<I", struct.unpack("<I", data[at:at + 4])[0] + 9)


CIFF_HEADERS = {"ciff-width": _ciff_wider}


def _picture_spans(data):
    """(start, size) of each strip or tile of a DNG's full-size picture."""
    bo, ifds = _ifds(bytes(data))
    offsets, sizes = _strips(_main(data, bo, ifds))
    return list(zip(_values(data, bo, offsets), _values(data, bo, sizes)))


def _span(data, kind):
    byte = SPANS[kind]
    if kind == "all-ones":
        for start, size in _picture_spans(data):
            data[start:start + size] = bytes([byte]) * size
    elif kind.startswith("tail"):
        data[len(data) * 2 // 3:] = bytes([byte]) * (len(data) - len(data) * 2 // 3)
    else:  # a third of the way into the picture data (DNG), or into the file; an odd offset, part-way along a row
        spans = _picture_spans(data) if data[:4] in (b"II*\0", b"MM\0*") and _is_dng(data) else [(0, len(data))]
        total = sum(size for _, size in spans)
        at = total // 3 + 777
        for start, size in spans:
            if at < size:
                data[start + at:start + min(size, at + RUN)] = bytes([byte]) * (min(size, at + RUN) - at)
                break
            at -= size


def _picture_data(data):
    """(start, end, rows) of the full-size picture's data: a TIFF-based raw's strips or tiles (one after the
    other), a CRW's raw data record."""
    if data[:4] in (b"II*\0", b"MM\0*"):
        bo, ifds = _ifds(bytes(data))
        spans = _picture_spans(data)
        rows = _values(data, bo, _main(data, bo, ifds)[HEIGHT])[0]
        return min(s for s, _ in spans), max(s + n for s, n in spans), rows
    at = ciff_record(data, IMAGE_INFO)
    rows = struct.unpack("<I", data[at + 4:at + 8])[0]
    header = struct.unpack("<I", data[2:6])[0]
    start, size = next((off, n) for t, off, n in _ciff_records(data, header, len(data), []) if t == RAW_DATA)
    return start, start + size, rows


def _from_first_row(data, kind):
    start, end, rows = _picture_data(data)
    row = (end - start) // rows  # a row's bytes (on average, where the data is compressed)
    if kind.startswith("first-to-last"):
        end -= row // 3
    at = start + row // 3 | 1  # part-way along the first row, on an odd byte
    data[at:end] = bytes([FROM_FIRST_ROW[kind]]) * (end - at)


def _is_dng(data):
    bo, ifds = _ifds(bytes(data))
    return any(DNG_VERSION in t for t in ifds)


def damage(src, dst, kind):
    """Writes a damaged copy of the raw src to dst. kind: a key of HEADERS or CUTS (TIFF-based raws), of
    CIFF_HEADERS (CRW), of BLOCKS (any raw: for a DNG the blocks lie in every strip of the picture, otherwise
    in the middle of the file) of SPANS (any raw; "all-ones" a DNG), of FROM_FIRST_ROW (any raw), or "short"."""
    data = bytearray(open(src, "rb").read())
    tiff = data[:4] in (b"II*\0", b"MM\0*")
    if kind == "short":
        del data[-SHORT:]
    elif kind in SPANS:
        _span(data, kind)
    elif kind in FROM_FIRST_ROW:
        _from_first_row(data, kind)
    elif kind in CIFF_HEADERS:
        CIFF_HEADERS[kind](data)
    elif kind in BLOCKS and not str(src).lower().endswith(".dng"):
        _fill(data, len(data) // 8, len(data) * 3 // 4, BLOCKS[kind])
    else:
        assert tiff, f"{src} is not TIFF-based"
        bo, ifds = _ifds(bytes(data))
        raw = _main(data, bo, ifds)
        if kind in CUTS:
            _cut(data, bo, raw, kind)
        elif kind in BLOCKS:
            offsets, sizes = _strips(raw)
            for start, size in zip(_values(data, bo, offsets), _values(data, bo, sizes)):
                _fill(data, start, size, BLOCKS[kind])
        else:
            HEADERS[kind](data, bo, raw)
    open(dst, "wb").write(data)
