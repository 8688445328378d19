#!/usr/bin/env python3
# Fills a mounted volume (or a plain folder) with one of the corpus recipes,
# and writes manifests. Deterministic: the same recipe gives the same tree.
#
#   fill_volume.py RECIPE ROOT [ARG...] [KEY=VALUE...]
#   fill_volume.py manifest ROOT OUT   sorted "d PATH" / "f SHA256 SIZE PATH" lines
import hashlib, os, sys


def content(path, size=None):
    h = hashlib.sha256(path.encode()).digest()
    if size is None:
        size = (h[0] << 4 | h[1] >> 4) % 3000  # 0..2999 bytes
    line = (path + '\n').encode()
    return (line * (size // len(line) + 1))[:size]


def write(root, rel, size=None):
    with open(os.path.join(root, rel), 'wb') as f:
        f.write(content(rel, size))


def mkdirs(root, rel):
    os.makedirs(os.path.join(root, rel), exist_ok=True)


def many(root, dirs, files, per=100, prefix='tree'):
    """dirs folders as prefix/gNNN/dNNNNN (per folders in each group), files
    small files spread round-robin over them."""
    dirs, files, per = int(dirs), int(files), int(per)
    paths = []
    for i in range(dirs):
        rel = '%s/g%03d/d%06d' % (prefix, i // per, i)
        mkdirs(root, rel)
        paths.append(rel)
    for j in range(files):
        write(root, '%s/file-%06d.txt' % (paths[(j * 7919) % dirs], j))


def big(root, count, namelen=24, folder='big', files=True):
    """One folder of count names, each padded to namelen characters."""
    count, namelen = int(count), int(namelen)
    mkdirs(root, folder)
    for i in range(count):
        stem = 'n%06d' % i
        name = (stem + '-' + 'x' * namelen)[:max(namelen, len(stem))]
        rel = folder + '/' + name
        if files:
            write(root, rel, i % 97)
        else:
            mkdirs(root, rel)


def deep(root, levels, name='deep'):
    """levels nested folders "d" below name; a file at the bottom and one
    every 50 levels. Made one level at a time (short relative paths)."""
    levels = int(levels)
    top = os.getcwd()
    os.mkdir(os.path.join(root, name))
    os.chdir(os.path.join(root, name))
    rel = name
    try:
        for i in range(levels):
            os.mkdir('d')
            os.chdir('d')
            rel += '/d'
            if i % 50 == 0:
                with open('level-%03d.txt' % i, 'wb') as f:
                    f.write(content(rel + '/level-%03d.txt' % i))
        with open('bottom.txt', 'wb') as f:
            f.write(content(rel + '/bottom.txt'))
    finally:
        os.chdir(top)


def grown(root, rounds=6, folders=6, per_round=150, namelen=20, filler=8192, prefix='grown'):
    """Folders that grow in rounds: each round adds names to every folder in
    turn, deletes every third name of the earlier rounds, re-creates half of
    the deleted ones under a longer name and writes a filler file between the
    folders, so that each folder's directory storage ends up scattered among
    the others' and the fillers'."""
    rounds, folders, per_round, namelen, filler = map(int, (rounds, folders, per_round, namelen, filler))
    for f in range(folders):
        mkdirs(root, '%s/f%02d' % (prefix, f))
    mkdirs(root, prefix + '/fill')
    alive = {f: [] for f in range(folders)}
    for r in range(rounds):
        for f in range(folders):
            d = '%s/f%02d' % (prefix, f)
            for i in range(per_round):
                name = ('r%d-%05d-' % (r, i) + 'y' * namelen)[:max(namelen, 10)]
                rel = d + '/' + name
                if i % 10 == 0:
                    mkdirs(root, rel)
                else:
                    write(root, rel)
                alive[f].append(rel)
            # delete every third name written before this round
            old = [p for p in alive[f] if not os.path.basename(p).startswith('r%d-' % r)]
            gone = old[::3]
            for rel in gone:
                p = os.path.join(root, rel)
                if os.path.isdir(p):
                    os.rmdir(p)
                else:
                    os.remove(p)
            keep = set(gone)
            alive[f] = [p for p in alive[f] if p not in keep]
            for rel in gone[::2]:
                again = rel + '-again'
                if len(os.path.basename(again)) > 200:
                    continue
                write(root, again)
                alive[f].append(again)
            write(root, '%s/fill/r%d-f%02d.bin' % (prefix, r, f), filler)


def hardlinks(root, count=200, names=3, prefix='links'):
    """count files, each with names hard links in as many folders."""
    count, names = int(count), int(names)
    for n in range(names):
        mkdirs(root, '%s/n%d' % (prefix, n))
    for i in range(count):
        first = '%s/n0/file-%04d.txt' % (prefix, i)
        write(root, first, 100 + i * 37)
        for n in range(1, names):
            os.link(os.path.join(root, first), os.path.join(root, '%s/n%d/link-%04d.txt' % (prefix, n, i)))


def rootrounds(root, rounds=8, per_round=300, filler=8192):
    """The root grown in rounds: long names added, every third earlier name
    deleted, a filler file written into fill/ after each round, so that the
    root's own storage is scattered among the fillers."""
    rounds, per_round, filler = int(rounds), int(per_round), int(filler)
    mkdirs(root, 'fill')
    alive = []
    for r in range(rounds):
        for i in range(per_round):
            rel = 'Root r%d name %04d.txt' % (r, i)
            write(root, rel)
            alive.append(rel)
        old = [p for p in alive if not p.startswith('Root r%d ' % r)]
        gone = set(old[::3])
        for rel in gone:
            os.remove(os.path.join(root, rel))
        alive = [p for p in alive if p not in gone]
        write(root, 'fill/r%d.bin' % r, filler)


def fatroot(root, count, long_every=0, dir_every=16):
    """count entries in the root: 8.3 upper-case names (one directory entry
    each); every long_every-th a long name instead, every dir_every-th a
    folder holding one file."""
    count, long_every, dir_every = int(count), int(long_every), int(dir_every)
    for i in range(count):
        if long_every and i % long_every == 0:
            name = 'Long file name %04d.text' % i
        else:
            name = 'F%07d.TXT' % i
        if dir_every and i % dir_every == 5:
            name = name.replace('.TXT', '').replace('.text', '')
            os.mkdir(os.path.join(root, name))
            write(root, name + '/INSIDE.TXT')
        else:
            write(root, name)


def manifest(root, out):
    """Sorted "d PATH", "f SHA256 SIZE PATH" and "l PATH" lines, walked
    without recursion (trees a thousand levels deep)."""
    lines = []
    stack = [(os.path.abspath(root), '')]
    while stack:
        path, rel = stack.pop()
        with os.scandir(path) as it:
            entries = list(it)
        for e in entries:
            r = rel + e.name
            if e.is_symlink() or not (e.is_dir() or e.is_file()):
                lines.append('l ' + r)
            elif e.is_dir():
                lines.append('d ' + r)
                stack.append((e.path, r + '/'))
            else:
                h = hashlib.sha256()
                size = 0
                with open(e.path, 'rb') as f:
                    for b in iter(lambda: f.read(1 << 20), b''):
                        h.update(b)
                        size += len(b)
                lines.append('f %s %d %s' % (h.hexdigest(), size, r))
    lines.sort(key=lambda s: s.encode('utf-8', 'surrogateescape'))
    with open(out, 'w', encoding='utf-8', errors='surrogateescape') as f:
        f.writelines(l + '\n' for l in lines)


def main():
    recipe, root, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    fn = {'many': many, 'big': big, 'deep': deep, 'grown': grown, 'fatroot': fatroot, 'hardlinks': hardlinks, 'rootrounds': rootrounds,
          'manifest': manifest}[recipe]
    kw = {}
    pos = []
    for a in args:
        if '=' in a:
            k, v = a.split('=', 1)
            kw[k] = v == 'True' if v in ('True', 'False') else v
        else:
            pos.append(a)
    fn(root, *pos, **kw)


if __name__ == '__main__':
    main()
