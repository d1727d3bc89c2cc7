#!/usr/bin/python3
"""Reads a corpus of public test pictures with pictorel-cli and with
independent readers, and reports how Pictorel's pictures compare.

Run by scripts/check-corpus.sh (which installs what it needs); by hand:
    /usr/bin/python3 scripts/corpus/check_corpus.py --cli build/cli/pictorel-cli \
        --goread /tmp/goread --work /tmp/pictorel-corpus [--only SUBSTRING] [--list]

Every picture is compared at 8 bits: Pictorel's 12-bit samples s as s >> 4
(the README's 12-to-8 mapping; 16-bit sources came in as s16 >> 4), the
references' 16-bit samples as s16 >> 8; transparency laid over white.

Goals reported:
  agreement   files that two references read alike (every sample within 1 of
              255): Pictorel's picture exact, within 1, or off (mean, max).
  refusals    files Pictorel refuses that two references read.
  accepts     files Pictorel reads that every reference refuses.
  icc         files with an embedded ICC profile, read with --colour srgb,
              against Little CMS's own conversion to its sRGB (relative
              colorimetric, black point compensation): mean and max.
"""
import argparse
import collections
import json
import os
import resource
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image, ImageCms, ImageOps

# Pictures of up to 100 megapixels; Pillow refuses larger ones (a few of the
# damaged files claim billions).
Image.MAX_IMAGE_PIXELS = 50_000_000
CHILD_MEMORY = 4 << 30   # address space of each reader's process


def limit_child():
    resource.setrlimit(resource.RLIMIT_AS, (CHILD_MEMORY, CHILD_MEMORY))

# Where the pictures come from: (Debian package, folder). Files are taken by
# their extension (those Pictorel claims), recursively. A package that is not
# installed is downloaded and unpacked under the work folder (apt-get
# download, dpkg -x), never installed.
SOURCES = [
    ('golang-1.19-src', '/usr/share/go-1.19/src/image'),
    ('golang-golang-x-image-dev', '/usr/share/gocode/src/golang.org/x/image/testdata'),
    ('libjxl-testdata', '/usr/share/libjxl-testdata'),
    ('imagemagick-6-doc', '/usr/share/doc/imagemagick-6-common/html/images'),
    ('golang-github-jung-kurt-gofpdf-dev', '/usr/share/gocode/src/github.com/jung-kurt/gofpdf/image'),
    ('golang-github-disintegration-imaging-dev', '/usr/share/gocode/src/github.com/disintegration/imaging/testdata'),
    ('python-pygame-doc', '/usr/share/doc/python-pygame-doc/examples/data'),
    ('wx3.2-examples', '/usr/share/doc/wx3.2-examples/examples/samples'),
    ('python3-skimage', '/usr/lib/python3/dist-packages/skimage/data'),
    ('gdk-pixbuf-tests', '/usr/libexec/installed-tests/gdk-pixbuf'),
]

EXTENSIONS = {
    'jpg': 'JPEG', 'jpeg': 'JPEG', 'jpe': 'JPEG', 'jfif': 'JPEG',
    'bmp': 'BMP', 'dib': 'BMP', 'gif': 'GIF', 'webp': 'WebP', 'png': 'PNG',
    'tif': 'TIFF', 'tiff': 'TIFF', 'tga': 'Targa',
    'ppm': 'PNM', 'pgm': 'PNM', 'pbm': 'PNM', 'pnm': 'PNM',
    'psd': 'Photoshop', 'pcx': 'PCX', 'sgi': 'SGI', 'rgb': 'SGI', 'bw': 'SGI',
    'eps': 'EPS', 'epsf': 'EPS', 'ps': 'EPS',
}

