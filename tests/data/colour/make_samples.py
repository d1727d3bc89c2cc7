#!/usr/bin/python3
"""Writes the small colour-managed sample pictures of tests/data/colour.

Run from this folder with Debian's python3 (standard library only),
ImageMagick's convert, exiftool and Ghostscript's ICC profiles (libgs-common,
/usr/share/color/icc/ghostscript). Every picture is 24 x 16 and holds a
pattern the tests compute again:

  RGB  r = (11x + 3y) & 255, g = (5x + 13y + 40) & 255, b = (255 - 7x - 9y) & 255
  CMYK c = (11x + 3y) & 255, m = (5x + 13y + 40) & 255, y = (255 - 7x - 9y) & 255,
       k = (3x + 5y) & 127                                  (0 = no ink)
  Lab  L* = (4x + 3y) & 255 (0..255 for 0..100), a* = 5x - 60, b* = 50 - 6y (signed)
  grey v = 16 + 8x + 3y

The two profiles written here are our own: "wide.icc", an RGB matrix/curve
profile with Adobe RGB (1998)'s primaries and gamma 2.2, and "grey18.icc", a
grey profile with gamma 1.8 (darker mid-tones than sRGB, as a press's dot
gain makes them). The CMYK samples carry Ghostscript's "Artifex PS CMYK
Profile" (ps_cmyk.icc), which is not the standard CMYK profile Pictorel
falls back on, or no profile at all.

  wide.jpg, wide.png, wide.tif, wide.psd   RGB with wide.icc
  cmyk.jpg        CMYK JPEG (Adobe's inverted form) with ps_cmyk.icc
  cmyk-plain.jpg  the same without a profile
  cmyk.tif        CMYK TIFF with ps_cmyk.icc
  lab.tif         8-bit CIELab TIFF
  grey.jpg        grey JPEG with grey18.icc
  grey.tif        grey TIFF with grey18.icc
  grey.png        grey PNG with grey18.icc
"""
import os
import struct
import subprocess

W, H = 24, 16
GS = '/usr/share/color/icc/ghostscript/'


def s15(v):
    return struct.pack('>i', int(round(v * 65536)))


def icc_profile(space, tags):
    # An ICC v2.1 display profile: 128-byte header, tag table, tags.
    body = b''
    table = b''
    offset = 128 + 4 + 12 * len(tags)
    for sig, data in tags:
        while len(data) % 4:
            data += b'\0'
        table += sig + struct.pack('>II', offset + len(body), len(data))
        body += data
    size = offset + len(body)
    header = struct.pack('>I4sI4s4s4s', size, b'none', 0x02100000, b'mntr', space, b'XYZ ')
    header += struct.pack('>6H', 2024, 1, 1, 0, 0, 0) + b'acsp' + b'APPL' + bytes(4)
    header += bytes(8) + bytes(8) + struct.pack('>I', 0)
    header += s15(0.9642) + s15(1.0) + s15(0.8249) + bytes(4)
    header = header.ljust(128, b'\0')
    return header + struct.pack('>I', len(tags)) + table + body


def desc(text):
    t = text.encode() + b'\0'
    return b'desc' + bytes(4) + struct.pack('>I', len(t)) + t + bytes(4 + 4 + 2 + 1 + 67)


def xyz(x, y, z):
    return b'XYZ ' + bytes(4) + s15(x) + s15(y) + s15(z)


def gamma(g):
    return b'curv' + bytes(4) + struct.pack('>IH', 1, int(round(g * 256))) + bytes(2)


def text(t):
    return b'text' + bytes(4) + t.encode() + b'\0'


def wide_profile():
    curve = gamma(563 / 256)
    return icc_profile(b'RGB ', [
        (b'desc', desc('Pictorel test wide RGB')), (b'cprt', text('No copyright, test data')),
        (b'wtpt', xyz(0.9642, 1.0, 0.8249)),
        (b'rXYZ', xyz(0.60974, 0.31111, 0.01947)), (b'gXYZ', xyz(0.20528, 0.62567, 0.06087)),
        (b'bXYZ', xyz(0.14919, 0.06322, 0.74457)),
        (b'rTRC', curve), (b'gTRC', curve), (b'bTRC', curve)])


def grey_profile():
    return icc_profile(b'GRAY', [
        (b'desc', desc('Pictorel test grey 1.8')), (b'cprt', text('No copyright, test data')),
        (b'wtpt', xyz(0.9642, 1.0, 0.8249)), (b'kTRC', gamma(1.8))])


def rgb_pixels():
    return [((11 * x + 3 * y) & 255, (5 * x + 13 * y + 40) & 255, (255 - 7 * x - 9 * y) & 255)
            for y in range(H) for x in range(W)]


