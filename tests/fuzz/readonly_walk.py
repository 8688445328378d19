#!/usr/bin/env python3
"""The read-only promise, checked on every fixture.

Copies the fixture tree into a scratch folder, unpacks every FILE.xz there,
notes the bytes (SHA-256), size and modification time (ns) of every file,
runs the walker (which opens each image, lists every volume and extracts it)
once per manifest, and then checks that no file of the tree changed, none
appeared and none went away.

    readonly_walk.py WALKER FIXTURES_DIR SCRATCH_DIR [TIMEOUT_SECONDS]
"""
import concurrent.futures
import hashlib
import lzma
import os
import shutil
import subprocess
import sys


def unpack(path):
    with lzma.open(path) as src, open(path[:-3], "wb") as dst:
        shutil.copyfileobj(src, dst, 1 << 20)
    os.remove(path)


def snapshot(root):
    state = {}
    for folder, _, files in os.walk(root):
        for name in files:
            p = os.path.join(folder, name)
            st = os.lstat(p)
            h = hashlib.sha256()
            with open(p, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            state[os.path.relpath(p, root)] = (h.hexdigest(), st.st_size, st.st_mtime_ns, st.st_mode)
    return state


def manifest_fields(path):
    m = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            p = line.rstrip("\n").split("\t")
            if p[0] in ("image", "key", "geometry", "pick") and len(p) > 1:
                m[p[0]] = p[1]
    return m


def walker_command(walker, manifest, dest):
    m = manifest_fields(manifest)
    if "image" not in m:
        return None
    cmd = [walker]
    if "key" in m:
        cmd += ["--key", m["key"]]
    if "geometry" in m:
        c, h, s, b, off = (int(x) for x in m["geometry"].split(","))
        cmd += ["--geometry", "%d,%d,%d,%d,%d" % (off, c * h * s, h, s, b)]
    if "pick" in m:
        cmd += ["--pick", m["pick"]]
    return cmd + [os.path.join(os.path.dirname(manifest), m["image"]), dest]


def main():
    walker, fixtures, scratch = sys.argv[1:4]
    timeout = int(sys.argv[4]) if len(sys.argv) > 4 else 120
    tree = os.path.join(scratch, "fixtures")
    shutil.rmtree(scratch, ignore_errors=True)
    shutil.copytree(fixtures, tree)
    for folder, _, files in os.walk(tree):
        os.chmod(folder, 0o755)
        for name in files:
            # Writable copies: a write would succeed, so only a check can catch it.
            os.chmod(os.path.join(folder, name), 0o644)
    packed = [os.path.join(d, f) for d, _, fs in os.walk(tree) for f in fs if f.endswith(".xz")]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(unpack, packed))
    before = snapshot(tree)

    manifests = sorted(os.path.join(d, f) for d, _, fs in os.walk(tree) for f in fs if f.endswith(".manifest"))
    dest = os.path.join(scratch, "out")
    problems = []
    walked = 0
    env = dict(os.environ, TZ="UTC")
    for manifest in manifests:
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        cmd = walker_command(walker, manifest, dest)
        if cmd is None:
            continue
        try:
            run = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout, env=env)
            if run.returncode < 0:
                problems.append("%s: walker ended by signal %d" % (manifest, -run.returncode))
        except subprocess.TimeoutExpired:
            problems.append("%s: walker hung (over %d s)" % (manifest, timeout))
        walked += 1
    shutil.rmtree(dest, ignore_errors=True)

    after = snapshot(tree)
    for name in sorted(set(before) | set(after)):
        if name not in after:
            problems.append("%s: removed" % name)
        elif name not in before:
            problems.append("%s: created" % name)
        elif before[name] != after[name]:
            what = [k for k, a, b in zip(("bytes", "size", "mtime", "mode"), before[name], after[name]) if a != b]
            problems.append("%s: %s changed" % (name, ", ".join(what)))
    for p in problems:
        print("FAIL", p)
    print("%d manifests walked, %d files checked, %d problems" % (walked, len(before), len(problems)))
    if walked == 0:
        print("FAIL no manifest found under", fixtures)
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
