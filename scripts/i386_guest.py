#!/usr/bin/python3
"""An emulated 32-bit Debian machine with 32-bit Wine, for running Windows
programs in a real loader on hosts whose kernel runs no 32-bit code.

The guest is a Debian 12 i386 system under qemu-system-i386 (TCG), prepared
once per machine and kept under ~/.cache/qx_mark/guest-<key>, where the key
is the hash of the i386 package index it was built from and of this file.
Preparing needs root, debootstrap, mke2fs/debugfs/e2fsck and the Debian
mirror apt uses; later boots need only qemu and the e2fs tools, and leave the
cached disk untouched (qemu's snapshot mode).

A boot mounts the root disk and a job disk, runs the job disk's run.sh as root
inside the guest with the job disk as its current folder, and powers off. The
job's files come from a host folder; whatever the job writes under out/ is
copied back.

    i386_guest.py prepare            prepare (or find) the cached guest
    i386_guest.py run FOLDER OUT     boot with FOLDER as the job, OUT gets out/

Every step prints a progress line with its time and has a deadline; a failing
boot shows the tail of the guest's console.
"""
import argparse
import fcntl
import hashlib
import lzma
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from email.parser import HeaderParser

SUITE = "bookworm"
# What the guest installs: wine32 is the 32-bit loader.
PACKAGES = ["wine", "wine32"]
# What the host takes the kernel and the initramfs's shell from, unpacked on
# the host alone: installed in the guest, the kernel would have it build its
# own initramfs under emulation, for minutes, to no use.
BOOT_PACKAGES = ["linux-image-686", "busybox-static"]
# Drivers for the virtio disks and their ext4 file systems; the rest of the
# kernel's needs are built in. crc32c is a soft dependency of ext4's checksums.
MODULES = ["virtio_pci", "virtio_blk", "crc32c_generic", "ext4"]
ROOT_SIZE = "3G"
# How long a run waits for another one preparing the guest: the first stage
# and the installation in the guest, with room to spare.
LOCK_DEADLINE = 3600
MEMORY = "1024"
# -cpu max exposes SMAP, and the 686 kernel then kills every Wine process at
# its return to user mode through iret; without SMAP everything runs.
CPU = "max,-smap"
KERNEL_ARGS = "console=ttyS0 panic=1 oops=panic quiet loglevel=4"
GUEST_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

START = time.monotonic()


class GuestError(Exception):
    """A step that failed; the message says which and why."""


def progress(message):
    print(f"[{time.monotonic() - START:7.1f}s] {message}", flush=True)


def cache_root():
    if os.environ.get("QX_MARK_GUEST_CACHE"):
        return os.environ["QX_MARK_GUEST_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "qx_mark")


def run_step(what, command, deadline, **kwargs):
    """Runs a host command with a deadline; raises GuestError with its output's
    tail when it fails or overruns."""
    began = time.monotonic()
    progress(f"{what} ...")
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=deadline, **kwargs)
    except subprocess.TimeoutExpired as e:
        tail = (e.output or b"").decode(errors="replace")[-3000:]
        raise GuestError(f"{what}: no result within {deadline} s\n{tail}") from None
    if done.returncode != 0:
        tail = done.stdout.decode(errors="replace")[-3000:]
        raise GuestError(f"{what}: {command[0]} exited with status {done.returncode}\n{tail}")
    progress(f"{what}: done in {time.monotonic() - began:.1f} s")
    return done.stdout.decode(errors="replace")


# ---------------------------------------------------------------- the cache key

def host_mirror():
    """The Debian mirror apt uses here (QX_MARK_GUEST_MIRROR overrides)."""
    if os.environ.get("QX_MARK_GUEST_MIRROR"):
        return os.environ["QX_MARK_GUEST_MIRROR"].rstrip("/")
    policy = subprocess.run(["apt-cache", "policy"], capture_output=True, text=True).stdout
    for line in policy.splitlines():
        m = re.match(r"\s*\d+\s+(\S+)\s+(\S+)/main\s", line)
        if m and m.group(2) == SUITE:
            return m.group(1).rstrip("/")
    return "http://deb.debian.org/debian"


def package_index_hash(mirror):
    """The SHA-256 the suite's signed Release file gives for the i386 package
    index: it fixes the version of every package the guest is built from."""
    url = f"{mirror}/dists/{SUITE}/InRelease"
    with urllib.request.urlopen(url, timeout=60) as response:
        release = response.read().decode("utf-8", errors="replace")
    section = release.split("SHA256:", 1)[-1]
    m = re.search(r"^\s*([0-9a-f]{64})\s+\d+\s+main/binary-i386/Packages\.xz$", section, re.M)
    if not m:
        raise GuestError(f"{url} lists no main/binary-i386/Packages.xz")
    return m.group(1)


