#!/usr/bin/python3
"""Writes the small pictures of tests/data/formats/faults: BMP, Targa, PNG
and TIFF layouts that readers get wrong, each with the picture it holds.

Run from tests/data/formats with Debian's python3 (python3-pil), ImageMagick's
convert and libtiff's tiffcp (libtiff-tools). Every file is written here byte by byte from its published
layout. Beside each readable one, NAME.ppm (16-bit binary PPM) holds the
picture it means: every n-bit sample v as v x 65535 / (2^n - 1) rounded,
transparency laid over white. Before it is written, that picture is checked
against ImageMagick and Pillow: every one of them that reads the file must
give it within 1/255 (8-bit output), and at least one must read it. Files
that every reader refuses get no .ppm (the tests expect a refusal).
"""
import io
import os
import struct
import subprocess
import zlib

from PIL import Image

OUT = 'faults'
WRITTEN = set()   # the reference pictures written so far


def scale(v, bits):
    return (v * 65535 + ((1 << bits) - 1) // 2) // ((1 << bits) - 1)


def over_white(c16, a16):
    return (c16 * a16 + 65535 * (65535 - a16) + 32767) // 65535


def reference_reads(path):
    """What ImageMagick and Pillow make of the file: 8-bit RGB rows over
    white, or None when a reader refuses it."""
    reads = {}
    r = subprocess.run(['convert', path + '[0]', '-background', 'white', '-flatten',
                        '-depth', '8', 'rgb:-'], capture_output=True)
    reads['ImageMagick'] = r.stdout if r.returncode == 0 and r.stdout else None
    try:
        im = Image.open(path)
        im.load()
        if im.mode in ('RGBA', 'LA', 'PA', 'P', 'La', 'RGBa', 'I;16', 'I'):
            if im.mode in ('I;16', 'I'):
                im = im.point(lambda v: v / 257).convert('L')
            im = im.convert('RGBA')
            white = Image.new('RGBA', im.size, (255, 255, 255, 255))
            im = Image.alpha_composite(white, im)
        reads['Pillow'] = im.convert('RGB').tobytes()
    except Exception:
        reads['Pillow'] = None
    return reads


def write(name, data, picture=None, refused_by=(), read_by=(), misread_by=()):
    """Writes the file; with Picture (rows of 16-bit (r, g, b)), checks it
    against the references and writes NAME.ppm. refused_by names references
    known to refuse a file the others read; read_by, those known to read a
    file that the others refuse and Pictorel should refuse; misread_by, those
    known to give another picture (each case says why)."""
    path = os.path.join(OUT, name)
    open(path, 'wb').write(data)
    reads = reference_reads(path)
    if picture is None:
        readers = [k for k, v in reads.items() if v is not None]
        assert set(readers) == set(read_by), f'{name}: read by {readers}'
        assert len(readers) < len(reads), f'{name}: every reference reads it'
        return
    expected = bytes(round(v / 257) for row in picture for px in row for v in px)
    agreeing = 0
    for reader, got in reads.items():
        if reader in misread_by:
            continue
        if got is None:
            assert reader in refused_by, f'{name}: {reader} refuses it'
            continue
        assert len(got) == len(expected), f'{name}: {reader} reads another size'
        worst = max(abs(a - b) for a, b in zip(got, expected))
        assert worst <= 1, f'{name}: {reader} differs by {worst}'
        agreeing += 1
    assert agreeing or set(refused_by) == set(reads), f'{name}: no reference reads it'
    h, w = len(picture), len(picture[0])
    reference = os.path.splitext(path)[0] + '.ppm'
    assert reference not in WRITTEN, f'{name}: another sample has the name {reference}'
    WRITTEN.add(reference)
    with open(reference, 'wb') as f:
        f.write(b'P6\n%d %d\n65535\n' % (w, h))
        f.write(b''.join(struct.pack('>HHH', *px) for row in picture for px in row))


# ---- BMP

W, H = 5, 3   # odd, so rows carry padding


def bmp(info_size, bits, compression, rows, palette=b'', masks=b'', colours=0, core=False,
        file_header=True, top_down=False):
    """A BMP of the given info header size; Rows are the stored rows, first
    stored first, already padded."""
    pixels = b''.join(rows)
    if core:
        info = struct.pack('<IHHHH', 12, W, H, 1, bits)
    else:
        info = struct.pack('<IiiHHIIiiII', info_size, W, -H if top_down else H, 1, bits,
                           compression, len(pixels), 2835, 2835, colours, 0)
        if info_size < 40:
            info = info[:info_size]
        elif info_size > 40:
            info += masks.ljust(info_size - 40, b'\0')
            masks = b''
    body = info + masks + palette
    offset = 14 + len(body)
    header = b'BM' + struct.pack('<IHHI', offset + len(pixels), 0, 0, offset)
    return (header if file_header else b'') + body + pixels


def pad(row):
    return row + b'\0' * (-len(row) % 4)


# A palette of 16 colours: i -> (17 i, 255 - 16 i, 80 + 10 i).
PALETTE = [(17 * i, 255 - 16 * i, 80 + 10 * i) for i in range(16)]


def palette_bytes(entry_bytes, count=16):
    return b''.join(bytes([b, g, r]) + b'\0' * (entry_bytes - 3)
                    for r, g, b in PALETTE[:count])


def index_picture(index):
    """Rows top first of 16-bit colours for Index(x, y) (y from the top)."""
    return [[tuple(scale(v, 8) for v in PALETTE[index(x, y)]) for x in range(W)]
            for y in range(H)]


def stored(rows_top_first):
    return list(reversed(rows_top_first))


def index8(x, y):
    return (3 * x + 5 * y) % 16


def write_bmp():
    # 16 bits, no masks: 5-5-5, so 31 is full scale and white is reached.
    def rgb555(x, y):
        return ((31 - 7 * y) % 32, (8 * x) % 32, (6 * x + 11 * y) % 32)
    def pack(values, shifts):
        return sum(v << s for v, s in zip(values, shifts))
    rows = [pad(b''.join(struct.pack('<H', pack(rgb555(x, y), (10, 5, 0))) for x in range(W)))
            for y in range(H)]
    write('rgb555.bmp', bmp(40, 16, 0, stored(rows)),
          [[tuple(scale(v, 5) for v in rgb555(x, y)) for x in range(W)] for y in range(H)])

    # Bit fields 5-6-5 after a 40-byte header.
    def rgb565(x, y):
        return ((31 - 7 * y) % 32, (63 - 13 * x) % 64, (6 * x + 11 * y) % 32)
    rows = [pad(b''.join(struct.pack('<H', pack(rgb565(x, y), (11, 5, 0))) for x in range(W)))
            for y in range(H)]
    masks = struct.pack('<III', 0xf800, 0x07e0, 0x001f)
    picture = [[(scale(r, 5), scale(g, 6), scale(b, 5)) for r, g, b in
                (rgb565(x, y) for x in range(W))] for y in range(H)]
    write('rgb565.bmp', bmp(40, 16, 3, stored(rows), masks=masks), picture)

    # Bit fields 11-11-10 in 32 bits: red in 21..31, green in 10..20.
    def wide(x, y):
        return ((2047 - 400 * x) % 2048, (300 * y + 97 * x) % 2048, (1023 - 200 * y) % 1024)
    rows = [b''.join(struct.pack('<I', pack(wide(x, y), (21, 10, 0))) for x in range(W))
            for y in range(H)]
    write('rgb111110.bmp',
          bmp(40, 32, 3, stored(rows), masks=struct.pack('<III', 0xffe00000, 0x001ffc00, 0x3ff)),
          [[(scale(r, 11), scale(g, 11), scale(b, 10)) for r, g, b in
            (wide(x, y) for x in range(W))] for y in range(H)], ('Pillow',))

    # OS/2 1.x: 16-bit sizes, 3-byte palette entries, 4 bits per pixel.
    def nibbles(index, y):
        values = [index(x, y) for x in range(W)] + [0]
        return pad(bytes((values[i] << 4) | values[i + 1] for i in range(0, W, 2)))
    rows = [nibbles(index8, y) for y in range(H)]
    write('os2.bmp', bmp(12, 4, 0, stored(rows), palette_bytes(3), core=True),
          index_picture(index8))

    # Every other header size, 8 bits per pixel with a palette. Neither
    # reference reads the OS/2 2.x header cut after its bit count (16 bytes,
    # the fields after it 0, as that layout allows): its picture is the one
    # the layout means.
    rows8 = [pad(bytes(index8(x, y) for x in range(W))) for y in range(H)]
    # ImageMagick reads the 4-byte palette entries of the 64-byte OS/2 2.x
    # header as 3-byte ones (Pillow reads them right).
    for size in (16, 52, 56, 64, 108, 124):
        refused = ('Pillow',) if size in (16, 52, 56) else ()
        if size == 16:
            refused += ('ImageMagick',)
        write(f'header{size}.bmp', bmp(size, 8, 0, stored(rows8), palette_bytes(4), colours=16),
              index_picture(index8), refused, misread_by=('ImageMagick',) if size == 64 else ())

    # A top-down DIB without the file header (as the clipboard holds it).
    write('headerless.dib', bmp(40, 8, 0, rows8, palette_bytes(4), colours=16, file_header=False,
                                top_down=True), index_picture(index8))

    # 32 bits with an alpha mask (V5 header): laid over white.
    def rgba(x, y):
        return (40 * x + 30, 200 - 60 * y, 255 - 50 * x, [255, 128, 0][y])
    rows = [b''.join(bytes([b, g, r, a]) for r, g, b, a in (rgba(x, y) for x in range(W)))
            for y in range(H)]
    write('alpha.bmp', bmp(124, 32, 3, stored(rows),
                           masks=struct.pack('<IIII', 0xff0000, 0xff00, 0xff, 0xff000000) + b'BGRs'),
          [[tuple(over_white(scale(v, 8), scale(a, 8)) for v in (r, g, b)) for r, g, b, a in
            (rgba(x, y) for x in range(W))] for y in range(H)])

    # Run-length rows longer than the picture's width, followed by an end of
    # line: the run is cut at the line's end (RLE8: a run of 7; RLE4: a run
    # of 7 alternating indexes).
    data = bytes([7, 9, 0, 0]) + bytes([5, 1, 0, 0]) + bytes([2, 4, 3, 5, 0, 0]) + bytes([0, 1])
    top = [[4, 4, 5, 5, 5], [1] * 5, [9] * 5]
    write('rle8-overflow.bmp', bmp(40, 8, 1, [data], palette_bytes(4), colours=16),
          index_picture(lambda x, y: top[y][x]))
    # A literal of 7 in a line of 5: ImageMagick cuts it too; Pillow carries
    # its last 2 into the next line and then ends that line as well.
    literal = bytes([1, 2, 3, 4, 5, 6, 7])
    data = bytes([0, 7]) + literal + b'\0' + bytes([0, 0]) + bytes([5, 8, 0, 0]) + \
        bytes([2, 4, 3, 5, 0, 1])
    top = [[4, 4, 5, 5, 5], [8] * 5, [1, 2, 3, 4, 5]]
    write('rle8-literal-overflow.bmp', bmp(40, 8, 1, [data], palette_bytes(4), colours=16),
          index_picture(lambda x, y: top[y][x]), misread_by=('Pillow',))
    data = bytes([7, 0x3c, 0, 0, 5, 0x11, 0, 0, 5, 0x22, 0, 1])
    top = [[2] * 5, [1] * 5, [3, 12, 3, 12, 3]]
    write('rle4-overflow.bmp', bmp(40, 4, 2, [data], palette_bytes(4), colours=16),
          index_picture(lambda x, y: top[y][x]))

    # An index past a palette of 4 colours: refused.
    rows = [pad(bytes(min(index8(x, y), 3) if (x, y) != (2, 1) else 9 for x in range(W)))
            for y in range(H)]
    write('index-past-palette.bmp', bmp(40, 8, 0, stored(rows), palette_bytes(4, 4), colours=4),
          None, read_by=('Pillow',))


# ---- Targa


def tga(image_type, bits, descriptor, pixels, colour_map=b'', map_bits=0, map_length=0):
    header = struct.pack('<BBBHHBHHHHBB', 0, 1 if colour_map else 0, image_type, 0, map_length,
                         map_bits, 0, 0, W, H, bits, descriptor)
    return header + colour_map + pixels


def write_targa():
    # The four origins (descriptor bits 4 and 5): ImageMagick hands over the
    # rows and columns as stored and only names the origin.
    def colour(x, y):
        return (40 * x + 10, 100 * y + 20, 200 - 30 * x - 20 * y)
    top_first = [[colour(x, y) for x in range(W)] for y in range(H)]
    picture = [[tuple(scale(v, 8) for v in px) for px in row] for row in top_first]
    for bits, name in ((0x00, 'bottom-left'), (0x10, 'bottom-right'), (0x20, 'top-left'),
                       (0x30, 'top-right')):
        rows = top_first if bits & 0x20 else top_first[::-1]
        rows = [row[::-1] if bits & 0x10 else row for row in rows]
        data = b''.join(bytes([b, g, r]) for row in rows for r, g, b in row)
        write(f'{name}.tga', tga(2, 24, bits, data), picture,
              misread_by=('ImageMagick',) if bits != 0x20 else ())

    # 16-bit grey then alpha (ImageMagick reads it as 5-5-5 colour).
    def grey_alpha(x, y):
        return ((50 * x + 70 * y) % 256, [255, 128, 0][y])
    data = b''.join(bytes(grey_alpha(x, y)) for y in reversed(range(H)) for x in range(W))
    write('grey-alpha.tga', tga(3, 16, 8, data),
          [[(over_white(scale(g, 8), scale(a, 8)),) * 3 for g, a in
            (grey_alpha(x, y) for x in range(W))] for y in range(H)], misread_by=('ImageMagick',))

    # 16-bit colour, 5-5-5 with the top bit not alpha (the descriptor gives
    # no alpha bits): full scale reached (ImageMagick reads other colours).
    def rgb5(x, y):
        return ((31 - 5 * x) % 32, (7 * y) % 32, (4 * x + 3 * y) % 32)
    data = b''.join(struct.pack('<H', 0x8000 * (x % 2) | (r << 10) | (g << 5) | b)
                    for y in reversed(range(H)) for x in range(W) for r, g, b in [rgb5(x, y)])
    write('colour16.tga', tga(2, 16, 0, data),
          [[tuple(scale(v, 5) for v in rgb5(x, y)) for x in range(W)] for y in range(H)],
          misread_by=('ImageMagick',))

    # Run-length packets that run on from one row into the next, with 15-bit
    # colour-map entries (5-5-5, full scale reached). Pillow 9 refuses both.
    entries = [(31, 31, 31), (31, 0, 0), (0, 31, 0), (0, 0, 31), (16, 8, 4)]
    colour_map = b''.join(struct.pack('<H', (r << 10) | (g << 5) | b) for r, g, b in entries)
    # 15 indexes from the top: 1 x 7, 0 1 2 3 4, 2 x 3 (rows top first).
    data = bytes([0x86, 1, 0x04, 0, 1, 2, 3, 4, 0x82, 2])
    indexes = [1] * 7 + [0, 1, 2, 3, 4] + [2] * 3
    write('rle-mapped.tga', tga(9, 8, 0x20, data, colour_map, 15, len(entries)),
          [[tuple(scale(v, 5) for v in entries[indexes[y * W + x]]) for x in range(W)]
           for y in range(H)], refused_by=('Pillow',))


# ---- PNG


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png(width, height, depth, colour_type, rows, extra=b''):
    raw = b''.join(b'\0' + row for row in rows)
    return (b'\x89PNG\r\n\x1a\n' +
            png_chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour_type, 0, 0, 0)) +
            extra + png_chunk(b'IDAT', zlib.compress(raw)) + png_chunk(b'IEND', b''))


