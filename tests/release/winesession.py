"""A fresh Wine prefix of its own (with its own home, so its own Documents) for one test, made by
the project's wine-env and removed afterwards; the display is the caller's when there is one."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


class WineSession:
    def __enter__(self):
        env = {k: v for k, v in os.environ.items() if k not in ("WINEPREFIX", "NUVRA_WINE_READY")}
        script = ('. scripts/wine-env >&2; python3 -c "import json,os; print(json.dumps('
                  'dict(env=dict(os.environ), owned=os.sys.argv[1], xvfb=os.sys.argv[2])))" '
                  '"$NUVRA_WINE_OWNED" "${NUVRA_XVFB_PID:-}"')
        out = subprocess.run(["bash", "-c", script], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300, check=True)
        state = json.loads(out.stdout.decode().strip().splitlines()[-1])
        self.env, self.owned, self.xvfb = state["env"], state["owned"], state["xvfb"]
        self.prefix = self.env["WINEPREFIX"]
        self.logs = tempfile.mkdtemp(prefix="nuvra-release-")
        self._open = []
        return self

    def __exit__(self, *exc):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        for f in self._open:
            f.close()
        if "prefix" in self.owned:
            shutil.rmtree(self.prefix, ignore_errors=True)
            try:
                os.remove(self.prefix + ".boot.log")
            except OSError:
                pass
        if "xvfb" in self.owned and self.xvfb:
            try:
                os.kill(int(self.xvfb), signal.SIGTERM)
            except OSError:
                pass
        shutil.rmtree(self.logs, ignore_errors=True)

    def _log(self, name):
        # Files, not pipes: Wine's services inherit the handles and would hold a pipe open.
        return open(os.path.join(self.logs, name), "w+b")

    def run(self, *args, timeout=300):
        """Runs a Windows program to its end: (exit code, what it printed)."""
        with self._log("run.log") as log:
            rc = subprocess.run([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, timeout=timeout).returncode
            log.seek(0)
            return rc, log.read().decode("utf-8", "replace")

    def start(self, *args):
        """Starts a Windows program and leaves it running."""
        log = self._log("start-%d.log" % time.monotonic_ns())
        self._open.append(log)
        return subprocess.Popen([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT)

    def processes(self, image):
        """This prefix's running processes whose program file is named image: [(id, program)]."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("WINEPREFIX=" + self.prefix).encode() not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    program = f.read().split(b"\0")[0].decode("utf-8", "replace")
            except OSError:
                continue
            if program.replace("/", "\\").rsplit("\\", 1)[-1].lower() == image.lower():
                found.append((int(pid), program))
        return found

    def expand(self, variable):
        """A Windows environment variable of the prefix, e.g. LOCALAPPDATA."""
        rc, out = self.run("cmd", "/c", "echo", "%" + variable + "%")
        value = out.strip().splitlines()[-1].strip() if out.strip() else ""
        if rc != 0 or not value or "%" in value:
            raise RuntimeError("Wine did not expand %" + variable + "%: " + out)
        return value

    def unix(self, windows_path):
        """The prefix's C: drive path as a path of this machine."""
        drive, _, rest = windows_path.partition(":")
        if drive.upper() != "C":
            raise ValueError("not on drive C: " + windows_path)
        return os.path.join(self.prefix, "drive_c", *[p for p in rest.split("\\") if p])

    def reg_query(self, key):
        """The values under a registry key as {name: data}, or None when the key is absent."""
        rc, out = self.run("reg", "query", key)
        if rc != 0:
            return None
        values = {}
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values
