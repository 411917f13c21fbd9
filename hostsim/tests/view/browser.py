"""Debian's Chromium, headless, driven through chromedriver by Selenium, for
the browser view's tests and its benchmark. Everything is reached at
127.0.0.1 by address, never by the name localhost, which a machine or
container without /etc/hosts does not resolve."""
import os
import signal
import shutil
import subprocess
import sys
import time

from viewserver import fail

# Debian's python3-selenium, also when another Python comes first on PATH.
if "/usr/lib/python3/dist-packages" not in sys.path:
    sys.path.append("/usr/lib/python3/dist-packages")
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common import utils
except ImportError as error:
    fail(f"Selenium is missing ({error}): bash scripts/setup.sh installs python3-selenium")


def find_program(setting, *names):
    given = os.environ.get(setting)
    if given:
        return given
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    fail(f"no {names[0]} on PATH (set {setting}): bash scripts/setup.sh installs "
         "chromium and chromium-driver")


class LoopbackService(Service):
    """chromedriver, reached at 127.0.0.1."""

    @property
    def service_url(self):
        return f"http://127.0.0.1:{self.port}"

    def is_connectable(self):
        return utils.is_connectable(self.port, "127.0.0.1")


class Browser:
    """Chromium with its DevTools on 127.0.0.1, and chromedriver attached to
    it there: left to start Chromium itself, chromedriver would talk to it
    by the name localhost too. `driver` is Selenium's; close() ends both."""

    def __init__(self, profile, downloads=None, extra_flags=(), seconds=30):
        self.profile = os.path.abspath(profile)
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--remote-debugging-port=0",
                 *extra_flags]
        # The sandbox needs a user it can drop to; as root there is none.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.process = subprocess.Popen(
            [find_program("HOSTSIM_CHROMIUM", "chromium", "chromium-browser"), *flags,
             "about:blank"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.driver = None
        try:
            port = self._devtools_port(profile, seconds)
            options = webdriver.ChromeOptions()
            options.debugger_address = f"127.0.0.1:{port}"
            service = LoopbackService(
                executable_path=find_program("HOSTSIM_CHROMEDRIVER", "chromedriver"))
            self.driver = webdriver.Chrome(service=service, options=options)
            if downloads:
                self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                            {"behavior": "allow", "downloadPath": downloads})
        except BaseException:
            self.close()
            raise

    def _devtools_port(self, profile, seconds):
        # Chromium writes the port it chose into the profile.
        written = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                fail(f"Chromium exited with status {self.process.returncode} at start")
            try:
                with open(written) as text:
                    first = text.readline().strip()
                if first.isdigit():
                    return int(first)
            except OSError:
                pass
            time.sleep(0.05)
        fail(f"Chromium wrote no DevTools port in {seconds} s")

    def close(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # the browser may be gone already
                pass
        # Chromium's helpers (renderers, the crash handler) outlive its main
        # process and go on writing into the profile for a moment; the whole
        # group ends here, so that the profile's folder can be removed.
        self._signal_group(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass
        self._signal_group(signal.SIGKILL)
        self.process.wait()
        # Its crash handlers start sessions of their own, outside the group;
        # they are told by the profile they were given.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            strays = self._profile_users()
            if not self._group_alive() and not strays:
                break
            for pid in strays:
                try:
                    os.kill(pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
            time.sleep(0.05)

    def _profile_users(self):
        mark = os.fsencode(self.profile)
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as text:
                    if mark in text.read():
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def _signal_group(self, number):
        try:
            os.killpg(self.process.pid, number)
        except (ProcessLookupError, PermissionError):
            pass

    def _group_alive(self):
        try:
            os.killpg(self.process.pid, 0)
            return True
        except (ProcessLookupError, PermissionError):
            return False
