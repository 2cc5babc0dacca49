"""Builds qx_mark._core from the library's own sources (src/ of this repository).

The sources are found one directory up from this file, or where
QX_MARK_SOURCE_DIR points (the test copies this folder into its build tree).
"""
import os
import re

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.environ.get("QX_MARK_SOURCE_DIR") or os.path.join(here, ".."))

# The version is the library's, written once in the top-level CMakeLists.txt.
with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
    version = re.search(r"project\(QX_Mark VERSION (\S+)", f.read()).group(1)

core = Extension(
    "qx_mark._core",
    # Relative paths: setuptools refuses others.
    sources=["qx_mark/_core.cpp"]
    + ["native/library_%s.cpp" % name for name in ("get_score", "score", "grades")]
    + ["native/grading_%s.cpp" % name for name in ("attempt", "encoding", "messages", "text")],
    include_dirs=[os.path.join(root, "include"), os.path.join(root, "src"), root],
    define_macros=[("QX_MARK_VERSION", '"%s"' % version)],
    language="c++",
    extra_compile_args=["-std=c++17", "-O2", "-fvisibility=hidden", "-Wall", "-Wextra"],
    extra_link_args=["-Wl,--version-script=" + os.path.join(here, "native", "export.map")],
)

setup(version=version, ext_modules=[core], packages=["qx_mark"],
      package_data={"qx_mark": ["py.typed", "*.pyi"]}, include_package_data=False)