def guest_key(index_hash):
    digest = hashlib.sha256()
    digest.update(index_hash.encode())
    with open(__file__, "rb") as f:  # how the guest is prepared is part of what it is
        digest.update(f.read())
    return digest.hexdigest()[:16]


# ----------------------------------------------------------------- the initramfs

def newc_archive(entries):
    """A cpio archive in the kernel's "newc" format. entries: (path, mode,
    data, (major, minor)) with data bytes for files, None for directories and
    device nodes."""
    out = bytearray()

    def add(name, mode, data=b"", rdev=(0, 0), ino=[0]):
        ino[0] += 1
        name_bytes = name.encode() + b"\0"
        fields = [ino[0], mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1],
                  len(name_bytes), 0]
        out.extend(b"070701" + b"".join(b"%08X" % v for v in fields) + name_bytes)
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for path, mode, data, rdev in entries:
        add(path, mode, data or b"", rdev)
    add("TRAILER!!!", 0)
    return bytes(out)


def read_module(path):
    """A kernel module's bytes, uncompressed (busybox's insmod takes them so)."""
    opener = lzma.open if path.endswith(".xz") else open
    with opener(path, "rb") as f:
        return f.read()


def module_dependencies(data):
    """The 'depends=' list of a kernel module's .modinfo."""
    m = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
    return [d.decode() for d in m.group(1).split(b",") if d] if m else []


def module_load_order(modules_dir, wanted):
    """Every module needed for 'wanted', dependencies first."""
    paths = {}
    for folder, _, files in os.walk(modules_dir):
        for name in files:
            if name.endswith((".ko", ".ko.xz")):
                paths[name.split(".ko")[0].replace("-", "_")] = os.path.join(folder, name)
    order = []

    def visit(name):
        name = name.replace("-", "_")
        if name in order:
            return
        if name not in paths:
            raise GuestError(f"kernel module {name} not found under {modules_dir}")
        for dependency in module_dependencies(read_module(paths[name])):
            visit(dependency)
        order.append(name)

    for name in wanted:
        visit(name)
    return [(name, paths[name]) for name in order]


INIT_SCRIPT = r"""#!/bin/busybox sh
# Loads the disk drivers, mounts the root and job disks, runs the job's
# run.sh inside the root file system, then powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "qx-guest: $* [$(cut -d' ' -f1 /proc/uptime)s]"; }
halt_now() { sync; echo b > /proc/sysrq-trigger; sleep 60; }
fail() { echo "qx-guest: FAILED: $*"; halt_now; }
say "initramfs up"
for m in $(cat /modules.order); do
  insmod /lib/modules/$m.ko || fail "insmod $m"
done
for i in $(seq 300); do
  [ -b /dev/vda ] && [ -b /dev/vdb ] && break
  sleep 0.1
done
mount -t ext4 /dev/vda /newroot || fail "cannot mount the root disk"
mount -t ext4 /dev/vdb /newroot/job || fail "cannot mount the job disk"
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs tmpfs /newroot/dev/shm
say "running the job"
chroot /newroot /usr/bin/env -i HOME=/root PATH=GUEST_PATH LANG=C.UTF-8 TERM=dumb \
  /bin/sh -c 'cd /job && exec /bin/sh ./run.sh'
status=$?
say "job finished with status $status"
for m in dev/shm dev/pts dev sys proc; do
  umount /newroot/$m 2>/dev/null
done
umount /newroot/job || fail "cannot unmount the job disk"
mount -o remount,ro /newroot || fail "cannot remount the root disk read-only"
sync
echo "qx-guest: power off"
halt_now
""".replace("GUEST_PATH", GUEST_PATH)


def write_initramfs(path, busybox, modules):
    entries = [(d, stat.S_IFDIR | 0o755, None, (0, 0))
               for d in ("bin", "dev", "proc", "sys", "newroot", "lib", "lib/modules")]
    # The kernel hands init its console through /dev/console before any
    # devtmpfs is mounted.
    entries.append(("dev/console", stat.S_IFCHR | 0o600, None, (5, 1)))
    entries.append(("dev/null", stat.S_IFCHR | 0o666, None, (1, 3)))
    with open(busybox, "rb") as f:
        entries.append(("bin/busybox", stat.S_IFREG | 0o755, f.read(), (0, 0)))
    entries.append(("init", stat.S_IFREG | 0o755, INIT_SCRIPT.encode(), (0, 0)))
    for name, module_path in modules:
        entries.append((f"lib/modules/{name}.ko", stat.S_IFREG | 0o644, read_module(module_path),
                        (0, 0)))
    order = "".join(f"{name}\n" for name, _ in modules).encode()
    entries.append(("modules.order", stat.S_IFREG | 0o644, order, (0, 0)))
    with open(path, "wb") as f:
        f.write(newc_archive(entries))


