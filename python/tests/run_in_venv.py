"""Builds and installs the qx_mark package into a fresh virtual environment,
then runs its tests there.

usage: run_in_venv.py --source REPO --work DIR --qxmark QXMARK --library LIBQX_MARK
                      --reference QX_MARK_REFERENCE [pytest args]

Run with the Python whose packages the environment should see (Debian's
/usr/bin/python3). The package folder is copied to DIR/src first, so the
source tree is left as it was, and pip gets no index, no extra wheel
directories and no configuration file: everything comes from the copy and
from the system's site-packages.
"""
import argparse
import os
import shutil
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    for name in ("source", "work", "qxmark", "library", "reference"):
        parser.add_argument("--" + name, required=True)
    args, pytest_args = parser.parse_known_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    package = os.path.join(work, "src")
    shutil.copytree(os.path.join(args.source, "python"), package,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    venv = os.path.join(work, "venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = os.path.join(venv, "bin", "python")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               QX_MARK_SOURCE_DIR=os.path.abspath(args.source))
    subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q",
                    package], check=True, env=env, cwd=work)
    # From the work directory, so that `import qx_mark` can only find the
    # installed package.
    command = [python, "-m", "pytest", "-p", "no:cacheprovider", "-rP", "-q",
               os.path.join(package, "tests"), "--qxmark", os.path.abspath(args.qxmark),
               "--library", os.path.abspath(args.library),
               "--reference", os.path.abspath(args.reference),
               "--source", os.path.abspath(args.source), *pytest_args]
    print(" ".join(command), flush=True)
    return subprocess.run(command, cwd=work, env=dict(env, PYTHONDONTWRITEBYTECODE="1")).returncode


if __name__ == "__main__":
    sys.exit(main())
