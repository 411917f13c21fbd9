#!/usr/bin/env python3
"""The browser view in a real browser: Debian's Chromium, headless, driven
through chromedriver by Selenium. A person's session, step by step: the page
opens only with the token, buttons start a command, a pointer drag past the
maximum stops there, typing moves the handle and does not while it is held,
the companions appear after the deferred callbacks, the journal shows each
step's events, the downloaded recording replays; then a build of the module
that crashes is shown with its step, and the fresh session works.
  check_browser.py HOST_SIM CRASHING_MODULE ARTEFACT_DIR
Then a pointer gesture on its own (held throughout; one hold and one release
in the recording, which replays), a page reloaded five times, and a page
whose event stream is refused."""
import glob
import os
import socket
import subprocess
import sys
import tempfile
import time

from browser import Browser
from viewserver import View, fail

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 20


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

    def free_step(self, line, wanted_status=0):
        field = self.find("#free-step input")
        field.clear()
        return self.act(line, lambda: field.send_keys(line + Keys.ENTER), wanted_status)

    def type_into(self, name, text):
        field = self.find(f'input[data-type="{name}"]')
        field.clear()
        self.act(f"type {text}", lambda: field.send_keys(text + Keys.ENTER))


def refused(driver, url, what):
    driver.get(url)
    body = driver.find_element(By.TAG_NAME, "body").text
    if driver.find_elements(By.ID, "viewport") or "access token" not in body and "Host" not in body:
        fail(f"{what}: the page was served ({body[:200]!r})")


def fields_fit(driver):
    """Every field and button lies inside its panel."""
    outside = driver.execute_script("""
        const out = [];
        for (const section of document.querySelectorAll("main section")) {
          const box = section.getBoundingClientRect();
          for (const field of section.querySelectorAll("input, button, select")) {
            const r = field.getBoundingClientRect();
            if (r.width === 0) continue;
            if (r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom)
              out.push(`${section.id}: ${field.outerHTML.slice(0, 80)} at ${r.left}-${r.right}, ` +
                       `the panel ${box.left}-${box.right}`);
          }
        }
        return out;""")
    if outside:
        fail("fields beyond their panels:\n" + "\n".join(outside))


def falloff_shows_the_radius(page):
    """At the input's minimum, at its maximum and between, the picture shows
    the radius: several dots inside it (weight above 0), some outside."""
    for radius in ("0.5", "3", "100", "10"):
        page.type_into("input#1", radius)
        page.wait(f"the value {radius}", lambda: page.value() == float(radius))
        page.wait(f"the mesh at {radius}", lambda: page.text("#mesh-radius").startswith(radius + " mm"))
        weights = page.driver.execute_script(
            "return [...document.querySelectorAll('#mesh circle')].map((dot) => +dot.dataset.weight);")
        inside = sum(1 for weight in weights if weight > 0)
        if inside < 9 or inside == len(weights):
            fail(f"at radius {radius} the falloff covers {inside} of {len(weights)} dots")


# Counts what changes under each of the page's parts while a step is shown.
OBSERVE = """
    for (const observer of window.observers || []) observer.disconnect();
    window.observers = [];
    const seen = window.seen = {};
    // The inputs: their rows only, not the cells' texts.
    const parts = { journal: "#journal", mesh: "#mesh", script: "#script",
                    inputs: "#inputs tbody", viewport: "#viewport" };
    for (const [id, css] of Object.entries(parts)) {
      seen[id] = { added: 0, removed: 0, changed: 0 };
      const observer = new MutationObserver((records) => {
        for (const record of records) {
          seen[id].added += record.addedNodes.length;
          seen[id].removed += record.removedNodes.length;
          if (record.type === "attributes") seen[id].changed += 1;
        }
      });
      observer.observe(document.querySelector(css),
                       { childList: true, attributes: true, subtree: id !== "inputs" });
      window.observers.push(observer);
    }"""