def write_png():
    # 16-bit grey with a gAMA chunk of 1.0: the samples are kept as stored,
    # as Pillow reads them (ImageMagick calls the picture linear grey and
    # converts it to sRGB for its RGB output).
    def grey(x, y):
        return (13107 * x + 30000 * y + 4096 * (x == 1)) % 65536
    rows = [b''.join(struct.pack('>H', grey(x, y)) for x in range(W)) for y in range(H)]
    write('grey16-gamma.png', png(W, H, 16, 0, rows, png_chunk(b'gAMA', struct.pack('>I', 100000))),
          [[(grey(x, y),) * 3 for x in range(W)] for y in range(H)], misread_by=('ImageMagick',))


# ---- TIFF


def tiff(bits, samples, photometric, strips, extra=None, planar=1, compression=1, sample_format=None):
    """A little-endian TIFF of one strip per plane (Strips), W x H."""
    entries = [(256, 4, [W]), (257, 4, [H]), (258, 3, [bits] * samples), (259, 3, [compression]),
               (262, 3, [photometric]), (277, 3, [samples]), (278, 4, [H]),
               (279, 4, [len(s) for s in strips]), (284, 3, [planar])]
    if extra is not None:
        entries.append((338, 3, extra))
    if sample_format is not None:
        entries.append((339, 3, [sample_format] * samples))
    offsets, at = [], 8
    for strip in strips:
        offsets.append(at)
        at += len(strip)
    entries.append((273, 4, offsets))
    entries.sort()
    ifd_at = at + (at & 1)
    values_at = ifd_at + 2 + 12 * len(entries) + 4
    ifd, values = struct.pack('<H', len(entries)), b''
    for tag, kind, numbers in entries:
        payload = struct.pack('<' + ('H' if kind == 3 else 'I') * len(numbers), *numbers)
        if len(payload) <= 4:
            ifd += struct.pack('<HHI', tag, kind, len(numbers)) + payload.ljust(4, b'\0')
        else:
            ifd += struct.pack('<HHII', tag, kind, len(numbers), values_at + len(values))
            values += payload
    data = b'II*\0' + struct.pack('<I', ifd_at) + b''.join(strips)
    return data.ljust(ifd_at, b'\0') + ifd + b'\0\0\0\0' + values


