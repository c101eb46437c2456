# SPDX-License-Identifier: MIT
"""Brings in the Debian packages the development set is made from.

Tools (fluidsynth, its General MIDI sound font, mma, oggdec) are installed
with apt-get when missing. Data packages are only downloaded and unpacked
into a cache folder, so that their dependencies (a whole game or editor) are
never installed and nothing is written outside the cache.
"""
import getpass
import glob
import os
import subprocess
import sys
import threading

_updated = False
_lock = threading.Lock()  # one download or unpack at a time


def _apt(args):
    global _updated
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    if not _updated:
        subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
        _updated = True
    subprocess.run(sudo + ["apt-get"] + args, check=True, env=env)


def installed(package):
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                          capture_output=True, text=True)
    return proc.returncode == 0 and "install ok installed" in proc.stdout


def ensure_installed(packages):
    missing = [p for p in packages if not installed(p)]
    if missing:
        print("installing " + " ".join(missing), file=sys.stderr)
        _apt(["install", "-y", "-qq", "--no-install-recommends"] + missing)


def unpacked(package, cache):
    """The root of `package`'s unpacked files under `cache` (downloaded and
    unpacked on first use)."""
    with _lock:
        return _unpack(package, cache)


def _unpack(package, cache):
    root = os.path.join(cache, "root", package)
    if os.path.isdir(root):
        return root
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    found = glob.glob(os.path.join(debs, package + "_*.deb"))
    if not found:
        print("downloading " + package, file=sys.stderr)
        # The cache belongs to whoever runs this, not to apt's sandbox user.
        cmd = ["apt-get", "download", "-qq", "-o", "APT::Sandbox::User=" + getpass.getuser(), package]
        if subprocess.run(cmd, cwd=debs).returncode != 0:
            _apt(["-qq", "check"])  # the first call refreshes the package lists
            subprocess.run(cmd, cwd=debs, check=True)
        found = glob.glob(os.path.join(debs, package + "_*.deb"))
    tmp = root + ".part"
    subprocess.run(["rm", "-rf", tmp], check=True)
    os.makedirs(tmp)
    subprocess.run(["dpkg-deb", "-x", found[0], tmp], check=True)
    os.rename(tmp, root)
    return root