def draws_only_what_changed(page):
    """A step adds one item to the journal and one line to the script and
    rebuilds neither; the mesh and the handle's lane are redrawn when the
    radius changes and not for a step that leaves it; the inputs' rows stay."""
    cases = [
        # (step, the journal's, the mesh's attributes change)
        ("say nothing changes", False),
        ("value input#1 12", True),
        ("limits input#1 min=1", True),
        ("say the radius stays", False),
    ]
    for line, mesh_changes in cases:
        page.driver.execute_script(OBSERVE)
        page.free_step(line)
        seen = page.driver.execute_script("return window.seen;")
        if seen["journal"]["added"] != 1 or seen["journal"]["removed"] != 0:
            fail(f"{line}: the journal was rebuilt: {seen['journal']}")
        if seen["script"]["added"] != 1 or seen["script"]["removed"] != 0:
            fail(f"{line}: the script was rebuilt: {seen['script']}")
        if (seen["mesh"]["changed"] > 0) != mesh_changes or seen["mesh"]["added"] != 0:
            fail(f"{line}: the mesh {'was not' if mesh_changes else 'was'} redrawn: {seen['mesh']}")
        # No input came or went: no row is put anew; nor is a lane whose
        # handle did not change.
        if seen["inputs"]["added"] + seen["inputs"]["removed"] != 0:
            fail(f"{line}: the inputs' rows were put anew: {seen['inputs']}")
        if not mesh_changes and seen["viewport"]["added"] + seen["viewport"]["removed"] != 0:
            fail(f"{line}: the viewport was redrawn: {seen['viewport']}")
    page.free_step("limits input#1 min=0.5")


def prepared(host_sim, driver):
    """A view with a command, a radius input and its handle, and the page
    showing it."""
    view = View(host_sim)
    for line in ("load module", "command interactive",
                 "input radius unit=mm min=0.5 max=100 value=10", "manipulators"):
        if view.step(line).get("status") != 0:
            view.stop()
            fail(f"{line} did not run")
    driver.get(view.url)
    page = Page(driver)
    page.wait("the handle", lambda: page.handle() is not None)
    return view, page


def download(page, browser, folder):
    os.makedirs(folder)
    browser.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": folder})
    page.find("#download").click()
    recording = os.path.join(folder, "host-sim-view-session.hsim")
    page.wait("the download", lambda: os.path.exists(recording) and not glob.glob(
        os.path.join(folder, "*.crdownload")))
    with open(recording) as text:
        return recording, text.read()


def pointer_gesture(browser, host_sim, scratch):
    """Pointer down, moves, up: one hold, the drags inside it, one release;
    the handle is held from the first frame to the release."""
    driver = browser.driver
    view, page = prepared(host_sim, driver)
    try:
        # Every drawing of the handle during the gesture, as it happens: one
        # chain of actions (chromedriver lets go of the button between two).
        driver.execute_script("""
            window.drawn = [];
            const knob = document.querySelector('#viewport [data-handle="manipulator#1"]');
            new MutationObserver(() => window.drawn.push(
                [knob.classList.contains("held"), +knob.dataset.distance]))
              .observe(knob, { attributes: true, attributeFilter: ["class", "data-distance"] });""")
        actions = ActionChains(driver, duration=10)
        actions.move_to_element(page.handle()).click_and_hold().pause(0.5)
        for _ in range(6):
            actions.move_by_offset(40, 0).pause(0.3)
        actions.release().perform()
        page.wait("the release", lambda: "release manipulator#1" in page.text("#journal > li"))
        drawn = driver.execute_script("return window.drawn;")
        # Held from the hold's frame to the release's, at every distance.
        held = [flag for flag, _ in drawn]
        first = held.index(True) if True in held else len(held)
        last = len(held) - 1 - held[::-1].index(True) if True in held else -1
        moved = {distance for flag, distance in drawn[first:last + 1]}
        if False in held[first:last + 1] or held[-1] or len(moved) < 2:
            fail(f"the handle as drawn during the gesture (held, distance): {drawn}")
        if not page.text("#journal > li").startswith(f"{page.steps()}. release manipulator#1"):
            fail(f"the newest step is not the release: {page.text('#journal > li')!r}")
        recording, text = download(page, browser, os.path.join(scratch, "gesture"))
        lines = [line.split()[0] for line in text.splitlines()
                 if line.split() and line.split()[0] in ("hold", "drag", "release")]
        if lines.count("hold") != 1 or lines.count("release") != 1 or \
                lines[0] != "hold" or lines[-1] != "release" or not 1 <= lines.count("drag") <= 6:
            fail(f"the recording's gesture is {lines}:\n{text}")
        replay = subprocess.run([host_sim, "-q", "run", recording], capture_output=True,
                                timeout=60)
        if replay.returncode != 0:
            fail(f"the gesture's recording does not replay: {replay.stderr!r}\n{text}")

        # The gesture ends however the page loses the pointer: told so by
        # the browser's events, sent here for the pointer that holds it
        # (chromedriver gives no way to cancel a pointer or take its capture).
        driver.execute_script(
            "document.getElementById('viewport').addEventListener("
            "'pointerdown', (event) => { window.holding = event.pointerId; }, true);")
        lose = ("document.getElementById('viewport').dispatchEvent(new PointerEvent("
                "arguments[0], { pointerId: window.holding, bubbles: true }));")
        endings = [
            ("pointer cancel", lambda: driver.execute_script(lose, "pointercancel")),
            ("the capture lost", lambda: driver.execute_script(lose, "lostpointercapture")),
        ]
        for what, end in endings:
            ActionChains(driver).move_to_element(page.handle()).click_and_hold().perform()
            page.wait(f"the handle held before {what}", page.held)
            end()
            page.wait(f"the release on {what}", lambda: not page.held())
            if not page.text("#journal > li").startswith(f"{page.steps()}. release manipulator#1"):
                fail(f"{what}: the newest step is {page.text('#journal > li')!r}")
            ActionChains(driver).release().perform()
        view.quit()
    finally:
        view.stop()