def write_tiff():
    # Grey and RGB with alpha, unassociated (ExtraSamples 2) and associated
    # (1, the colour already multiplied by alpha): laid over white.
    def rgba(x, y):
        return (200 - 30 * x, 100 + 20 * y, 50 + 40 * x, [255, 128, 0][y] if x < 4 else 64)
    def expected(grey):
        return [[tuple(over_white(scale(v, 8), scale(a, 8)) for v in ((r,) * 3 if grey else (r, g, b)))
                 for r, g, b, a in (rgba(x, y) for x in range(W))] for y in range(H)]
    def premultiplied(v, a):
        return (v * a + 127) // 255
    pixels = [rgba(x, y) for y in range(H) for x in range(W)]
    write('alpha-rgb.tif', tiff(8, 4, 2, [bytes(v for p in pixels for v in p)], [2]),
          expected(False))
    write('alpha-rgb-associated.tif',
          tiff(8, 4, 2, [bytes(v for p in pixels for v in
                               (*(premultiplied(c, p[3]) for c in p[:3]), p[3]))], [1]),
          [[tuple(over_white(scale(premultiplied(c, a), 8) * 65535 // max(scale(a, 8), 1)
                             if a else 0, scale(a, 8)) for c in (r, g, b))
            for r, g, b, a in (rgba(x, y) for x in range(W))] for y in range(H)])
    write('alpha-grey.tif', tiff(8, 2, 1, [bytes(v for p in pixels for v in (p[0], p[3]))], [2]),
          expected(True))
    # Associated alpha: Pillow 9 does not read grey with it.
    write('alpha-grey-associated.tif',
          tiff(8, 2, 1, [bytes(v for p in pixels for v in (premultiplied(p[0], p[3]), p[3]))], [1]),
          [[tuple(over_white(scale(premultiplied(r, a), 8) * 65535 // max(scale(a, 8), 1)
                             if a else 0, scale(a, 8)) for _ in range(3))
            for r, g, b, a in (rgba(x, y) for x in range(W))] for y in range(H)], ('Pillow',))

    # 4-bit grey and 4-bit alpha (a grey nibble, then an alpha nibble).
    def grey_alpha4(x, y):
        return ((3 * x + 5 * y) % 16, [15, 8, 0][y])
    rows = [bytes((g << 4) | a for g, a in (grey_alpha4(x, y) for x in range(W))) for y in range(H)]
    write('alpha-grey4.tif', tiff(4, 2, 1, [b''.join(rows)], [2]),
          [[(over_white(scale(g, 4), scale(a, 4)),) * 3 for g, a in
            (grey_alpha4(x, y) for x in range(W))] for y in range(H)], ('Pillow',))

    # 64-bit floating-point RGB (scientific software writes it), values past
    # 0 .. 1 clipped: Pillow does not read it.
    def real(x, y, c):
        return [-0.5, 0.0, 0.1, 0.5, 0.9, 1.0, 1.5][(x + 2 * y + 3 * c) % 7]
    write('float64.tif', tiff(64, 3, 2, [b''.join(struct.pack('<d', real(x, y, c)) for y in range(H)
                                                   for x in range(W) for c in range(3))], sample_format=3),
          [[tuple(round(min(max(real(x, y, c), 0.0), 1.0) * 65535) for c in range(3)) for x in range(W)]
           for y in range(H)], ('Pillow',))

    # Grey and alpha in separate planes: ImageMagick reads garbage, Pillow
    # refuses it; refused.
    write('planar-grey-alpha.tif',
          tiff(8, 2, 1, [bytes(p[0] for p in pixels), bytes(p[3] for p in pixels)], [2], planar=2),
          None, read_by=('ImageMagick',))


