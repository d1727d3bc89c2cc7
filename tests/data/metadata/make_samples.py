#!/usr/bin/python3
"""Writes tests/data/metadata/camera-full.jpg: a 48 x 32 camera-style JPEG
holding every kind of metadata a save must keep, and unknown-maker-note.jpg:
its EXIF (no Photoshop block, no XMP) with the make "Obscura Works", whose
maker note no reader can parse, without an orientation (unknown-maker-note.jpg)
and with one (unknown-maker-note-in-place.jpg).

Run from this folder with Debian's python3 (standard library only),
ImageMagick's convert and exiftool. The picture holds
  - JFIF at 72 dots per inch;
  - EXIF (written here from the TIFF layout): make "Canon", model, date
    taken, exposure, orientation 1, pixel dimensions, an IFD1 thumbnail, and
    a Canon-style maker note: an IFD whose values outside their entries are
    found by offsets from the start of the TIFF header, not from the note;
  - a Photoshop resource block (APP13, written here): the resolution
    (300 dpi), the IPTC record (a caption, keywords, DateCreated and a
    TimeCreated "102030" without a zone, as some cameras write it) and its
    IPTC digest;
  - XMP (exiftool): a creator and a rating.
Beside them, 16 x 12 pictures for the resolution a save carries and the
directories a TIFF holds: two-pages.tif (two pages at 150 dots per inch,
with EXIF on the first), density-300.png (pHYs: 11811 per metre) and
density-cm.tif (40 per centimetre), and exif-resolution.jpg: the EXIF of
camera-full.jpg at 240 dots per inch under a JFIF that gives no unit.
"""
import hashlib
import os
import struct
import subprocess

W, H = 48, 32


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL)


def tiff_exif(thumbnail, make='Canon', model='Canon EOS TEST 5D', orientation=True, dpi=72):
    # Little-endian TIFF: IFD0 (Make, Model, Orientation, ExifIFD pointer),
    # the Exif IFD (dates, exposure, pixel size, MakerNote), IFD1 (the
    # thumbnail). Values longer than 4 bytes follow each IFD.
    out = bytearray(b'II*\0' + struct.pack('<I', 8))

    def ifd(entries, next_ifd_at_end=False):
        # entries: (tag, type, count, bytes); returns (ifd bytes, patch
        # positions) with offsets from the TIFF header.
        start = len(out)
        size = 2 + 12 * len(entries) + 4
        data_at = start + size
        body = bytearray(struct.pack('<H', len(entries)))
        extra = bytearray()
        for tag, kind, count, value in sorted(entries):
            if len(value) <= 4:
                body += struct.pack('<HHI', tag, kind, count) + value.ljust(4, b'\0')
            else:
                body += struct.pack('<HHII', tag, kind, count, data_at + len(extra))
                extra += value + (b'\0' if len(value) % 2 else b'')
        next_at = len(body)
        body += struct.pack('<I', 0)
        out.extend(body + extra)
        return start, start + next_at

    def ascii(text):
        return text.encode() + b'\0'

    def short(*values):
        return struct.pack('<%dH' % len(values), *values)

    def long(*values):
        return struct.pack('<%dI' % len(values), *values)

    def rational(n, d):
        return struct.pack('<II', n, d)

    # IFD0, with the Exif IFD and IFD1 offsets patched in afterwards.
    ifd0_start, ifd0_next = ifd([(0x010F, 2, len(make) + 1, ascii(make)),
                                 (0x0110, 2, len(model) + 1, ascii(model)),
                                 *([(0x0112, 3, 1, short(1))] if orientation else []),
                                 (0x011A, 5, 1, rational(dpi, 1)),
                                 (0x011B, 5, 1, rational(dpi, 1)), (0x0128, 3, 1, short(2)),
                                 (0x8769, 4, 1, long(0))])
    exif_at = len(out)
    # The maker note: Canon's layout, offsets from the TIFF header. Its
    # place is known only once the Exif IFD is laid out, so it is built
    # for the offset it will have: the Exif IFD's first value.
    settings = short(40, *range(101, 120))  # its own size in bytes first
    firmware = ascii('Firmware Version 1.0.4')
    owner = ascii('Pictorel Test Owner')

    def maker_note(at):
        entries = [(0x0001, 3, 20, settings), (0x0007, 2, len(firmware), firmware),
                   (0x0009, 2, len(owner), owner), (0x0010, 4, 1, long(0x80000281))]
        size = 2 + 12 * len(entries) + 4
        body = bytearray(struct.pack('<H', len(entries)))
        extra = bytearray()
        for tag, kind, count, value in entries:
            if len(value) <= 4:
                body += struct.pack('<HHI', tag, kind, count) + value.ljust(4, b'\0')
            else:
                body += struct.pack('<HHII', tag, kind, count, at + size + len(extra))
                extra += value + (b'\0' if len(value) % 2 else b'')
        return bytes(body + struct.pack('<I', 0) + extra)

    exif_entries = [(0x829A, 5, 1, rational(1, 125)), (0x829D, 5, 1, rational(56, 10)),
                    (0x8827, 3, 1, short(400)), (0x9000, 7, 4, b'0231'),
                    (0x9003, 2, 20, ascii('2024:05:17 10:20:30')),
                    (0x9004, 2, 20, ascii('2024:05:17 10:20:30')),
                    (0xA002, 4, 1, long(W)), (0xA003, 4, 1, long(H))]
    # The Exif IFD's values start after its entries; the maker note is the
    # last value, so its place is the IFD's end before it.
    count = len(exif_entries) + 1
    values = sum(len(v) + len(v) % 2 for _, _, _, v in exif_entries if len(v) > 4)
    note_at = exif_at + 2 + 12 * count + 4 + values
    note = maker_note(note_at)
    exif_start, _ = ifd(exif_entries + [(0x927C, 7, len(note), note)])
    assert exif_start == exif_at
    # IFD1: the thumbnail.
    ifd1_at = len(out)
    thumb_at = ifd1_at + 2 + 12 * 6 + 4 + 16
    ifd([(0x0103, 3, 1, short(6)), (0x011A, 5, 1, rational(72, 1)), (0x011B, 5, 1, rational(72, 1)),
         (0x0128, 3, 1, short(2)), (0x0201, 4, 1, long(thumb_at)), (0x0202, 4, 1, long(len(thumbnail)))])
    assert len(out) == thumb_at, (len(out), thumb_at)
    out.extend(thumbnail)
    # Patch the pointers of IFD0.
    entries = struct.unpack_from('<H', out, ifd0_start)[0]
    for i in range(entries):
        at = ifd0_start + 2 + 12 * i
        if struct.unpack_from('<H', out, at)[0] == 0x8769:
            struct.pack_into('<I', out, at + 8, exif_at)
    struct.pack_into('<I', out, ifd0_next, ifd1_at)
    return bytes(out)