def cmyk_pixels():
    return [((11 * x + 3 * y) & 255, (5 * x + 13 * y + 40) & 255, (255 - 7 * x - 9 * y) & 255,
             (3 * x + 5 * y) & 127) for y in range(H) for x in range(W)]


def lab_pixels():
    return [((4 * x + 3 * y) & 255, (5 * x - 60) & 255, (50 - 6 * y) & 255)
            for y in range(H) for x in range(W)]


def grey_pixels():
    return [(16 + 8 * x + 3 * y,) for y in range(H) for x in range(W)]


def write_tiff(name, pixels, photometric, icc=None):
    # One uncompressed strip, little-endian, 8 bits a sample.
    n = len(pixels[0])
    data = bytes(v for p in pixels for v in p)
    entries = []
    extra = b''
    base = 8 + len(data)

    def tag(code, kind, count, value):
        entries.append((code, kind, count, value))

    tag(256, 3, 1, W)
    tag(257, 3, 1, H)
    bits_at = None
    if n > 1:
        bits_at = len(extra)
        extra += struct.pack('<%dH' % n, *([8] * n))
    tag(258, 3, n, ('extra', bits_at) if n > 1 else 8)
    tag(259, 3, 1, 1)
    tag(262, 3, 1, photometric)
    tag(273, 4, 1, 8)
    tag(277, 3, 1, n)
    tag(278, 3, 1, H)
    tag(279, 4, 1, len(data))
    tag(284, 3, 1, 1)
    if photometric == 5:
        tag(332, 3, 1, 1)  # InkSet CMYK
    if icc:
        icc_at = len(extra)
        extra += icc
        if len(extra) % 2:
            extra += b'\0'
        tag(34675, 7, len(icc), ('extra', icc_at))
    entries.sort()
    ifd_at = base + len(extra)
    if ifd_at % 2:
        extra += b'\0'
        ifd_at += 1
    ifd = struct.pack('<H', len(entries))
    for code, kind, count, value in entries:
        if isinstance(value, tuple):
            ifd += struct.pack('<HHII', code, kind, count, base + value[1])
        elif kind == 3:
            ifd += struct.pack('<HHIHH', code, kind, count, value, 0)
        else:
            ifd += struct.pack('<HHII', code, kind, count, value)
    ifd += struct.pack('<I', 0)
    open(name, 'wb').write(b'II*\0' + struct.pack('<I', ifd_at) + data + extra + ifd)


def write_pnm(name, pixels):
    n = len(pixels[0])
    magic = b'P6' if n == 3 else b'P5'
    open(name, 'wb').write(magic + b'\n%d %d\n255\n' % (W, H) + bytes(v for p in pixels for v in p))


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL)


def embed(name, icc):
    run('exiftool', '-q', '-overwrite_original', '-ICC_Profile<=' + icc, name)


def main():
    open('wide.icc', 'wb').write(wide_profile())
    open('grey18.icc', 'wb').write(grey_profile())
    write_pnm('rgb.ppm', rgb_pixels())
    write_pnm('grey.pgm', grey_pixels())
    run('convert', 'rgb.ppm', '-quality', '95', 'wide.jpg')
    run('convert', 'rgb.ppm', 'wide.png')
    run('convert', 'rgb.ppm', 'wide.psd')
    for name in ('wide.jpg', 'wide.png', 'wide.psd'):
        embed(name, 'wide.icc')
    write_tiff('wide.tif', rgb_pixels(), 2, wide_profile())
    # ImageMagick writes a CMYK JPEG as Adobe does: inverted, with an APP14.
    cmyk = bytes(v for p in cmyk_pixels() for v in p)
    open('cmyk.cmyk', 'wb').write(cmyk)
    run('convert', '-size', '%dx%d' % (W, H), '-depth', '8', 'cmyk:cmyk.cmyk', '-quality', '95',
        'cmyk-plain.jpg')
    open('cmyk.jpg', 'wb').write(open('cmyk-plain.jpg', 'rb').read())
    embed('cmyk.jpg', GS + 'ps_cmyk.icc')
    write_tiff('cmyk.tif', cmyk_pixels(), 5, open(GS + 'ps_cmyk.icc', 'rb').read())
    write_tiff('lab.tif', lab_pixels(), 8)
    run('convert', 'grey.pgm', '-quality', '95', 'grey.jpg')
    embed('grey.jpg', 'grey18.icc')
    write_tiff('grey.tif', grey_pixels(), 1, grey_profile())
    run('convert', 'grey.pgm', 'grey.png')
    embed('grey.png', 'grey18.icc')
    for name in ('rgb.ppm', 'grey.pgm', 'cmyk.cmyk'):
        os.remove(name)


if __name__ == '__main__':
    main()
