#!/usr/bin/python3
"""Writes the small sample pictures of tests/data/formats.

Run from this folder with Debian's python3 (numpy, python3-tifffile,
python3-pil), ImageMagick's convert, heif-enc and gzip. Every sample holds
one of two patterns the tests compute again:

  8-bit  (24 x 16): r = (11x + 3y) & 255, g = (5x + 13y + 40) & 255,
                    b = (255 - 7x - 9y) & 255
  16-bit (24 x 16): r = (2731x + 977y) & 65535, g = (1567x + 3301y + 12345)
                    & 65535, b = (65535 - 2003x - 1409y) & 65535

Formats that ImageMagick cannot write (CUT, RLA, Autodesk Animator) are
written here from their published layouts.
"""
import os
import struct
import subprocess

import numpy as np
import tifffile

W, H = 24, 16


def pattern8():
    y, x = np.mgrid[0:H, 0:W]
    return np.stack([(11 * x + 3 * y) & 255, (5 * x + 13 * y + 40) & 255,
                     (255 - 7 * x - 9 * y) & 255], axis=-1).astype(np.uint8)


def pattern16():
    y, x = np.mgrid[0:H, 0:W]
    return np.stack([(2731 * x + 977 * y) & 65535, (1567 * x + 3301 * y + 12345) & 65535,
                     (65535 - 2003 * x - 1409 * y) & 65535], axis=-1).astype(np.uint16)


def grey8():
    # Columns 12..14 repeat column 12, so that the CUT sample holds a run.
    y, x = np.mgrid[0:H, 0:W]
    x = np.where((x >= 12) & (x <= 14), 12, x)
    return ((16 + 9 * x + 5 * y) & 255).astype(np.uint8)


def write_ppm(name, pixels):
    maxval = 65535 if pixels.dtype == np.uint16 else 255
    with open(name, 'wb') as f:
        f.write(b'P6\n%d %d\n%d\n' % (pixels.shape[1], pixels.shape[0], maxval))
        f.write(pixels.astype('>u2').tobytes() if maxval > 255 else pixels.tobytes())


def convert(*args):
    subprocess.run(['convert', *args], check=True)


def write_cut(name, grey):
    # Dr. Halo CUT: width, height, 0; then per row a byte count and packets
    # (0x80 | n: a run of n of the next byte; n < 0x80: n literal bytes),
    # ending in a 0 byte. Without a palette file the indexes are grey levels.
    out = bytearray(struct.pack('<HHH', grey.shape[1], grey.shape[0], 0))
    for row in grey:
        packets = bytearray()
        data = bytes(row)
        half = len(data) // 2
        packets += bytes([half]) + data[:half]              # literal
        packets += bytes([0x80 | 3, data[half]])            # run of 3
        rest = data[half + 3:]
        packets += bytes([len(rest)]) + rest + b'\0'
        out += struct.pack('<H', len(packets)) + packets
    open(name, 'wb').write(out)


def write_rla(name, pixels):
    # Wavefront RLA: a 740-byte big-endian header, one offset per scanline
    # (the first for the bottom line), each scanline one run-length record
    # per channel: a byte count, then packets (-n: n literal bytes).
    h, w = pixels.shape[:2]
    header = bytearray(740)
    struct.pack_into('>8h', header, 0, 0, w - 1, 0, h - 1, 0, w - 1, 0, h - 1)
    struct.pack_into('>6h', header, 16, 1, 0, 3, 0, 0, -2)   # frame, storage, 3 channels
    header[28:28 + 3] = b'2.2'                               # gamma
    header[580:580 + 3] = b'rgb'                             # channel kind
    struct.pack_into('>h', header, 658, 8)                   # bits per channel
    lines = []
    for row in range(h - 1, -1, -1):
        record = bytearray()
        for c in range(3):
            data = bytes(pixels[row, :, c])
            encoded = bytes([256 - len(data)]) + data
            record += struct.pack('>h', len(encoded)) + encoded
        lines.append(record)
    offset = 740 + 4 * h
    table = bytearray()
    for record in lines:
        table += struct.pack('>i', offset)
        offset += len(record)
    open(name, 'wb').write(bytes(header) + bytes(table) + b''.join(lines))


def write_cel(name, grey):
    # Autodesk Animator CEL/PIC: 0x9119, size, position, depth 8, no
    # compression, data size, 16 reserved bytes; a palette of 6-bit values;
    # one byte per pixel. Colour i is (i & 63, (i >> 2) & 63, 63 - (i & 63)).
    h, w = grey.shape
    header = struct.pack('<HHHHHBBI16x', 0x9119, w, h, 0, 0, 8, 0, w * h)
    palette = bytes(v for i in range(256) for v in (i & 63, (i >> 2) & 63, 63 - (i & 63)))
    open(name, 'wb').write(header + palette + grey.tobytes())