# ------------------------------------------------------------------- the boots

def make_job_disk(folder, image):
    """An ext4 image holding the job folder and an empty out/."""
    os.makedirs(os.path.join(folder, "out"), exist_ok=True)
    size_mb = 64 + sum(os.path.getsize(os.path.join(d, n)) for d, _, files in os.walk(folder)
                       for n in files) // (1 << 20) * 2
    run_step("job disk", ["mke2fs", "-q", "-t", "ext4", "-d", folder, "-F", image,
                          f"{size_mb}M"], 120)


def boot(guest, job_image, deadline, writable_root=False, console_log=None):
    """Boots the guest with its job disk; returns the console text. Raises
    GuestError (with the console's tail) when the job does not finish in time
    or the guest stops before powering off cleanly."""
    root = guest["root"]
    command = [
        "qemu-system-i386", "-accel", os.environ.get("QX_MARK_GUEST_ACCEL", "tcg"),
        "-cpu", CPU, "-m", MEMORY, "-smp", "1",
        "-nodefaults", "-display", "none", "-no-reboot", "-monitor", "none",
        "-serial", "stdio",
        "-kernel", guest["kernel"], "-initrd", guest["initrd"], "-append", KERNEL_ARGS,
        # The preparing boot ignores flushes: a machine that stops half way
        # leaves a folder that is never used and is prepared again.
        "-drive", f"file={root},format=raw,if=virtio," +
        ("cache=unsafe" if writable_root else "snapshot=on"),
        "-drive", f"file={job_image},format=raw,if=virtio",
    ]
    began = time.monotonic()
    progress(f"booting the guest (deadline {deadline} s)")
    lines = []
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)

    def reader():
        for raw in process.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n")
            lines.append(line)
            if console_log:
                console_log.write(line + "\n")
                console_log.flush()
            if line.startswith("qx-guest:"):
                progress(line)

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    try:
        process.wait(timeout=deadline)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait()
        thread.join(5)
        raise GuestError(f"the guest did not finish within {deadline} s; console tail:\n" +
                         "\n".join(lines[-40:])) from None
    thread.join(5)
    console = "\n".join(lines)
    progress(f"guest stopped after {time.monotonic() - began:.1f} s")
    if process.returncode != 0 or "qx-guest: power off" not in console:
        raise GuestError(f"the guest stopped without finishing its job (qemu status "
                         f"{process.returncode}); console tail:\n" + "\n".join(lines[-40:]))
    return console


def read_out(job_image, destination):
    """Copies the job disk's out/ folder to 'destination'."""
    os.makedirs(destination, exist_ok=True)
    run_step("reading the job's results",
             ["debugfs", "-R", f"rdump /out {destination}", job_image], 120)
    return os.path.join(destination, "out")


# ------------------------------------------------------------------- preparing

PREPARE_JOB = r"""#!/bin/sh
# Finishes the Debian installation and creates the Wine prefix.
set -e
echo "qx-guest: debootstrap second stage"
# Progress on the console: debootstrap's own steps, and every 100th package.
{ /debootstrap/debootstrap --second-stage; echo $? > out/second-stage.status; } 2>&1 |
  tee out/second-stage.log |
  mawk -W interactive '/^I: (Installing|Unpacking the base|Configuring the base|Base system)/ ||
       (/^I: (Unpacking|Configuring) / && ++n % 100 == 0) { print "qx-guest:   " $0; fflush() }'
if [ "$(cat out/second-stage.status)" != 0 ]; then
  tail -n 30 /debootstrap/debootstrap.log 2>/dev/null || tail -n 30 out/second-stage.log
  exit 1
fi
apt-get clean
rm /etc/dpkg/dpkg.cfg.d/unsafe-io
# The second stage unmounts what it finds mounted on leaving; Wine needs them.
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sysfs /sys
mountpoint -q /dev/pts || mount -t devpts devpts /dev/pts
mountpoint -q /dev/shm || mount -t tmpfs tmpfs /dev/shm
echo "qx-guest: wineboot --init"
export WINEPREFIX=/root/.wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot --init > out/wineboot.log 2>&1
wineserver -w
dpkg-query -W -f '${Package} ${Version}\n' > out/versions.txt
echo "qx-guest: prepared"
"""


