#!/usr/bin/env python3
"""The browser view in a real browser: Debian's Chromium, headless, driven
through chromedriver by Selenium. A person's session, step by step: the page
opens only with the token, buttons start a command, a pointer drag past the
maximum stops there, typing moves the handle and does not while it is held,
the companions appear after the deferred callbacks, the journal shows each
step's events, the downloaded recording replays; then a build of the module
that crashes is shown with its step, and the fresh session works.
  check_browser.py HOST_SIM CRASHING_MODULE ARTEFACT_DIR"""
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from viewserver import View, fail

# Debian's python3-selenium, also when another Python comes first on PATH.
if "/usr/lib/python3/dist-packages" not in sys.path:
    sys.path.append("/usr/lib/python3/dist-packages")
try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as error:
    fail(f"Selenium is missing ({error}): bash scripts/setup.sh installs python3-selenium")

WAIT = 20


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


def start_browser(downloads, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = find_program("HOSTSIM_CHROMIUM", "chromium", "chromium-browser")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1280,1500",
                 # A name of another site that resolves to this machine, as a
                 # rebinding attacker's would.
                 "--host-resolver-rules=MAP rebind.test 127.0.0.1"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads, "download.prompt_for_download": False})
    # Selenium reaches chromedriver by the name localhost; a system without
    # /etc/hosts (a bare chroot) would otherwise fail with "Can not connect to
    # the Service".
    try:
        socket.getaddrinfo("localhost", None)
    except OSError as error:
        fail("the name localhost does not resolve on this machine (%s): Selenium needs it to "
             "reach chromedriver; add '127.0.0.1 localhost' to /etc/hosts" % error)
    service = Service(executable_path=find_program("HOSTSIM_CHROMEDRIVER", "chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": downloads})
    return driver


class Page:
    def __init__(self, driver):
        self.driver = driver

    def wait(self, what, condition, seconds=WAIT):
        try:
            return WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(
                lambda _: condition())
        except TimeoutException:
            fail(f"timed out waiting for {what}; the page says:\n"
                 f"{self.driver.find_element(By.TAG_NAME, 'body').text[:3000]}")

    def find(self, css):
        found = self.driver.find_elements(By.CSS_SELECTOR, css)
        return found[0] if found else None

    def text(self, css):
        """Read in one go, as the page may redraw between two calls."""
        return self.driver.execute_script(
            "const found = document.querySelector(arguments[0]);"
            "return found ? found.innerText : '';", css)

    def steps(self):
        return self.driver.execute_script("return document.querySelectorAll('#journal > li').length;")

    def act(self, what, action, wanted_status=0):
        """Does `action` (one step) and waits for its frame in the journal."""
        before = self.steps()
        action()
        self.wait(f"the step of {what}", lambda: self.steps() > before)
        newest = self.text("#journal > li")
        failed = "failed" in (self.attribute("#journal > li .step-line", "class") or "")
        if failed != (wanted_status != 0):
            fail(f"{what}: {newest}")
        return newest

    def button(self, line):
        self.act(line, lambda: self.find(f'button[data-line="{line}"]').click())

    def handle(self, name="manipulator#1"):
        return self.find(f'#viewport [data-handle="{name}"]')

    def attribute(self, css, name):
        """Read in one go, as the page may redraw between two calls."""
        return self.driver.execute_script(
            "const found = document.querySelector(arguments[0]);"
            "return found ? found.getAttribute(arguments[1]) : null;", css, name)

    def number(self, css, name):
        text = self.attribute(css, name)
        return float(text) if text is not None else None

    def distance(self, name="manipulator#1"):
        return self.number(f'#viewport [data-handle="{name}"]', "data-distance")

    def value(self, name="input#1"):
        return self.number(f'#inputs tr[data-input="{name}"] td[data-value]', "data-value")

    def held(self, name="manipulator#1"):
        return "held" in (self.attribute(f'#viewport [data-handle="{name}"]', "class") or "")

    def type_into(self, name, text):
        field = self.find(f'input[data-type="{name}"]')
        field.clear()
        self.act(f"type {text}", lambda: field.send_keys(text + Keys.ENTER))


def refused(driver, url, what):
    driver.get(url)
    body = driver.find_element(By.TAG_NAME, "body").text
    if driver.find_elements(By.ID, "viewport") or "access token" not in body and "Host" not in body:
        fail(f"{what}: the page was served ({body[:200]!r})")