def psp_block(block_id, body):
    return b'~BK\0' + struct.pack('<HI', block_id, len(body)) + body


def psp_chunk(fields):
    return struct.pack('<I', len(fields) + 4) + fields


def psp_rle(data):
    # Runs of 3 or more equal bytes as 128 + n, the next byte; the rest copied
    # in pieces of at most 128 bytes.
    out, i = bytearray(), 0
    while i < len(data):
        n = 1
        while i + n < len(data) and n < 127 and data[i + n] == data[i]:
            n += 1
        if n >= 3:
            out += bytes([128 + n, data[i]])
            i += n
            continue
        j = i
        while j < len(data) and j - i < 128 and not (
                j + 2 < len(data) and data[j] == data[j + 1] == data[j + 2]):
            j += 1
        out += bytes([j - i]) + data[i:j]
        i = j
    return bytes(out)


def write_psp(name, compression, layers, width=W, height=H):
    # Paint Shop Pro file format 5 (Paint Shop Pro 7), 24 bits per pixel:
    # the general image attributes, then a layer bank of raster layers, each
    # (left, top, pixels, opacity, mask or None) with red, green, blue and
    # optional transparency channels.
    import zlib
    attributes = psp_chunk(struct.pack('<iidBHHHIBIiHI', width, height, 72.0, 1, compression, 24,
                                       1, 1 << 24, 0, width * height * 3, 0, len(layers), 1))
    bank = b''
    for left, top, pixels, opacity, mask in layers:
        h, w = pixels.shape[:2]
        rect = struct.pack('<4i', left, top, left + w, top + h)
        info = psp_chunk(struct.pack('<H', 5) + b'Layer' + bytes([1]) + rect + rect +
                         bytes([opacity, 0, 1, 0, 0]) + bytes(16) + bytes(16) + bytes(3) +
                         struct.pack('<H', 0))
        planes = [(0, c + 1, pixels[:, :, c].tobytes()) for c in range(3)]
        if mask is not None:
            planes.append((1, 0, mask.tobytes()))
        bitmap = psp_chunk(struct.pack('<HH', len(planes), len(planes)))
        channels = b''
        for bitmap_type, channel_type, raw in planes:
            packed = {0: raw, 1: psp_rle(raw), 2: zlib.compress(raw)}[compression]
            channel_info = psp_chunk(struct.pack('<IIHH', len(packed), len(raw), bitmap_type,
                                                 channel_type))
            channels += psp_block(5, channel_info + packed)
        bank += psp_block(4, info + bitmap + channels)
    header = b'Paint Shop Pro Image File\n\x1a'.ljust(32, b'\0') + struct.pack('<HH', 5, 0)
    open(name, 'wb').write(header + psp_block(0, attributes) + psp_block(3, bank))


def write_eps(name):
    # Left half red, right half blue, a green square in the middle.
    open(name, 'w').write('%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n'
                          '1 0 0 setrgbcolor 0 0 20 30 rectfill\n'
                          '0 0 1 setrgbcolor 20 0 20 30 rectfill\n'
                          '0 1 0 setrgbcolor 15 10 10 10 rectfill\nshowpage\n')