def reloads(browser, host_sim):
    """A page reloaded five times still shows the steps that come after."""
    driver = browser.driver
    view, page = prepared(host_sim, driver)
    try:
        for reload in range(1, 6):
            driver.refresh()
            page.wait(f"reload {reload}", lambda: "session 1" in page.text("#session-status"))
            view.step(f"say after reload {reload}")
            page.wait(f"the step after reload {reload}",
                      lambda: f"say after reload {reload}" in page.text("#journal > li"))
        page.free_step("say from the page")
        if page.text("#connection"):
            fail(f"the page says {page.text('#connection')!r} while connected")
        view.quit()
    finally:
        view.stop()


def refused_stream(browser, host_sim):
    """A page whose event stream is refused says so, and connects once it
    can."""
    view = View(host_sim)
    others = []
    try:
        view.step("load module")
        for _ in range(4):
            other = socket.create_connection(("127.0.0.1", view.port), timeout=30)
            other.sendall((f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{view.port}\r\n"
                           f"Cookie: {view.cookie}\r\n\r\n").encode())
            if not other.recv(4096).startswith(b"HTTP/1.1 200"):
                fail("another page's event stream was refused")
            others.append(other)
        driver = browser.driver
        driver.get(view.url)
        page = Page(driver)
        page.wait("the page saying it is not connected",
                  lambda: "not connected" in page.text("#connection"))
        others.pop().close()
        page.wait("the page connected", lambda: page.text("#connection") == "")
        view.step("say connected at last")
        page.wait("the step after connecting",
                  lambda: "say connected at last" in page.text("#journal > li"))
        view.quit()
    finally:
        for other in others:
            other.close()
        view.stop()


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
        # Each companion is labelled with the module that made it.
        label = page.attribute('[data-companions="manipulator#1"] li', "data-module")
        said = page.text('[data-companions="manipulator#1"] li')
        if label != "companion" or not said.startswith("companion: radius readout"):
            fail(f"the companion is labelled {label!r}: {said!r}")
        fields_fit(driver)
        falloff_shows_the_radius(page)
        draws_only_what_changed(page)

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
        browser = Browser(os.path.join(scratch, "profile"), downloads, (
            "--window-size=1280,1500",
            # A name of another site that resolves to this machine, as a
            # rebinding attacker's would.
            "--host-resolver-rules=MAP rebind.test 127.0.0.1"))
        try:
            driver = browser.driver
            default_session(driver, host_sim, artefacts, downloads)
            crashing_module(driver, host_sim, crashing)
            pointer_gesture(browser, host_sim, scratch)
            reloads(browser, host_sim)
            refused_stream(browser, host_sim)
        finally:
            browser.close()
    print("ok")


if __name__ == "__main__":
    main()