def default_session(driver, host_sim, artefacts, downloads):
    view = View(host_sim)
    try:
        refused(driver, f"http://127.0.0.1:{view.port}/", "without the token")
        refused(driver, f"http://rebind.test:{view.port}/?token={view.token}", "a foreign Host")
        driver.get(view.url)
        page = Page(driver)
        page.wait("the session", lambda: "session 1" in page.text("#session-status"))
        if "token" in driver.current_url:
            fail(f"the token stays in the address bar: {driver.current_url}")

        page.button("load module")
        journal = page.text("#journal > li")
        for event in ("register registration#1 VudadiVIvizavIRAddIn",
                      "register registration#3 SoftSelectRadiusManipulator"):
            if event not in journal:
                fail(f"the journal of load module lacks {event!r}: {journal!r}")
        page.act("load companion", lambda: page.find("#companion button[name=load]").click())
        page.button("command interactive")
        page.act("add input", lambda: page.find("#add-input button[type=submit]").click())
        if page.value() != 10:
            fail(f"the new input's value is {page.value()}")
        page.button("manipulators")
        if "subscribe manipulator#1 input#1" not in page.text("#journal > li"):
            fail(f"the journal of manipulators: {page.text('#journal > li')!r}")
        page.wait("the handle", lambda: page.handle() is not None)
        if page.text('[data-companions="manipulator#1"]'):
            fail("a companion before the deferred callbacks")
        page.button("deferred")
        page.wait("the companion's description",
                  lambda: page.text('[data-companions="manipulator#1"] li') != "")

        # A pointer drag far past the maximum: the handle stops there.
        handle = page.handle()
        maximum = page.find('#viewport [data-limit="max"]')
        actions = ActionChains(driver, duration=10)
        actions.move_to_element(handle).click_and_hold()
        for _ in range(12):
            actions.move_by_offset(40, 0)
        actions.release().perform()
        page.wait("the handle at the maximum", lambda: page.distance() == 100)
        page.wait("the input at the maximum", lambda: page.value() == 100)
        page.wait("the release", lambda: "release manipulator#1" in page.text("#journal > li"))
        knob_x = page.number('#viewport [data-handle="manipulator#1"]', "cx")
        limit_x = page.number('#viewport [data-limit="max"]', "x1")
        if abs(knob_x - limit_x) > 0.5:
            fail(f"the handle is drawn at {knob_x}, the maximum at {limit_x}")
        if "hold manipulator#1" not in page.text("#script"):
            fail("the pointer going down was no hold step")
        drags = page.text("#script").count("drag manipulator#1")
        if drags < 1 or drags > 12:
            fail(f"{drags} drag steps for 12 pointer moves")

        # Typing a value moves the handle.
        page.type_into("input#1", "42")
        page.wait("the handle at 42", lambda: page.distance() == 42)
        if page.value() != 42:
            fail(f"typed 42, the input holds {page.value()}")
        artefact = os.path.join(artefacts, "view-default-session.png")
        driver.save_screenshot(artefact)

        # Held, the handle does not follow the input's value.
        ActionChains(driver).move_to_element(page.handle()).click_and_hold().perform()
        page.wait("the handle held", page.held)
        page.type_into("input#1", "30")
        page.wait("the value 30", lambda: page.value() == 30)
        if page.distance() != 42:
            fail(f"a held handle moved with the value, to {page.distance()}")
        ActionChains(driver).release().perform()
        page.wait("the handle let go", lambda: not page.held())

        # The keys: a step is a hundredth of the range.
        before = page.distance()
        page.act("the right arrow", lambda: page.handle().send_keys(Keys.ARROW_RIGHT))
        page.wait("a key step", lambda: page.distance() == round(before + 0.995, 4))
        page.act("shift left", lambda: page.handle().send_keys(Keys.SHIFT + Keys.ARROW_LEFT))
        page.wait("ten key steps", lambda: page.distance() == round(before + 0.995 - 9.95, 4))

        # Refused steps are shown as refused and recorded as such.
        page.act("a step that cannot run", lambda: (
            page.find("#free-step input").send_keys("drag manipulator#7 5" + Keys.ENTER)), 2)
        if "manipulator#7" not in page.text("#last-outcome"):
            fail(f"the refusal is not shown: {page.text('#last-outcome')!r}")

        # The journal has a line per step, newest first.
        numbers = driver.execute_script(
            "return [...document.querySelectorAll('#journal > li')].map((item) => +item.dataset.step);")
        if numbers != sorted(numbers, reverse=True) or numbers[0] != len(numbers):
            fail(f"the journal's steps: {numbers}")

        # The recording downloads and replays.
        page.find("#download").click()
        recording = os.path.join(downloads, "host-sim-view-session.hsim")
        page.wait("the download", lambda: os.path.exists(recording) and not glob.glob(
            os.path.join(downloads, "*.crdownload")))
        replay = subprocess.run([host_sim, "-q", "run", recording], capture_output=True,
                                timeout=60)
        if replay.returncode != 0:
            fail(f"the downloaded recording does not replay: {replay.stderr!r}\n"
                 f"{open(recording).read()}")
        with open(recording) as text:
            if "drag manipulator#1" not in text.read():
                fail("the recording lacks the drags")
        page.find("#quit").click()
        try:
            status = view.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the page's quit did not stop host-sim view")
        # 2: the step that could not run, as at the prompt.
        if status != 2:
            fail(f"host-sim view ended with {status}, not 2")
    finally:
        view.stop()


def crashing_module(driver, host_sim, crashing):
    view = View(host_sim, "--module", crashing)
    try:
        driver.get(view.url)
        page = Page(driver)
        page.wait("the session", lambda: "session 1" in page.text("#session-status"))
        page.button("load module")
        page.button("command interactive")
        page.act("add input", lambda: page.find("#add-input button[type=submit]").click())
        page.button("manipulators")
        page.wait("the handle", lambda: page.handle() is not None)
        # Below the minimum this build crashes.
        ActionChains(driver).move_to_element(page.handle()).click_and_hold() \
            .move_by_offset(-100, 0).release().perform()
        page.wait("the crash", lambda: page.find("#ended").is_displayed())
        said = page.text("#ended-message")
        if "crashed during step view:" not in said or "(drag manipulator#1 -" not in said \
                or "SIG" not in said:
            fail(f"the crash is shown as {said!r}")
        page.find("#fresh").click()
        page.wait("a fresh session", lambda: "session 2" in page.text("#session-status")
                  and not page.find("#ended").is_displayed())
        page.button("load module")
        if "register registration#1" not in page.text("#journal > li"):
            fail("the fresh session's journal")
    finally:
        view.stop()


def main():
    host_sim, crashing, artefacts = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(artefacts, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="host-sim-view-") as scratch:
        downloads = os.path.join(scratch, "downloads")
        os.makedirs(downloads)
        driver = start_browser(downloads, os.path.join(scratch, "profile"))
        try:
            default_session(driver, host_sim, artefacts, downloads)
            crashing_module(driver, host_sim, crashing)
        finally:
            driver.quit()
    print("ok")


if __name__ == "__main__":
    main()
