#!/usr/bin/env python3
"""The packages tools/demo.sh installs are enough for what it builds and
runs: its build (Open MPI, no tests) configured in a scratch folder, every
file the configure found for compiling and linking, and the commands of
its jobs, must come from a package of its list or one those depend on,
as dpkg has them on this machine. A dependency added to the build without
its package in the demo's list fails here. Skips (77) without dpkg or Open
MPI's compiler wrappers.

    demo_packages.py TOP
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The cache entries of what the build compiles and links with; CTest's
# own look-ups (git, valgrind, gcov) are no need of the build.
NEEDED = re.compile(r"^(CMAKE_C_COMPILER|CMAKE_CXX_COMPILER|CMAKE_MAKE_PROGRAM|PKG_CONFIG_EXECUTABLE|"
                    r"MPI_\w+|MPIEXEC_EXECUTABLE|OpenMP_\w+_LIBRARY|nlohmann_json_DIR|pkgcfg_lib_\w+):"
                    r"(?:FILEPATH|PATH|STRING)=(/.*)$")


def demo_packages(top):
    """The package names tools/demo.sh hands to tools/setup.sh."""
    text = open(os.path.join(top, "tools/demo.sh"), encoding="utf-8").read().replace("\\\n", " ")
    m = re.search(r'^"\$top/tools/setup\.sh"([^\n]*)$', text, re.M)
    return m.group(1).split() if m else []


def installed_depends():
    """{package: [alternatives of each dependency]} of every installed package."""
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Status}\t${Depends}, ${Pre-Depends}\n"],
                         capture_output=True, text=True, check=True).stdout
    deps = {}
    for line in out.splitlines():
        name, status, rest = line.split("\t")
        if not status.endswith(" installed"):
            continue
        alternatives = []
        for dep in rest.split(","):
            names = [re.sub(r"[\s(:].*", "", a.strip()) for a in dep.split("|") if a.strip()]
            if names:
                alternatives.append(names)
        deps[name] = alternatives
    return deps


def provides():
    """{virtual package: [installed packages that provide it]}."""
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Provides}\n"],
                         capture_output=True, text=True, check=True).stdout
    result = {}
    for line in out.splitlines():
        name, rest = line.split("\t")
        for v in rest.split(","):
            v = re.sub(r"[\s(:].*", "", v.strip())
            if v:
                result.setdefault(v, []).append(name)
    return result


def closure(roots, deps, virtual):
    """The packages of roots and every installed package they depend on."""
    seen, todo = set(), list(roots)
    while todo:
        p = todo.pop()
        if p in seen:
            continue
        seen.add(p)
        for alternatives in deps.get(p, []):
            for a in alternatives:
                todo += [a] if a in deps else virtual.get(a, [])
    return seen


def owner(path):
    """The package that holds path (links followed), or None."""
    for p in dict.fromkeys([path, os.path.realpath(path)]):
        r = subprocess.run(["dpkg", "-S", p], capture_output=True, text=True)
        if r.returncode == 0:
            return r.stdout.split(":")[0].split(",")[0].strip()
    return None


def main():
    top = sys.argv[1]
    if not shutil.which("dpkg") or not shutil.which("mpicxx.openmpi") or not shutil.which("mpicc.openmpi"):
        print("SKIP: the demo's packages are Debian's and its build Open MPI's: no dpkg or no mpicc.openmpi here")
        return 77
    wanted = demo_packages(top)
    if not wanted:
        print("FAIL: tools/demo.sh hands tools/setup.sh no list of packages")
        return 1
    deps, virtual = installed_depends(), provides()
    missing = [p for p in wanted if p not in deps]
    if missing:
        print(f"SKIP: packages of the demo's list are not installed here: {' '.join(missing)}")
        return 77
    have = closure(wanted, deps, virtual)
    with tempfile.TemporaryDirectory() as build:
        # As tools/build.sh configures it for the demo.
        r = subprocess.run(["cmake", "-S", top, "-B", build, "-DBUILD_TESTING=OFF",
                            "-DMPI_C_COMPILER=mpicc.openmpi", "-DMPI_CXX_COMPILER=mpicxx.openmpi",
                            "-DMPIEXEC_EXECUTABLE=/usr/bin/mpiexec.openmpi"], capture_output=True, text=True)
        if r.returncode != 0:
            print("FAIL: the demo's configure:\n" + r.stderr[-2000:])
            return 1
        paths = []
        for line in open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8"):
            m = NEEDED.match(line.rstrip("\n"))
            if m:
                paths += [p for p in m.group(2).split(";") if p.startswith("/") and os.path.exists(p)]
    # The commands of the demo's jobs.
    for command in ("mpirun.openmpi", "hwloc-calc"):
        found = shutil.which(command)
        if not found:
            print(f"FAIL: {command}, which the demo's jobs run, is not installed here")
            return 1
        paths.append(found)
    failures = 0
    for path in dict.fromkeys(paths):
        package = owner(path)
        if package is None:
            continue  # a file no package holds: the machine's own
        if package.split(":")[0] not in have:
            print(f"FAIL: the demo needs {path} of package {package}, which its list does not bring")
            failures += 1
    if not failures:
        print(f"ok: {len(paths)} files of the demo's build and jobs come from its {len(wanted)} packages")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
