#!/usr/bin/env python3
"""The install step, as a user runs it.

installed.py install BUILD PREFIX   installs the build into a fresh PREFIX and checks what lies there
installed.py start PREFIX           starts the installed application and waits for "engine ready"
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ENGINE = "share/tondra-converter/engine"
PROGRAMS = ["bin/tondra-converter", ENGINE + "/tondra-develop"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def install(build, prefix):
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True)

    def at(path):
        return os.path.join(prefix, path)

    for program in PROGRAMS:
        check(os.access(at(program), os.X_OK), program + " is not an installed program")
    for path in [ENGINE + "/childwrap.py", ENGINE + "/BUILD", ENGINE + "/kordan/calibration.json",
                 ENGINE + "/app", ENGINE + "/tesseract/bin",
                 "share/icons/hicolor/scalable/apps/tondra-converter.svg",
                 "share/applications/tondra-converter.desktop"]:
        check(os.path.exists(at(path)), path + " is missing")
    # An empty entry in a program's run path means the folder it is started from: a library lying there
    # would be loaded in place of the system's.
    for program in [os.path.join(top, p) for top in (build, prefix) for p in PROGRAMS]:
        dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
        for line in dynamic.splitlines():
            if "RUNPATH" in line or "RPATH" in line:
                entries = line.split("[", 1)[1].rstrip("]").split(":")
                check("" not in entries, program + " searches the folder it is started from: " + line.strip())
    for root, dirs, _ in os.walk(at(ENGINE)):
        check("__pycache__" not in dirs, "compiled Python files were installed in " + root)

    # The venv was made where it lies: it names its own folder, never the build tree's.
    venv = at(ENGINE + "/python")
    with open(os.path.join(venv, "bin/activate")) as f:
        activate = f.read()
    named = [shlex.split(line[len("VIRTUAL_ENV="):]) for line in activate.splitlines() if line.startswith("VIRTUAL_ENV=")]
    check(named == [[venv]], "the engine's venv was not made at the install location: %s" % named)
    check(os.path.join(build, ENGINE, "python") not in activate, "the engine's venv is the build tree's")
    probe = subprocess.run([os.path.join(venv, "bin/python3"), "-c",
                            "import sys, fastapi, uvicorn; print(sys.prefix)"],
                           capture_output=True, text=True, env={"PATH": "/usr/bin:/bin"})
    check(probe.returncode == 0, "the engine's python cannot import its packages: " + probe.stderr)
    check(probe.stdout.strip() == venv, "the engine's python runs in " + probe.stdout.strip())

    with open(at("share/applications/tondra-converter.desktop")) as f:
        entry = f.read()
    check("\nExec=%s\n" % at("bin/tondra-converter") in entry, "the desktop entry does not start the installed program")
    check("\nIcon=tondra-converter\n" in entry, "the desktop entry does not name the icon")
    print("installed into " + prefix)


def engine_pids(data):
    try:
        with open(os.path.join(data, ".engine.pids")) as f:
            return [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return []


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def start(prefix):
    home = tempfile.mkdtemp(prefix="tondra-installed-")
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "XDG_CONFIG_HOME": home + "/config",
        "XDG_DATA_HOME": home + "/data",
        "XDG_STATE_HOME": home + "/state",
        "XDG_CACHE_HOME": home + "/cache",
        "XDG_RUNTIME_DIR": home + "/run",
        "QT_QPA_PLATFORM": "offscreen",
        "LC_ALL": "C.UTF-8",
    }
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log = os.path.join(env["XDG_STATE_HOME"], "Tondra Converter", "app.log")
    data = os.path.join(env["XDG_DATA_HOME"], "Tondra Converter")
    output = open(os.path.join(home, "output.txt"), "w+")
    app = subprocess.Popen([os.path.join(prefix, "bin/tondra-converter")], env=env, cwd=home,
                           stdout=output, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 90
        text = ""
        while time.monotonic() < deadline and app.poll() is None:
            if os.path.exists(log):
                with open(log) as f:
                    text = f.read()
                if "engine ready" in text:
                    break
            time.sleep(0.2)
        check(app.poll() is None, "the installed application ended early")
        check("engine ready" in text, "no \"engine ready\" within 90 seconds; log:\n" + text)
        pids = engine_pids(data)
        check(len(pids) == 2, "the pid file names %d processes" % len(pids))
        engine = os.path.join(prefix, ENGINE)
        for pid in pids:
            check(engine in command_line(pid), "engine process %d is not the installed one: %s" % (pid, command_line(pid)))
        print("engine ready from " + engine)

        # Asked to end as the session does, it stops its engine and goes.
        app.send_signal(signal.SIGTERM)
        check(app.wait(timeout=30) == 0, "the application did not end cleanly")
        for pid in pids:
            check(not command_line(pid), "engine process %d is still running" % pid)
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        for pid in engine_pids(data):
            if command_line(pid):
                os.kill(pid, signal.SIGKILL)
        output.seek(0)
        print(output.read(), end="")
        output.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "install":
        install(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "start":
        start(os.path.abspath(sys.argv[2]))
    else:
        fail(__doc__)