# Profiles attached to (or converted into for CMYK and grey) a few of the
# corpus's own sRGB pictures, to have ICC-tagged files of every kind Pictorel
# converts: (name, profile file, mode the samples are made in).
ICC = '/usr/share/color/icc'
MADE_PROFILES = [
    ('adobergb', ICC + '/colord/AdobeRGB1998.icc', 'RGB'),
    ('prophoto', ICC + '/colord/ProPhotoRGB.icc', 'RGB'),
    ('widegamut', ICC + '/colord/WideGamutRGB.icc', 'RGB'),
    ('rec709', ICC + '/colord/Rec709.icc', 'RGB'),
    ('swop', ICC + '/ghostscript/ps_cmyk.icc', 'CMYK'),
    ('cmyk', ICC + '/ghostscript/default_cmyk.icc', 'CMYK'),
    ('gray', ICC + '/ghostscript/default_gray.icc', 'L'),
    ('grayL', ICC + '/Gray-CIE_L.icc', 'L'),
]
MADE_FROM = ['imaging/testdata/branches.jpg', 'jxl/flower/flower_cropped.jpg', 'image/testdata/video-001.png']


def run(cmd, timeout=120, cwd=None, limited=True):
    """Cmd's result; the references run with CHILD_MEMORY of address space,
    pictorel-cli with its own limits."""
    try:
        return subprocess.run(cmd, capture_output=True, timeout=timeout, cwd=cwd,
                              preexec_fn=limit_child if limited else None)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(cmd, 124, b'', b'timed out')


def parse_pnm(data):
    """(16-bit HxWx3 array scaled to 65535) of a binary P5/P6 file, or None."""
    if not data or data[:1] != b'P' or data[1:2] not in b'56':
        return None
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    w, h, maxval = fields
    channels = 3 if data[1:2] == b'6' else 1
    dtype = '>u2' if maxval > 255 else 'u1'
    a = np.frombuffer(data, dtype=dtype, count=w * h * channels, offset=pos).astype(np.uint32)
    a = a.reshape(h, w, channels)
    if channels == 1:
        a = np.repeat(a, 3, axis=2)
    return a, maxval


# What a reader gives for a file it reads but not as RGB to compare (Pillow's
# CMYK and CIELab): it counts among the readers, not in the comparisons.
READ_UNLIKE = 'read'


def to8_from16(a16):
    return (a16 >> 8).astype(np.uint8)


# ---- the readers

def pictorel(cli, path, work, colour=None):
    """Pictorel's picture at 8 bits, or (None, message)."""
    out = os.path.join(work, 'pictorel.ppm')
    if os.path.exists(out):
        os.unlink(out)
    cmd = [cli, 'convert', path, out, '--depth', '12']
    if colour:
        cmd += ['--colour', colour]
    r = run(cmd, limited=False)
    if r.returncode != 0 or not os.path.exists(out):
        return None, r.stderr.decode('utf-8', 'replace').strip().splitlines()[-1:] or ['exit %d' % r.returncode]
    parsed = parse_pnm(open(out, 'rb').read())
    a, maxval = parsed
    assert maxval == 4095, maxval
    return (a >> 4).astype(np.uint8), None


def magick_header(path):
    """ImageMagick's colour space and orientation of the file, or None."""
    r = run(['/usr/bin/identify', '-quiet', '-format', '%[colorspace] %[orientation]\n', path + '[0]'])
    if r.returncode != 0:
        return None
    return (r.stdout.decode(errors='replace').split('\n')[0].split(' ') + [''])[:2]


