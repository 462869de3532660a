"""The suite's virtual desktop, the programs tasks start on it, and the one way tasks act:
the ovrin binary, by the names a user reads.
"""
import contextlib
import json
import os
import re
import shlex
import signal
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PYTHON = "/usr/bin/python3"  # Debian's, which has pyatspi


class TaskFailed(Exception):
    pass


def eventually(check, limit=15.0, every=0.25):
    """Polls `check` until it gives something true, and gives that; None after `limit`
    seconds. Programs act in their own time, and the machine is shared and slow at times."""
    until = time.monotonic() + limit
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > until:
            return None
        time.sleep(every)


class Desktop:
    """Xvfb, the session and accessibility buses and a window manager
    (scripts/virtual-desktop) in the suite's own folder, on a display nobody holds, with
    a private HOME for everything started on it."""

    def __init__(self, root, ovrin):
        self.root = root
        self.ovrin = ovrin
        self.home = os.path.join(root, "home")
        self.script = os.path.join(SOURCE, "scripts", "virtual-desktop")
        self.runs = 0
        self.env = dict(os.environ)
        for name in ("AT_SPI_BUS_ADDRESS", "OVRIN_FAKE_DESKTOP", "SESSION_MANAGER", "NO_AT_BRIDGE"):
            self.env.pop(name, None)
        runtime = os.path.join(root, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(self.home, mode=0o700)
        self.env.update({
            "HOME": self.home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "OVRIN_VD_DISPLAY": "auto",
            "OVRIN_VD_STATE": os.path.join(root, "desktop"),
            # Settings go to a file the tasks read back, not to a settings service.
            "GSETTINGS_BACKEND": "keyfile",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        })

    def __enter__(self):
        last = None
        for _ in range(2):  # a busy machine can miss the script's own wait once
            last = subprocess.run([self.script, "start"], env=self.env, capture_output=True, text=True)
            if last.returncode == 0:
                break
            subprocess.run([self.script, "stop"], env=self.env, capture_output=True)
        if last.returncode != 0:
            raise RuntimeError("the virtual desktop did not start: " + last.stderr)
        out = subprocess.run([self.script, "env"], env=self.env, capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            if line.startswith("export "):
                name, _, value = line[len("export "):].partition("=")
                self.env[name] = shlex.split(value)[0] if value else ""
            elif line.startswith("unset "):
                self.env.pop(line[len("unset "):], None)
        return self

    def __exit__(self, *exc):
        subprocess.run([self.script, "stop"], env=self.env, capture_output=True)

    @contextlib.contextmanager
    def task(self, task):
        t = Task(self, task)
        try:
            t.start()
            yield t
            t.still_running()
        finally:
            t.stop()


class Task:
    """One task's run: its folder under HOME, its program, and the ovrin commands."""

    def __init__(self, desktop, task):
        self.d = desktop
        self.recipe = task
        self.app = task.app
        desktop.runs += 1
        # A HOME of the run's own: no setting, file or reference of another run shows.
        self.dir = os.path.join(desktop.home, f"{desktop.runs:03}-{task.name}")
        os.makedirs(self.dir, mode=0o700)
        self.env = dict(desktop.env)
        self.env.update({
            "HOME": self.dir,
            "XDG_CONFIG_HOME": os.path.join(self.dir, ".config"),
            "XDG_DATA_HOME": os.path.join(self.dir, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.dir, ".cache"),
        })
        self.log = os.path.join(desktop.root, f"{desktop.runs:03}-{task.name}.log")
        self.proc = None
        self.port = 0  # a debugging port a task's program listens on
        self.extra_argv = []  # arguments a task's preparation adds

    def start(self):
        if self.recipe.prepare:
            self.recipe.prepare(self)
        argv = [a.format(dir=self.dir, home=self.d.home, here=HERE, port=self.port) for a in self.recipe.argv]
        argv += self.extra_argv
        env = dict(self.env)
        env.update(self.recipe.env)
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         cwd=self.dir, start_new_session=True)
        ready = self.recipe.ready or 'role=window'
        if not eventually(lambda: self.alive() and self.run("find", ready, "--app", self.app).returncode == 0, 60):
            self.still_running()
            raise TaskFailed(f"{self.recipe.program} never showed {ready} on the accessibility bus")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def still_running(self):
        if not self.alive():
            raise TaskFailed(f"{self.recipe.program} died (exit {self.proc.returncode}); its log: {self.log}")

    def stop(self):
        if self.proc is None:
            return
        for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, sig)
            try:
                self.proc.wait(wait)
                break
            except subprocess.TimeoutExpired:
                continue
        # Helpers the program left in its session (a browser's renderers) go with it.
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.proc.pid, signal.SIGKILL)

    # The ovrin binary, and nothing else, acts on the program.

    def run(self, *args, timeout=60):
        try:
            return subprocess.run([self.d.ovrin, "--compact", *args], env=self.env, capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(args, 124, "", f"ovrin {' '.join(args)} ran past {timeout} s")

    def ovrin(self, *args, timeout=60):
        """One command that must succeed; its output as JSON when it printed JSON."""
        self.still_running()
        done = self.run(*args, timeout=timeout)
        if done.returncode != 0:
            raise TaskFailed(f"ovrin {shlex.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
        try:
            return json.loads(done.stdout)
        except ValueError:
            return done.stdout

    def click(self, selector, **kw):
        return self.ovrin("click", selector, "--app", self.app, **kw)

    def key(self, keys):
        return self.ovrin("key", keys, "--app", self.app)

    def type(self, selector, text, *more):
        return self.ovrin("type", text, "-s", selector, "--app", self.app, *more)

    def find_one(self, selector):
        """What ovrin finds for the selector, when it finds exactly one element; else {}."""
        got = self.run("find", selector, "--app", self.app)
        found = json.loads(got.stdout) if got.returncode == 0 else []
        return found[0] if len(found) == 1 else {}

    def ref(self, role, name, app=None):
        """The reference the task's own interactive snapshot gives the element of this
        role and name, waiting for it to show."""
        line_re = re.compile(r'\[(@e\d+)\] ' + re.escape(role) + r' "' + re.escape(name) + r'"')

        def look():
            snap = self.run("snapshot", "--app", app or self.app, "-i", "-c")
            m = line_re.search(snap.stdout) if snap.returncode == 0 else None
            return m.group(1) if m else None

        self.still_running()
        found = eventually(look, 20, 0.5)
        if not found:
            raise TaskFailed(f'no {role} "{name}" in the snapshot of {app or self.app}')
        return found

    def click_ref(self, role, name, app=None):
        """Clicks the element by the reference the task's own snapshot gives it."""
        return self.ovrin("click", self.ref(role, name, app))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    # Readers that are not ovrin.

    def atspi(self, script, *args):
        """What pyatspi reads of the program (every process of its session: a launcher's
        children too), as JSON (see atspi_reader.py)."""
        done = subprocess.run([PYTHON, os.path.join(HERE, "atspi_reader.py"), script, str(self.proc.pid), *args],
                              env=self.env, capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise TaskFailed("the pyatspi reader failed: " + done.stderr.strip())
        return json.loads(done.stdout)