# ---- PNM


def write_pnm():
    # A comment straight after the maxval, whose newline ends the header:
    # Netpbm and ImageMagick read it, Pillow refuses it.
    pixels = [[(40 * x, 100 + 50 * y, 250 - 20 * x) for x in range(W)] for y in range(H)]
    write('maxval-comment.pnm',
          b'P6 %d %d 255# a comment\n' % (W, H) + bytes(v for row in pixels for px in row for v in px),
          [[tuple(scale(v, 8) for v in px) for px in row] for row in pixels], ('Pillow',))


def write_damaged():
    # Files the readers refuse, for the messages: LZW data with a code not
    # yet in its table, without alpha (Qt's reader) and with it (ImageMagick's);
    # a PNG chunk whose type is not text and whose check sum fails; a PCX
    # header of text.
    lzw = b'\x80\x00' + b'\xff' * 40
    write('lzw-damaged.tif', tiff(8, 3, 2, [lzw], compression=5))
    write('lzw-damaged-alpha.tif', tiff(8, 4, 2, [lzw], [2], compression=5))
    header = png_chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 0, 0, 0, 0))
    bad = png_chunk(b'ID\x01\xff', b'xxxx')[:-4] + b'\0\0\0\0'
    write('chunk-name.png', b'\x89PNG\r\n\x1a\n' + header + bad + png_chunk(b'IEND', b''))
    write('text-header.pcx', b'not a picture, but long enough for a header' * 4)
    # A fax (CCITT G3, 2D) of diagonal bars whose width says 48 where its
    # lines hold 64 pixels: libtiff finds the lines' lengths wrong and then
    # bad code words; ImageMagick refuses it (Pillow shows what libtiff made
    # of it).
    bars = Image.new('1', (64, 32), 1)
    for y in range(32):
        for x in range(64):
            if (x + 2 * y) // 5 % 2:
                bars.putpixel((x, y), 0)
    plain = os.path.join(OUT, 'fax-plain.tif')
    bars.save(plain)
    fax = os.path.join(OUT, 'fax-width.tif')
    subprocess.run(['tiffcp', '-c', 'g3:2d', plain, fax], check=True)
    os.remove(plain)
    data = bytearray(open(fax, 'rb').read())
    os.remove(fax)
    ifd = struct.unpack('<I', data[4:8])[0]
    for i in range(struct.unpack('<H', data[ifd:ifd + 2])[0]):
        at = ifd + 2 + 12 * i
        tag, kind = struct.unpack('<HH', data[at:at + 4])
        if tag == 256:
            data[at + 8:at + 12] = struct.pack('<HH', 48, 0) if kind == 3 else struct.pack('<I', 48)
    write('fax-width.tif', bytes(data), read_by=('Pillow',))
    # A JPEG cut after its first third, inside its Huffman tables.
    jpeg = io.BytesIO()
    Image.new('RGB', (64, 48), (200, 120, 40)).save(jpeg, 'JPEG', quality=90)
    write('truncated.jpg', jpeg.getvalue()[:len(jpeg.getvalue()) // 3])


def main():
    os.makedirs(OUT, exist_ok=True)
    write_bmp()
    write_targa()
    write_png()
    write_tiff()
    write_pnm()
    write_damaged()


if __name__ == '__main__':
    main()