def photoshop_block():
    def dataset(number, text):
        value = text.encode()
        return b'\x1c\x02' + bytes([number]) + struct.pack('>H', len(value)) + value

    iptc = (b'\x1c\x02\x00\x00\x02\x00\x04' + dataset(120, 'A circuit, photographed') +
            dataset(25, 'board') + dataset(25, 'test') + dataset(55, '20240517') + dataset(60, '102030'))

    def resource(number, data):
        padded = data + (b'\0' if len(data) % 2 else b'')
        return b'8BIM' + struct.pack('>H', number) + b'\0\0' + struct.pack('>I', len(data)) + padded

    resolution = struct.pack('>IHHIHH', 300 << 16, 1, 1, 300 << 16, 1, 1)
    block = (b'Photoshop 3.0\0' + resource(0x03ED, resolution) + resource(0x0404, iptc) +
             resource(0x0425, hashlib.md5(iptc).digest()))
    return b'\xff\xed' + struct.pack('>H', len(block) + 2) + block


def main():
    pixels = bytes(((11 * x + 3 * y) & 255, (5 * x + 13 * y + 40) & 255, (255 - 7 * x - 9 * y) & 255)[c]
                   for y in range(H) for x in range(W) for c in range(3))
    open('pattern.ppm', 'wb').write(b'P6\n%d %d\n255\n' % (W, H) + pixels)
    run('convert', 'pattern.ppm', '-density', '72', '-units', 'PixelsPerInch', '-quality', '95',
        'plain.jpg')
    run('convert', 'pattern.ppm', '-resize', '16x', '-quality', '80', 'thumb.jpg')
    thumb = open('thumb.jpg', 'rb').read()
    jpeg = open('plain.jpg', 'rb').read()
    # After SOI and the JFIF segment.
    jfif_end = 4 + struct.unpack('>H', jpeg[4:6])[0]

    def app1(exif):
        exif = b'Exif\0\0' + exif
        return b'\xff\xe1' + struct.pack('>H', len(exif) + 2) + exif

    open('camera-full.jpg', 'wb').write(jpeg[:jfif_end] + app1(tiff_exif(thumb)) + photoshop_block() +
                                        jpeg[jfif_end:])
    # The same maker note from a maker no reader knows: nothing can tell
    # where its offsets point, so it holds only at its own place. Without
    # an orientation, which a save adds before it: the note has to move.
    # With one, nothing before it changes size and it can stay.
    open('unknown-maker-note.jpg', 'wb').write(
        jpeg[:jfif_end] + app1(tiff_exif(thumb, 'Obscura Works', 'Obscura One', orientation=False)) +
        jpeg[jfif_end:])
    open('unknown-maker-note-in-place.jpg', 'wb').write(
        jpeg[:jfif_end] + app1(tiff_exif(thumb, 'Obscura Works', 'Obscura One')) + jpeg[jfif_end:])
    run('exiftool', '-q', '-overwrite_original', '-XMP:Creator=Pictorel Tests', '-XMP:Rating=4',
        'camera-full.jpg')
    # JFIF's units (0: none) and densities (1:1) follow "JFIF\0" and its version.
    no_unit = jpeg[:13] + b'\0\0\1\0\1' + jpeg[18:]
    open('exif-resolution.jpg', 'wb').write(no_unit[:jfif_end] + app1(tiff_exif(thumb, dpi=240)) +
                                            no_unit[jfif_end:])
    run('convert', '-size', '16x12', 'xc:#336699', 'xc:#996633', '-density', '150', '-units',
        'PixelsPerInch', '-compress', 'none', 'two-pages.tif')
    run('exiftool', '-q', '-overwrite_original', '-Make=Canon', '-Model=Canon EOS TEST 5D',
        '-DateTimeOriginal=2024:05:17 10:20:30', 'two-pages.tif')
    run('convert', '-size', '16x12', 'xc:#336699', '-density', '300', '-units', 'PixelsPerInch',
        '-define', 'png:exclude-chunks=date,time', 'density-300.png')
    run('convert', '-size', '16x12', 'xc:#996633', '-density', '40', '-units', 'PixelsPerCentimeter',
        '-compress', 'none', 'density-cm.tif')
    for name in ('pattern.ppm', 'plain.jpg', 'thumb.jpg'):
        os.remove(name)


if __name__ == '__main__':
    main()
