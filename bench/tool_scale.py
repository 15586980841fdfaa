#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Item proof at scale, the tool's side: wall and CPU time of `zvst tokens
sign` and `zvst tokens verify --all` over trees of small files beside what
users run today (sha256sum --tag with signify-openbsd), `zvst tokens sign
--all` (the walk of a tree) beside `--files-from` of the same names and
beside `find | sha256sum` + `signify -S`, and the peak memory of both zvst
commands over one large file and over many files of 100 KiB.

    usage: tool_scale.py PATH_TO_ZVST

Every command runs in a fresh temporary directory; each time is the best of
ZVA_BENCH_REPEAT runs (default 3) with the files in the page cache (wall and
CPU, user plus system of the command and its children, each its own best).
The sizes can be narrowed for a quick run:
    ZVA_BENCH_TREES="100000x1024 10000x4096"   trees of COUNT files of SIZE
                                               bytes (a bare COUNT: 4 KiB)
    ZVA_BENCH_LARGE_MIB=1024         the single large file, MiB (0: skip)
    ZVA_BENCH_MANY=10000             files of 100 KiB (0: skip)
    ZVA_BENCH_JOBS="4 8"             also verify with these -j values
    ZVA_BENCH_CORES=6                also verify pinned to this many cores at
                                     its default -j (0: skip)
    ZVA_BENCH_PARALLEL="8x256"       verify COUNT files of SIZE MiB with
                                     -j COUNT against -j 1 ("": skip)
    ZVA_BENCH_LIST_ENTRIES=0         the peak memory of verify --all of a
                                     list of this many empty files (1000000
                                     for the bound zvst(1) states)
    ZVA_BENCH_WALK="100000x1024/1000"  the tree of sign --all: COUNT files of
                                     SIZE bytes in FOLDERS folders ("": skip)
    ZVA_BENCH_DEPTH=2000             the chain of folders of sign --all and
                                     verify --all --strict, a file at each
                                     level, beside find | sha256sum; and one
                                     past PATH_MAX, refused ("0": skip)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPEAT = int(os.environ.get("ZVA_BENCH_REPEAT", "3"))


def tree_size(text):
    count, _, size = text.partition("x")
    return int(count), int(size) if size else 4096


TREES = [tree_size(t) for t in os.environ.get("ZVA_BENCH_TREES", "100000x1024 10000x4096").split()]
EXTRA_JOBS = [int(j) for j in os.environ.get("ZVA_BENCH_JOBS", "").split()]
LARGE_MIB = int(os.environ.get("ZVA_BENCH_LARGE_MIB", "1024"))
MANY = int(os.environ.get("ZVA_BENCH_MANY", "10000"))
WALK = os.environ.get("ZVA_BENCH_WALK", "100000x1024/1000")
DEPTH = int(os.environ.get("ZVA_BENCH_DEPTH", "2000"))
CORES = int(os.environ.get("ZVA_BENCH_CORES", "6"))
PARALLEL = os.environ.get("ZVA_BENCH_PARALLEL", "8x256")
LIST_ENTRIES = int(os.environ.get("ZVA_BENCH_LIST_ENTRIES", "0"))
SIGNIFY = "signify-openbsd"
MEMORY_SLACK = 64 << 20
# tokens verify streams each file through a fixed buffer: its peak does not
# grow with the file.
VERIFY_PEAK_LIMIT = 64 << 20
# tokens verify --all of a list of LIST_ENTRIES entries: the decoded list, its
# index and a record per file, at most 400 bytes an entry (zvst(1)).
LIST_BYTES_PER_ENTRY = 400
# (command, jobs, measure) -> goal for ours / theirs; no entry: no goal.
GOALS = {
    ("sign", "j1", "wall"): 1.0,
    ("sign", "all", "wall"): 0.35,
    ("verify", "j1", "wall"): 0.8,
    ("verify", "all", "cpu"): 1.2,
    ("verify", f"cores{CORES}", "wall"): 0.30,
    ("verify", f"cores{CORES}", "cpu"): 1.0,
    # A deep tree walked once per folder: against find | sha256sum of it.
    ("deep", "sign", "wall"): 2.0,
    ("deep", "verify", "wall"): 2.0,
    # sign --all against sign --files-from of the same names, at the same -j.
    ("sign --all", "j1", "wall"): 1.1,
    ("sign --all", "all", "wall"): 1.1,
}


def pinned(cores):
    """A preexec_fn that keeps the child on the first cores CPUs it may use."""
    if not cores:
        return None
    allowed = sorted(os.sched_getaffinity(0))[:cores]
    return lambda: os.sched_setaffinity(0, allowed)


def run(args, cwd, stdin=None, cores=0):
    """Runs one command; returns (seconds, peak resident bytes, CPU seconds)."""
    with open(stdin if stdin else os.devnull, "rb") as source:
        start = time.perf_counter()
        child = subprocess.Popen(args, cwd=cwd, stdin=source, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, preexec_fn=pinned(cores))
        err = child.stderr.read()
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({child.returncode}): {err.decode(errors='replace')}")
    return seconds, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def best(args, cwd, stdin=None, cores=0):
    """(wall, CPU): the best of each over the repeats."""
    runs = [run(args, cwd, stdin, cores) for _ in range(REPEAT)]
    return min(r[0] for r in runs), min(r[2] for r in runs)


def shell(command):
    return ["sh", "-c", command]


def make_files(root, count, size, folders=None):
    """count files of size bytes in a two-level tree of folders folders
    (default: 1000 files each); their NUL-separated names go to
    root.names."""
    names = []
    block = os.urandom(size)
    per_folder = count // folders if folders else 1000
    for i in range(count):
        name = f"d{i // per_folder:04}/f{i:07}.bin"
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(i.to_bytes(8, "little") + block[8:])
        names.append(name)
    list_path = root + ".names"
    with open(list_path, "wb") as f:
        f.write(b"".join(n.encode() + b"\0" for n in names))
    return list_path


def keys(work):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    "key.pem", "-out", "cert.pem", "-subj", "/CN=bench", "-days", "2"],
                   cwd=work, check=True, capture_output=True)
    subprocess.run([SIGNIFY, "-G", "-n", "-p", "bench.pub", "-s", "bench.sec"], cwd=work,
                   check=True, capture_output=True)


def tree_rows(zvst, work, count, size):
    tree = os.path.join(work, f"tree{count}x{size}")
    names = make_files(tree, count, size)
    key = ["--key", "../key.pem", "--cert", "../cert.pem"]
    sign = [zvst, "tokens", "sign", "-C", ".", "--files-from", "-", "-0", *key, "-o",
            "../list.signed"]
    verify = [zvst, "tokens", "verify", "../list.signed", "-C", ".", "--all", "--cert",
              "../cert.pem"]
    theirs_sign = shell(f"xargs -0 sha256sum --tag < {names} > ../SHA256 && "
                        f"{SIGNIFY} -S -e -s ../bench.sec -m ../SHA256 -x ../SHA256.sig")
    theirs_verify = [SIGNIFY, "-C", "-q", "-p", "../bench.pub", "-x", "../SHA256.sig"]
    # Theirs and ours alternate, so that a change in the machine's load
    # between them shows in both.
    times = {
        "sign_theirs": best(theirs_sign, tree),
        "sign_j1": best(sign + ["-j", "1"], tree, names),
        "sign_all": best(sign, tree, names),
        "verify_theirs": best(theirs_verify, tree),
        "verify_j1": best(verify + ["-j", "1"], tree),
        "verify_all": best(verify, tree),
    }
    for jobs in EXTRA_JOBS:
        times[f"verify_{jobs}"] = best(verify + ["-j", str(jobs)], tree)
    pinned_cores = CORES if 0 < CORES < len(os.sched_getaffinity(0)) else 0
    if pinned_cores:
        # signify is one thread: pinned, it is the same anchor.
        times[f"verify_theirs_cores{pinned_cores}"] = best(theirs_verify, tree, cores=pinned_cores)
        times[f"verify_cores{pinned_cores}"] = best(verify, tree, cores=pinned_cores)
    shutil.rmtree(tree)
    rows = []
    size_text = f"{size // 1024} KiB" if size % 1024 == 0 else f"{size} B"
    cores = len(os.sched_getaffinity(0))
    for what, theirs, label in (("sign", "sign_theirs", "sha256sum --tag + signify -S -e"),
                                ("verify", "verify_theirs", "signify -C")):
        jobs_list = ["j1", "all"] + ([str(j) for j in EXTRA_JOBS] if what == "verify" else [])
        if what == "verify" and pinned_cores:
            jobs_list.append(f"cores{pinned_cores}")
        for jobs in jobs_list:
            ours = times[f"{what}_{jobs}"]
            anchor = times.get(f"{theirs}_{jobs}", times[theirs])
            shown = {"j1": "-j 1", "all": f"default -j ({cores} cores)",
                     f"cores{pinned_cores}": f"default -j pinned to {pinned_cores} cores"}.get(
                         jobs, f"-j {jobs}")
            for measure, index in (("wall", 0), ("cpu", 1)):
                rows.append((f"tokens {what}, {count} x {size_text}, {shown}, {measure}", label,
                             ours[index], anchor[index], GOALS.get((what, jobs, measure))))
    return rows


def walk_rows(zvst, work):
    """sign --all over a tree of WALK, beside --files-from of its names and
    find | sha256sum + signify -S."""
    if not WALK:
        return []
    shape, _, folders = WALK.partition("/")
    count, size = tree_size(shape)
    folders = int(folders) if folders else count // 1000
    tree = os.path.join(work, "walk")
    names = make_files(tree, count, size, folders)
    key = ["--key", "../key.pem", "--cert", "../cert.pem"]
    listed = [zvst, "tokens", "sign", "-C", ".", "--files-from", "-", "-0", *key, "-o",
              "../listed.signed"]
    walked = [zvst, "tokens", "sign", "--all", *key, "-o", "../walked.signed"]
    theirs = shell(f"find . -type f -print0 | xargs -0 sha256sum --tag > ../SHA256 && "
                   f"{SIGNIFY} -S -e -s ../bench.sec -m ../SHA256 -x ../SHA256.sig")
    times = {"theirs": best(theirs, tree)}
    for jobs, extra in (("j1", ["-j", "1"]), ("all", [])):
        times[f"listed_{jobs}"] = best(listed + extra, tree, names)
        times[f"walked_{jobs}"] = best(walked + extra, tree)
    shutil.rmtree(tree)
    cores = len(os.sched_getaffinity(0))
    rows = []
    label = f"{count} x {size // 1024} KiB in {folders} folders"
    for jobs in ("j1", "all"):
        shown = "-j 1" if jobs == "j1" else f"default -j ({cores} cores)"
        for measure, index in (("wall", 0), ("cpu", 1)):
            ours = times[f"walked_{jobs}"][index]
            rows.append((f"tokens sign --all, {label}, {shown}, {measure}",
                         f"tokens sign --files-from, {shown}", ours,
                         times[f"listed_{jobs}"][index], GOALS.get(("sign --all", jobs, measure))))
            rows.append((f"tokens sign --all, {label}, {shown}, {measure}",
                         "find | sha256sum + signify -S", ours, times["theirs"][index], None))
    return rows


def make_chain(top, depth):
    """top/a/a/..., depth folders deep, a file f at each level; made from
    each folder's descriptor, as the names pass what a path may hold."""
    os.makedirs(top)
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.mkdir("a", dir_fd=fd)
        below = os.open("a", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
        os.close(os.open("f", os.O_CREAT | os.O_WRONLY, 0o600, dir_fd=fd))
    os.close(fd)


def remove_chain(top):
    while os.path.isdir(top + "/a"):
        os.rename(top + "/a", top + ".below")
        shutil.rmtree(top)
        os.rename(top + ".below", top)
    shutil.rmtree(top)


def depth_rows(zvst, work):
    """sign --all and verify --all --strict of a DEPTH-level chain with a
    file at each level, against find | sha256sum of it (which opens each
    file by its path too); and sign --all of a chain past PATH_MAX, which
    the walk refuses by the first long name (not compared: nothing else
    refuses it), shown with its time."""
    if not DEPTH:
        return []
    tree = os.path.join(work, "deep")
    make_chain(tree, DEPTH)
    key = ["--key", "../key.pem", "--cert", "../cert.pem"]
    theirs = best(shell("find . -type f -print0 | xargs -0 sha256sum > /dev/null"), tree)
    signed = best([zvst, "tokens", "sign", "--all", *key, "-o", "../deep.signed"], tree)
    verified = best([zvst, "tokens", "verify", "../deep.signed", "--all", "--strict", "--cert",
                     "../cert.pem"], tree)
    remove_chain(tree)
    past = max(DEPTH, 2100)  # level 2049's name is 4097 bytes
    make_chain(tree, past)
    start = time.perf_counter()
    refused = subprocess.run([zvst, "tokens", "encode", "--all", "-o", "/dev/null"], cwd=tree,
                             capture_output=True)
    refusal = time.perf_counter() - start
    remove_chain(tree)
    if refused.returncode != 2:
        sys.exit(f"sign --all past PATH_MAX was not refused: {refused.stderr.decode()}")
    print(f"tokens encode --all of a {past}-level chain: refused in {refusal:.3f}s")
    label = f"{DEPTH}-level chain, a file at each level"
    return [(f"tokens sign --all, {label}, wall", "find | sha256sum", signed[0], theirs[0],
             GOALS.get(("deep", "sign", "wall"))),
            (f"tokens verify --all --strict, {label}, wall", "find | sha256sum", verified[0],
             theirs[0], GOALS.get(("deep", "verify", "wall")))]


def parallel_rows(zvst, work):
    """verify of PARALLEL (COUNT files of SIZE MiB) with -j COUNT against
    -j 1, and sha256sum of the same files."""
    if not PARALLEL:
        return []
    count, _, mib = PARALLEL.partition("x")
    count, mib = int(count), int(mib)
    root = os.path.join(work, "parallel")
    os.makedirs(root)
    chunk = os.urandom(1 << 20)
    names = []
    for i in range(count):
        name = f"part{i}.bin"
        with open(os.path.join(root, name), "wb") as f:
            for _ in range(mib):
                f.write(chunk)
        names.append(name)
    with open(root + ".names", "wb") as f:
        f.write(b"".join(n.encode() + b"\0" for n in names))
    key = ["--key", "../key.pem", "--cert", "../cert.pem"]
    run([zvst, "tokens", "sign", "-C", ".", "--files-from", "-", "-0", *key, "-o",
         "../parallel.signed"], root, root + ".names")
    verify = [zvst, "tokens", "verify", "../parallel.signed", "-C", ".", "--all", "--cert",
              "../cert.pem"]
    j1 = best(verify + ["-j", "1"], root)
    jn = best(verify + ["-j", str(count)], root)
    theirs = best(["sha256sum", *names], root)
    shutil.rmtree(root)
    label = f"tokens verify, {count} x {mib} MiB"
    return [(f"{label}, -j {count}, wall", f"{label}, -j 1", jn[0], j1[0], 0.25),
            (f"{label}, -j {count}, wall", "sha256sum", jn[0], theirs[0], None)]


def memory_rows(zvst, work):
    rows = []
    cases = []
    if LARGE_MIB > 0:
        large = os.path.join(work, "large")
        os.makedirs(large)
        with open(os.path.join(large, "one.bin"), "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(LARGE_MIB):
                f.write(chunk)
        with open(large + ".names", "wb") as f:
            f.write(b"one.bin\0")
        cases.append((f"one file of {LARGE_MIB} MiB", large, LARGE_MIB << 20))
    if MANY > 0:
        many = os.path.join(work, "many")
        make_files(many, MANY, 100 << 10)
        cases.append((f"{MANY} files of 100 KiB", many, 100 << 10))
    if LIST_ENTRIES > 0:
        listed = os.path.join(work, "listed")
        make_files(listed, LIST_ENTRIES, 0)
        cases.append((f"{LIST_ENTRIES} empty files", listed, 0))
    for label, root, largest in cases:
        key = ["--key", "../key.pem", "--cert", "../cert.pem"]
        _, signed_peak, _ = run([zvst, "tokens", "sign", "-C", ".", "--files-from", "-", "-0", *key,
                              "-o", "../mem.signed"], root, root + ".names")
        _, verified_peak, _ = run([zvst, "tokens", "verify", "../mem.signed", "-C", ".", "--all",
                                "--cert", "../cert.pem"], root)
        entries = LIST_ENTRIES if largest == 0 else 0
        verify_limit = VERIFY_PEAK_LIMIT + entries * LIST_BYTES_PER_ENTRY
        for command, peak, limit in (("sign", signed_peak, largest + MEMORY_SLACK),
                                     ("verify --all", verified_peak, verify_limit)):
            rows.append((f"tokens {command}, {label}", peak, limit))
        shutil.rmtree(root)
    return rows


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    zvst = os.path.abspath(sys.argv[1])
    if shutil.which(SIGNIFY) is None:
        sys.exit(f"{SIGNIFY} is missing (Debian package signify-openbsd)")
    work = tempfile.mkdtemp(prefix="zva-bench-tools-")
    try:
        keys(work)
        time_rows = [row for count, size in TREES for row in tree_rows(zvst, work, count, size)]
        time_rows += walk_rows(zvst, work)
        time_rows += depth_rows(zvst, work)
        time_rows += parallel_rows(zvst, work)
        mem_rows = memory_rows(zvst, work)
    finally:
        shutil.rmtree(work)
    print("\nItem proof at scale: zvst against sha256sum and signify-openbsd "
          f"(wall and CPU time, best of {REPEAT}, warm page cache)\n")
    width = max(len(r[0]) for r in time_rows) if time_rows else 10
    theirs_width = max([31] + [len(r[1]) for r in time_rows])
    print(f"{'ours':<{width}}  {'theirs':<{theirs_width}}  {'ours':>8}  {'theirs':>8}  {'ratio':>6}  "
          f"{'goal':>6}  result")
    for label, theirs, ours_s, theirs_s, goal in time_rows:
        ratio = ours_s / theirs_s
        goal_text = f"<={goal:<4}" if goal is not None else f"{'-':<6}"
        result = "-" if goal is None else "met" if ratio <= goal else "NOT MET"
        print(f"{label:<{width}}  {theirs:<{theirs_width}}  {ours_s:7.3f}s  {theirs_s:7.3f}s  {ratio:6.3f}  "
              f"{goal_text}  {result}")
    print("\nPeak resident memory (getrusage of the command)\n")
    width = max((len(r[0]) for r in mem_rows), default=10)
    for label, peak, limit in mem_rows:
        print(f"{label:<{width}}  {peak / 2**20:9.1f} MiB  limit {limit / 2**20:7.1f} MiB  "
              f"{'met' if peak <= limit else 'NOT MET'}")


if __name__ == "__main__":
    main()
