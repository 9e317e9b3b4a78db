"""The extension module is built from the converter's own sources (src/), so
that Python gets the numbers of the same code; the version is the one in
CMakeLists.txt's project()."""
import importlib.util
import re
import sys
from pathlib import Path

import setuptools
from setuptools import Extension, setup

# Setuptools makes wheels, and the metadata pip reads first, by itself from
# 70.1 on, and before that with the wheel package, without which pip's
# offline build fails with no more than "invalid command 'bdist_wheel'".
if ({"bdist_wheel", "dist_info", "editable_wheel"} & set(sys.argv)
        and importlib.util.find_spec("setuptools.command.bdist_wheel") is None
        and importlib.util.find_spec("wheel") is None):
    sys.exit(f"rec2csv: setuptools {setuptools.__version__} makes wheels with the "
             "wheel package, which is missing: install it (pip install wheel, or "
             "on Debian apt-get install python3-wheel), or use pip install . "
             "without --no-build-isolation")

root = Path(__file__).parent
version = re.search(r"project\(rec2csv VERSION ([0-9.]+)",
                    (root / "CMakeLists.txt").read_text()).group(1)
# The library's layers (src/CMakeLists.txt), the command line left out.
platform = "windows" if sys.platform == "win32" else "posix"
sources = ["python/rec2csv/_rec2csv.cpp"] + sorted(
    str(p.relative_to(root)).replace("\\", "/")
    for folder in ("numbers", "record", f"os/{platform}", "convert", "capi")
    for p in (root / "src" / folder).glob("*.cpp"))
if sys.platform == "win32" and "GCC" not in sys.version:
    flags = ["/std:c++20", "/fp:precise", "/utf-8"]
else:
    # The same arithmetic as the command: no fused multiply-add.
    flags = ["-std=c++20", "-ffp-contract=off", "-fvisibility=hidden"]

setup(
    version=version,
    packages=["rec2csv"],
    package_dir={"": "python"},
    package_data={"rec2csv": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension(
        "rec2csv._rec2csv",
        sources=sources,
        include_dirs=["src", "include"],
        define_macros=[("REC2CSV_VERSION", f'"{version}"'),
                       ("REC2CSV_STATIC_LIBRARY", None)],
        extra_compile_args=flags,
        language="c++",
    )],
)