def write_dng(name, orientation=1):
    # A minimal DNG: 32 x 24 RGGB mosaic, 16-bit, a flat grey with a brighter
    # right half, the camera's neutral white balance, the given orientation.
    h, w = 24, 32
    mosaic = np.full((h, w), 12000, np.uint16)
    mosaic[:, w // 2:] = 30000
    identity = [(1, 1), (0, 1), (0, 1), (0, 1), (1, 1), (0, 1), (0, 1), (0, 1), (1, 1)]
    tags = [
        (50706, 'B', 4, (1, 4, 0, 0), True),          # DNGVersion
        (50708, 's', 0, 'Pictorel test camera', True),  # UniqueCameraModel
        (271, 's', 0, 'Pictorel', True),              # Make
        (272, 's', 0, 'Test camera', True),           # Model
        (33421, 'H', 2, (2, 2), True),                # CFARepeatPatternDim
        (33422, 'B', 4, (0, 1, 1, 2), True),          # CFAPattern RGGB
        (50717, 'I', 1, (65535,), True),              # WhiteLevel
        (50721, '2i', 9, [v for r in identity for v in r], True),  # ColorMatrix1
        (50728, '2I', 3, (1, 1, 1, 1, 1, 1), True),   # AsShotNeutral
        (50778, 'H', 1, (21,), True),                 # CalibrationIlluminant1 D65
        (274, 'H', 1, (orientation,), True),          # Orientation
    ]
    tifffile.imwrite(name, mosaic, photometric=32803, subfiletype=0, extratags=tags)


def write_camera_jpegs(pixels):
    # The same pixels twice: as a camera writes them with EXIF orientation 6
    # ("turn a quarter clockwise to view"), camera make and model, date taken
    # and an sRGB ICC profile; and plain, without any metadata.
    from PIL import Image, ImageCms
    image = Image.fromarray(pixels)
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
    exif = Image.Exif()
    exif[0x0112] = 6                         # Orientation
    exif[0x010f] = 'Pictorel'                # Make
    exif[0x0110] = 'Test camera'             # Model
    exif[0x8769] = {0x9003: '2024:05:17 10:20:30'}  # DateTimeOriginal
    image.save('camera.jpg', quality=95, exif=exif.tobytes(), icc_profile=icc)
    image.save('plain.jpg', quality=95)
    # heif-enc carries the JPEG's EXIF and ICC profile into the HEIF file.
    subprocess.run(['heif-enc', '-q', '90', '-o', 'camera.heic', 'camera.jpg'], check=True,
                   stdout=subprocess.DEVNULL)


def main():
    p8, p16, g8 = pattern8(), pattern16(), grey8()
    write_ppm('pattern8.ppm', p8)
    write_ppm('ramp16.ppm', p16)
    convert('ramp16.ppm', '-depth', '16', 'ramp16.png')
    convert('ramp16.ppm', '-depth', '16', '-compress', 'none', 'ramp16.tif')
    convert('ramp16.ppm', '-depth', '16', 'ramp16.psd')
    convert('pattern8.ppm', 'pattern.psd')
    convert('pattern8.ppm', 'pattern.pcx')
    convert('pattern8.ppm', 'sgi:pattern.sgi')
    convert('pattern8.ppm', '-compress', 'RLE', 'sgi:pattern.rgb')
    # ImageMagick 6 writes a Targa's rows top first whatever origin it
    # declares: the origin is declared to match.
    convert('pattern8.ppm', '-orient', 'TopLeft', 'pattern.tga')
    convert('pattern8.ppm', 'pattern.bmp')
    convert('pattern8.ppm', 'pattern.gif')
    convert('pattern8.ppm', '-define', 'webp:lossless=true', 'pattern.webp')
    convert('pattern8.ppm', '-depth', '8', 'pattern.png')
    convert('pattern8.ppm', 'pattern8.png')
    # HEIC is lossy here; libheif's own heif-convert gives the reference.
    subprocess.run(['heif-enc', '-q', '90', '-o', 'pattern.heic', 'pattern8.png'], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(['heif-convert', 'pattern.heic', 'pattern.heic.png'], check=True,
                   stdout=subprocess.DEVNULL)
    os.remove('pattern8.png')
    write_camera_jpegs(p8)
    write_cut('pattern.cut', g8)
    write_rla('pattern.rla', p8)
    write_cel('pattern.cel', g8)
    write_psp('pattern.psp', 1, [(0, 0, p8, 255, None)])
    # Two layers, deflated: the pattern, and over it an 8 x 4 red layer at
    # (4, 2) at full opacity whose mask shows its left half only.
    red = np.zeros((4, 8, 3), np.uint8)
    red[:, :, 0] = 255
    mask = np.zeros((4, 8), np.uint8)
    mask[:, :4] = 255
    write_psp('layers.pspimage', 2, [(0, 0, p8, 255, None), (4, 2, red, 255, mask)])
    write_eps('pattern.eps')
    write_dng('camera.dng')
    write_dng('turned.dng', 6)
    # TIFF orientation 8: stored turned a quarter clockwise.
    tifffile.imwrite('turned.tif', p8, photometric='rgb', extratags=[(274, 'H', 1, (8,), True)])
    # Photo CD: 768 x 512 (its base size), a smooth gradient; gzip-packed.
    convert('-size', '768x512', 'gradient:#204080-#e0c020', 'pcd:photo.pcd')
    subprocess.run(['gzip', '-9', '-f', '-n', 'photo.pcd'], check=True)
    os.remove('pattern8.ppm')


if __name__ == '__main__':
    main()