def package_index(rootfs):
    """The i386 package index debootstrap fetched and checked against the
    suite's signed Release file, as {name: fields}."""
    folder = os.path.join(rootfs, "var/lib/apt/lists")
    found = [n for n in os.listdir(folder) if n.endswith("_main_binary-i386_Packages")]
    if len(found) != 1:
        raise GuestError(f"expected one i386 package index in {folder}, found {found}")
    with open(os.path.join(folder, found[0]), encoding="utf-8") as f:
        stanzas = f.read().split("\n\n")
    index = {}
    for stanza in stanzas:
        fields = HeaderParser().parsestr(stanza)
        if fields.get("Package"):
            index[fields["Package"]] = fields
    return index


def fetch_boot_debs(rootfs, mirror, destination):
    """Downloads the kernel package linux-image-686 depends on, and
    busybox-static, checking each against the index's SHA-256."""
    index = package_index(rootfs)
    wanted = []
    for name in BOOT_PACKAGES:
        if name not in index:
            raise GuestError(f"{name} is not in the i386 package index")
        if name.startswith("linux-image-"):  # a metapackage naming the current kernel
            name = index[name]["Depends"].split(",")[0].split()[0]
        wanted.append(index[name])
    paths = []
    os.makedirs(destination, exist_ok=True)
    for fields in wanted:
        url = f"{mirror}/{fields['Filename']}"
        path = os.path.join(destination, os.path.basename(fields["Filename"]))
        began = time.monotonic()
        try:
            with urllib.request.urlopen(url, timeout=120) as response:
                data = response.read()
        except OSError as e:
            raise GuestError(f"cannot download {url}: {e}") from None
        if hashlib.sha256(data).hexdigest() != fields["SHA256"]:
            raise GuestError(f"{url} does not match the SHA-256 of the package index")
        with open(path, "wb") as f:
            f.write(data)
        progress(f"downloaded {fields['Package']} {fields['Version']} "
                 f"({len(data) >> 20} MiB) in {time.monotonic() - began:.1f} s")
        paths.append(path)
    return paths


def prepare_in(work, mirror):
    rootfs = os.path.join(work, "rootfs")
    run_step(f"debootstrap first stage ({SUITE} i386 from {mirror})",
             ["debootstrap", "--arch=i386", "--foreign", "--variant=minbase",
              "--include=" + ",".join(PACKAGES), SUITE, rootfs, mirror], 1200)

    extracted = os.path.join(work, "extracted")
    for deb in fetch_boot_debs(rootfs, mirror, os.path.join(work, "boot-debs")):
        run_step(f"unpacking {os.path.basename(deb)}", ["dpkg-deb", "-x", deb, extracted], 300)
    kernels = [n for n in os.listdir(os.path.join(extracted, "boot")) if n.startswith("vmlinuz-")]
    if len(kernels) != 1:
        raise GuestError(f"expected one kernel in the package, found {kernels}")
    release = kernels[0][len("vmlinuz-"):]
    modules = module_load_order(os.path.join(extracted, "lib/modules", release), MODULES)
    shutil.copy(os.path.join(extracted, "boot", kernels[0]), os.path.join(work, "vmlinuz"))
    write_initramfs(os.path.join(work, "initrd.img"), os.path.join(extracted, "bin/busybox"),
                    modules)
    progress(f"initramfs: kernel {release}, modules {' '.join(n for n, _ in modules)}")

    # debootstrap may leave /proc as a symbolic link; the guest mounts on it.
    proc = os.path.join(rootfs, "proc")
    if os.path.islink(proc):
        os.unlink(proc)
    os.makedirs(proc, exist_ok=True)
    os.makedirs(os.path.join(rootfs, "job"), exist_ok=True)
    # dpkg's fsync after every file only slows the emulated disk; a failed
    # preparation is thrown away whole.
    with open(os.path.join(rootfs, "etc/dpkg/dpkg.cfg.d/unsafe-io"), "w") as f:
        f.write("force-unsafe-io\n")
    root = os.path.join(work, "root.img")
    run_step("root disk image", ["mke2fs", "-q", "-t", "ext4", "-d", rootfs, "-F", root,
                                 ROOT_SIZE], 600)
    shutil.rmtree(rootfs)
    shutil.rmtree(extracted)
    shutil.rmtree(os.path.join(work, "boot-debs"))

    job = os.path.join(work, "job")
    os.makedirs(job)
    with open(os.path.join(job, "run.sh"), "w") as f:
        f.write(PREPARE_JOB)
    job_image = os.path.join(work, "job.img")
    make_job_disk(job, job_image)
    guest = {"kernel": os.path.join(work, "vmlinuz"), "initrd": os.path.join(work, "initrd.img"),
             "root": root}
    with open(os.path.join(work, "prepare-console.log"), "w") as log:
        console = boot(guest, job_image, 2400, writable_root=True, console_log=log)
    if "qx-guest: prepared" not in console:
        raise GuestError("the guest's preparation did not finish; console tail:\n" +
                         "\n".join(console.splitlines()[-40:]))
    run_step("checking the root file system", ["e2fsck", "-fy", root], 300)
    out = read_out(job_image, os.path.join(work, "results"))
    shutil.copy(os.path.join(out, "versions.txt"), os.path.join(work, "versions.txt"))
    shutil.rmtree(job)
    shutil.rmtree(os.path.join(work, "results"))
    os.unlink(job_image)


