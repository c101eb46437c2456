# SPDX-License-Identifier: MIT
"""Builds the native part of the pulsor package with the project's CMake build
(the module and a copy of the bundle, Pulsor.so) for the interpreter running
this script, and puts both into the package."""
import glob
import os
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
# The CMake tree and setuptools' own staging, out of the way of build/ (the
# normal CMake build); PULSOR_PIP_BUILD_DIR moves both elsewhere.
TREE = os.environ.get("PULSOR_PIP_BUILD_DIR") or os.path.join(HERE, "build-pip")


class BuildWithCMake(build_py):
    def run(self):
        super().run()
        tree = os.path.join(TREE, "cmake")
        subprocess.check_call([
            "cmake", "-S", HERE, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}", "-DPULSOR_BUILD_TESTS=OFF",
            "-DPULSOR_BUILD_ADAPTERS=OFF", "-DPULSOR_BUILD_PYTHON=ON"])
        jobs = str(min(os.cpu_count() or 1, 6))
        subprocess.check_call(["cmake", "--build", tree, "--target", "pulsor_python", "-j", jobs])
        built = os.path.join(tree, "python", "pulsor")
        target = os.path.join(self.build_lib, "pulsor")
        os.makedirs(target, exist_ok=True)
        for f in glob.glob(os.path.join(built, "_pulsor*.so")) + [os.path.join(built, "Pulsor.so")]:
            shutil.copy2(f, target)


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithCMake}, distclass=BinaryDistribution,
      options={"build": {"build_base": os.path.join(TREE, "setuptools")},
               "egg_info": {"egg_base": TREE}})