def imagemagick(path, work):
    header = magick_header(path)
    if header is None:
        return None, None
    space, orientation = header
    cmd = ['/usr/bin/convert', '-quiet', path + '[0]']
    if space == 'LinearGray':
        # A gAMA or a linear profile only labels the samples; read them as stored.
        cmd += ['-set', 'colorspace', 'Gray']
    if orientation not in ('TopLeft', 'Undefined', ''):
        # Turned: the canvas turns with the picture (a GIF keeps its own).
        cmd += ['-auto-orient', '+repage']
    cmd += ['-background', 'white', '-flatten', '-depth', '16', 'ppm:-']
    r = run(cmd)
    if r.returncode != 0:
        return None, space
    parsed = parse_pnm(r.stdout)
    if parsed is None:
        return None, space
    a, maxval = parsed
    return to8_from16(a * 65535 // maxval), space


def pillow(path, work):
    try:
        im = Image.open(path)
        im.load()
        mode = im.mode
        im = ImageOps.exif_transpose(im)
        if im.mode in ('I;16', 'I;16B', 'I;16L', 'I'):
            a = np.asarray(im, dtype=np.uint32) >> 8
            return np.repeat(np.clip(a, 0, 255).astype(np.uint8)[:, :, None], 3, axis=2), mode
        if im.mode in ('CMYK', 'LAB', 'YCbCr', 'F', 'HSV'):
            return READ_UNLIKE, mode
        if im.mode == 'P' and 'transparency' in im.info or im.mode in ('RGBA', 'LA', 'PA', 'RGBa', 'La'):
            im = im.convert('RGBA')
            white = Image.new('RGBA', im.size, (255, 255, 255, 255))
            im = Image.alpha_composite(white, im)
        return np.asarray(im.convert('RGB')), mode
    except Exception:
        return None, None


def goread(binary, path, work):
    r = run([binary, path])
    if r.returncode != 0:
        return None
    parsed = parse_pnm(r.stdout)
    return None if parsed is None else to8_from16(parsed[0])


REFUSE = 'refuse'


def expected_picture(path):
    """The picture a test suite says the file holds, where it says one:
    gdk-pixbuf's reference renderings (NAME.ref.png beside the file) and the
    GIF test suite's first frame (raw RGBA named by NAME.conf); over white.
    REFUSE where the suite expects the file to be refused (no frames)."""
    rendering = path + '.ref.png'
    if os.path.exists(rendering):
        return pillow(rendering, None)[0]
    conf = os.path.splitext(path)[0] + '.conf'
    if path.endswith('.gif') and os.path.exists(conf):
        values, section = {}, None
        for line in open(conf, errors='replace'):
            line = line.strip()
            if line.startswith('['):
                section = line.strip('[]')
            elif '=' in line:
                key, value = (t.strip() for t in line.split('=', 1))
                values[(section, key)] = value
        try:
            w, h = int(values[('config', 'width')]), int(values[('config', 'height')])
            first = values[('config', 'frames')].split(',')[0].strip()
            if not first:
                return REFUSE   # the suite expects the file to be refused
            raw = open(os.path.join(os.path.dirname(path), values[(first, 'pixels')]), 'rb').read()
        except (KeyError, ValueError, OSError):
            return None
        if len(raw) != 4 * w * h:
            return None
        a = np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 4).astype(np.uint32)
        alpha = a[:, :, 3:4]
        return ((a[:, :, :3] * alpha + 255 * (255 - alpha) + 127) // 255).astype(np.uint8)
    return None


def netpbm(path, work):
    """Netpbm's own reader (the format's), for PNM files only."""
    try:
        with open(path, 'rb') as f:
            r = subprocess.run(['ppmtoppm'], stdin=f, capture_output=True, timeout=60,
                               preexec_fn=limit_child)
    except (OSError, subprocess.TimeoutExpired):
        return None
    parsed = parse_pnm(r.stdout) if r.returncode == 0 else None
    if parsed is None:
        return None
    a, maxval = parsed
    return to8_from16(a * 65535 // maxval)


def embedded_profile(path):
    """The file's ICC profile as Pillow finds it, else as ImageMagick does."""
    try:
        icc = Image.open(path).info.get('icc_profile')
        if icc and len(icc) > 128:
            return icc
    except Exception:
        pass
    r = run(['/usr/bin/convert', '-quiet', path + '[0]', 'icc:-'])
    return r.stdout if r.returncode == 0 and len(r.stdout) > 128 else None


def profile_space(icc):
    return icc[16:20].decode('latin-1').strip()


def lcms_reference(path, work):
    """Little CMS's conversion to its sRGB of the file's samples through its
    embedded profile (relative colorimetric, black point compensation), at 16
    bits and computed exactly (tificc -w16 -c0: no precalculated table, whose
    interpolation misplaces colours by up to 25 of 255 at the edge of sRGB's
    gamut), laid over white, at 8 bits; or (None, why). The samples are
    ImageMagick's, as stored (CMYK JPEG in Adobe's inverted form undone)."""
    icc = embedded_profile(path)
    if icc is None:
        return None, 'no profile'
    profile = os.path.join(work, 'source.icc')
    open(profile, 'wb').write(icc)
    samples = os.path.join(work, 'samples.tif')
    converted = os.path.join(work, 'lcms.tif')
    for f in (samples, converted):
        if os.path.exists(f):
            os.unlink(f)
    # Palettes and fewer bits than 8 as plain samples, which tificc needs.
    alpha = run(['/usr/bin/identify', '-quiet', '-format', '%A', path + '[0]']).stdout.startswith(b'True')
    kind = {'RGB': 'TrueColor', 'GRAY': 'Grayscale'}.get(profile_space(icc).upper())
    r = run(['/usr/bin/convert', '-quiet', path + '[0]', '-auto-orient', '+repage', '-depth', '16']
            + (['-type', kind + ('Alpha' if alpha else '')] if kind else [])
            + ['-compress', 'none', 'tiff:' + samples])
    if r.returncode != 0:
        return None, 'ImageMagick cannot read its samples'
    r = run(['tificc', '-w16', '-c0', '-t1', '-b', '-n', '-i' + profile, '-o*sRGB', samples, converted])
    if r.returncode != 0:
        return None, 'tificc: ' + r.stderr.decode(errors='replace').strip().splitlines()[-1]
    r = run(['/usr/bin/convert', '-quiet', converted, '+repage', '-background', 'white', '-flatten',
             '-depth', '16', 'ppm:-'])
    parsed = parse_pnm(r.stdout) if r.returncode == 0 else None
    if parsed is None:
        return None, 'ImageMagick cannot read tificc\'s result'
    return to8_from16(parsed[0]), None


# ---- the corpus

def unpacked(package, folder, work):
    """Folder as installed, or as unpacked from the package under Work."""
    if os.path.isdir(folder):
        return folder
    root = os.path.join(work, 'packages', package)
    if not os.path.isdir(root + folder):
        os.makedirs(root, exist_ok=True)
        r = run(['apt-get', 'download', package], timeout=600, cwd=root)
        debs = [f for f in os.listdir(root) if f.endswith('.deb')]
        if r.returncode != 0 or not debs:
            return None
        run(['dpkg', '-x', os.path.join(root, debs[0]), root], timeout=600)
    return root + folder if os.path.isdir(root + folder) else None


def gather(only, work):
    """(package, path) of every picture of the sources."""
    files = []
    for package, wanted in SOURCES:
        folder = unpacked(package, wanted, work)
        if folder is None:
            print('left out (cannot be had): %s (%s)' % (package, wanted), file=sys.stderr)
            continue
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            for name in sorted(names):
                ext = name.rsplit('.', 1)[-1].lower() if '.' in name else ''
                if ext in EXTENSIONS:
                    path = os.path.join(root, name)
                    if os.path.isfile(path) and (not only or only in path):
                        files.append((package, path))
    return files


def make_icc_files(made, only, corpus):
    """Writes ICC-tagged JPEG, PNG and TIFF files made from a few sRGB
    pictures of the corpus; returns their paths."""
    os.makedirs(made, exist_ok=True)
    srgb = ImageCms.createProfile('sRGB')
    paths = []
    for ending in MADE_FROM:
        sources = [path for _, path in corpus if path.endswith('/' + ending)]
        if not sources:
            continue
        source = sources[0]
        base = os.path.splitext(os.path.basename(source))[0]
        rgb = Image.open(source).convert('RGB')
        for name, profile, mode in MADE_PROFILES:
            if not os.path.exists(profile):
                continue
            icc = open(profile, 'rb').read()
            if mode == 'RGB':
                im = rgb   # the values kept, the profile assigned
            else:
                t = ImageCms.buildTransform(srgb, ImageCms.ImageCmsProfile(profile), 'RGB', mode,
                                            renderingIntent=1)
                im = transform(rgb, t)
            for ext in ('jpg', 'png', 'tif'):
                if ext == 'png' and mode == 'CMYK':
                    continue
                path = os.path.join(made, '%s-%s.%s' % (base, name, ext))
                if only and only not in path:
                    continue
                if not os.path.exists(path):
                    kw = {'icc_profile': icc}
                    if ext == 'jpg':
                        kw['quality'] = 95
                    im.save(path, **kw)
                paths.append(('made (Pillow, %s)' % os.path.basename(profile), path))
    return paths


def transform(im, t):
    """Im through transform T (Pillow's applyTransform, less its copying of
    the output profile, which fails for some profiles read from files)."""
    im.load()
    out = Image.new(t.output_mode, im.size)
    t.transform.apply(im.im.id, out.im.id)
    return out


def compare(a, b):
    if a.shape != b.shape:
        return None
    d = np.abs(a.astype(np.int32) - b.astype(np.int32))
    return float(d.mean()), int(d.max())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--cli', required=True)
    ap.add_argument('--goread', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--only', default='')
    ap.add_argument('--json', help='write every file\'s result here')
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)

    files = gather('', args.work)
    files = [f for f in files if args.only in f[1]] + make_icc_files(os.path.join(args.work, 'made'), args.only, files)
    counts = collections.Counter()
    per_format = collections.Counter()
    agreement = collections.Counter()
    off, false_refusals, wrong_accepts, disagree, one_reads, own_refuses = [], [], [], [], [], []
    one_accepts = []
    icc_results, icc_left = [], []
    results = []
    for number, (package, path) in enumerate(files):
        print('%d/%d %s' % (number + 1, len(files), path), file=sys.stderr, flush=True)
        ext = path.rsplit('.', 1)[-1].lower()
        fmt = EXTENSIONS[ext]
        per_format[(package, fmt)] += 1
        ours, why = pictorel(args.cli, path, args.work)
        refs = {}
        im, space = imagemagick(path, args.work)
        refs['ImageMagick'] = im
        pil, mode = pillow(path, args.work)
        refs['Pillow'] = pil
        refs['Go'] = goread(args.goread, path, args.work)
        own = None
        if fmt == 'PNM' and shutil.which('ppmtoppm'):
            own = 'Netpbm'
            refs['Netpbm'] = netpbm(path, args.work)
        expected = expected_picture(path)
        if expected is not None:
            refs['the suite\'s expected picture'] = None if expected is REFUSE else expected
        reading = [k for k, v in refs.items() if v is not None]
        icc = embedded_profile(path)
        converted = space in ('CMYK', 'Lab') or mode in ('CMYK', 'LAB') or (
            icc is not None and profile_space(icc) not in ('RGB',))
        entry = {'file': path, 'package': package, 'format': fmt, 'read_by': reading,
                 'pictorel': 'read' if ours is not None else 'refused: ' + ' '.join(why or [])}
        # The references that agree with each other, pair by pair.
        pairs = []
        names = list(refs)
        for i in range(len(names)):
            for j in range(i + 1, len(names)):
                a, b = refs[names[i]], refs[names[j]]
                if isinstance(a, np.ndarray) and isinstance(b, np.ndarray):
                    c = compare(a, b)
                    if c is not None and c[1] <= 1:
                        pairs.append((names[i], names[j]))
        agreed = sorted({n for p in pairs for n in p})
        entry['agreed'] = agreed
        if ours is None:
            if len(reading) >= 2 and own and own not in reading:
                own_refuses.append((path, own, reading, why))
            elif len(reading) >= 2:
                false_refusals.append((path, reading, why))
            elif len(reading) == 1:
                one_reads.append((path, reading[0], why))
        elif not reading:
            wrong_accepts.append(path)
        elif len(reading) == 1:
            one_accepts.append((path, reading[0]))
        if ours is not None and agreed and not converted:
            best = None
            for n in agreed:
                c = compare(ours, refs[n])
                if c is not None and (best is None or (c[1], c[0]) < (best[1][1], best[1][0])):
                    best = (n, c)
            if best is None:
                agreement['off'] += 1
                off.append((path, agreed, 'size %dx%d against %dx%d' % (
                    ours.shape[1], ours.shape[0], refs[agreed[0]].shape[1], refs[agreed[0]].shape[0])))
            elif best[1][1] == 0:
                agreement['exact'] += 1
            elif best[1][1] <= 1:
                agreement['within 1'] += 1
            else:
                agreement['off'] += 1
                off.append((path, agreed, 'mean %.2f max %d (closest: %s)' % (best[1][0], best[1][1], best[0])))
            entry['against_agreed'] = best[1] if best else 'size'
        elif ours is not None and len(reading) >= 2 and not agreed and not converted:
            disagree.append(path)
        if icc is not None:
            reference, why_not = lcms_reference(path, args.work)
            managed, why_ours = pictorel(args.cli, path, args.work, colour='srgb')
            if reference is None or managed is None:
                icc_left.append((path, why_not or ('Pictorel: ' + ' '.join(why_ours or []))))
            else:
                c = compare(managed, reference)
                if c is None:
                    icc_left.append((path, 'sizes differ'))
                else:
                    icc_results.append((path, profile_space(icc), c))
                    entry['icc'] = c
        results.append(entry)
        counts['files'] += 1

    print('corpus: %d files' % counts['files'])
    by_package = collections.defaultdict(list)
    for (package, fmt), n in sorted(per_format.items()):
        by_package[package].append('%s %d' % (fmt, n))
    for package, parts in by_package.items():
        print('  %-45s %s' % (package, ', '.join(parts)))
    total = sum(agreement.values())
    print('\nagreement: %d files that two references read alike: %d exact, %d within 1/255, %d off'
          % (total, agreement['exact'], agreement['within 1'], agreement['off']))
    for path, agreed, what in off:
        print('  off: %s (%s agree): %s' % (path, '+'.join(agreed), what))
    print('  references disagree, left out: %d' % len(disagree))
    for path in disagree:
        print('    %s' % path)
    print('\nfalse refusals (Pictorel refuses, two or more references read): %d' % len(false_refusals))
    for path, reading, why in false_refusals:
        print('  %s (read by %s): %s' % (path, ', '.join(reading), ' '.join(why or [])))
    print('  refused by Pictorel and by the format\'s own reader, read by others: %d' % len(own_refuses))
    for path, own, reading, why in own_refuses:
        print('    %s (%s refuses; read by %s): %s' % (path, own, ', '.join(reading), ' '.join(why or [])))
    print('  refused by Pictorel and read by one reference only: %d' % len(one_reads))
    for path, reader, why in one_reads:
        print('    %s (%s): %s' % (path, reader, ' '.join(why or [])))
    print('\nwrong accepts (Pictorel reads, every reference refuses): %d' % len(wrong_accepts))
    for path in wrong_accepts:
        print('  %s' % path)
    print('  read by Pictorel and by one reference only: %d' % len(one_accepts))
    for path, reader in one_accepts:
        print('    %s (%s)' % (path, reader))
    within = [r for r in icc_results if r[2][0] <= 0.5 and r[2][1] <= 2]
    print('\nICC-tagged, --colour srgb against Little CMS: %d files, %d within mean 0.5 and max 2'
          % (len(icc_results), len(within)))
    if icc_results:
        print('  worst mean %.3f, worst max %d' % (max(r[2][0] for r in icc_results),
                                                   max(r[2][1] for r in icc_results)))
    for path, space, (mean, worst) in icc_results:
        if mean > 0.5 or worst > 2:
            print('  off: %s (%s): mean %.2f max %d' % (path, space, mean, worst))
    for path, why in icc_left:
        print('  left out: %s: %s' % (path, why))
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(results, f, indent=1)


if __name__ == '__main__':
    main()