def wait_for_lock(lock, deadline):
    """Takes the preparation lock, waiting at most 'deadline' seconds for a
    run that holds it."""
    began = time.monotonic()
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            waited = time.monotonic() - began
            if waited > deadline:
                raise GuestError(f"another run has been preparing the guest for over {deadline} s "
                                 f"(it holds {lock.name})") from None
            if int(waited) % 60 < 2:  # now and then, not every poll
                progress("waiting for another run that is preparing the guest")
            time.sleep(2)


def prepare():
    """Returns the cached guest ({'kernel', 'initrd', 'root', 'folder'}),
    preparing it first when this machine has none for the current packages."""
    cache = cache_root()
    os.makedirs(cache, exist_ok=True)
    mirror = host_mirror()
    try:
        key = guest_key(package_index_hash(mirror))
    except (OSError, GuestError) as e:
        # Offline: a guest prepared earlier still proves the loader.
        ready = sorted((d for d in os.listdir(cache) if d.startswith("guest-")
                        and os.path.exists(os.path.join(cache, d, "ready"))),
                       key=lambda d: os.path.getmtime(os.path.join(cache, d, "ready")))
        if not ready:
            raise GuestError(f"cannot read the package index from {mirror}: {e}") from None
        key = ready[-1][len("guest-"):]
        progress(f"package index unavailable ({e}); using the guest prepared last")
    folder = os.path.join(cache, f"guest-{key}")
    with open(os.path.join(cache, "guest.lock"), "w") as lock:
        wait_for_lock(lock, LOCK_DEADLINE)  # one preparation per machine at a time
        if not os.path.exists(os.path.join(folder, "ready")):
            began = time.monotonic()
            progress(f"preparing the i386 guest in {folder} (once per machine)")
            work = folder + ".tmp"
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            try:
                prepare_in(work, mirror)
            except BaseException:
                progress(f"preparation failed; its files stay in {work}")
                raise
            shutil.rmtree(folder, ignore_errors=True)
            os.rename(work, folder)
            with open(os.path.join(folder, "ready"), "w") as f:
                f.write(f"prepared in {time.monotonic() - began:.0f} s from {mirror}\n")
            for old in os.listdir(cache):  # one guest per machine is enough
                if old.startswith("guest-") and old != f"guest-{key}":
                    shutil.rmtree(os.path.join(cache, old), ignore_errors=True)
            progress(f"guest prepared in {time.monotonic() - began:.1f} s")
        else:
            progress(f"using the prepared guest {folder}")
    return {"kernel": os.path.join(folder, "vmlinuz"), "initrd": os.path.join(folder, "initrd.img"),
            "root": os.path.join(folder, "root.img"), "folder": folder}


def run_job(folder, destination, deadline=600):
    """Prepares the guest if needed, boots it with 'folder' as the job and
    copies the job's out/ to 'destination'. Returns (console, out folder)."""
    guest = prepare()
    with tempfile.TemporaryDirectory(prefix="qx_mark_job_") as scratch:
        image = os.path.join(scratch, "job.img")
        make_job_disk(folder, image)
        console = boot(guest, image, deadline)
        out = read_out(image, destination)
    return console, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("prepare")
    run = sub.add_parser("run")
    run.add_argument("folder")
    run.add_argument("destination")
    options = parser.parse_args()
    try:
        if options.command == "prepare":
            guest = prepare()
            print(guest["folder"])
        else:
            _, out = run_job(options.folder, options.destination)
            print(out)
    except GuestError as e:
        sys.exit(f"i386 guest: {e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
