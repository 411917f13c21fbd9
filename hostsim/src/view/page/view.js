// The page of `host-sim view`. It draws the facts the session reports and
// turns the user's pointer, keys and buttons into script lines; every line
// runs in the session through the same command table as `host-sim run`. The
// page keeps no state of the session of its own: what it draws is the last
// snapshot the server pushed.
"use strict";

const NS = "http://www.w3.org/2000/svg";
const LANE = 56;        // px per handle in the viewport
const AXIS_START = 150; // px: where each arrow's anchor stands
const AXIS_END = 730;

const view = {
  session: null,   // the server's session number
  steps: [],       // the step frames of this session, oldest first
  state: { inputs: [], handles: [] },
  ended: null,
  next: 0,         // the next event number to ask for
  script: "",
  scales: new Map(), // handle name -> its lane's scale, fixed while dragging
  dragging: null,    // the handle name the pointer holds
};

// ---- sending lines: one in flight, waiting drags coalesced ---------------

const queue = [];
let inFlight = false;

// Queues `line`. A drag of a handle waiting to be sent is replaced by a newer
// drag of the same handle, so a fast pointer never builds a backlog.
function send(line, { coalesce } = {}) {
  if (coalesce) {
    const waiting = queue.find((item) => item.coalesce === coalesce);
    if (waiting) {
      waiting.line = line;
      return waiting.promise;
    }
  }
  const item = { line, coalesce };
  item.promise = new Promise((resolve) => { item.resolve = resolve; });
  queue.push(item);
  pump();
  return item.promise;
}

async function pump() {
  if (inFlight || queue.length === 0) return;
  inFlight = true;
  const item = queue.shift();
  let answer;
  try {
    const response = await fetch("/api/step", {
      method: "POST",
      headers: { "Content-Type": "text/plain" },
      body: item.line,
    });
    answer = response.ok ? await response.json()
                         : { kind: "refused", status: response.status, message: await response.text() };
  } catch (error) {
    answer = { kind: "refused", message: String(error) };
  }
  showOutcome(item.line, answer);
  inFlight = false;
  item.resolve(answer);
  pump();
}

async function post(path) {
  return fetch(path, { method: "POST", headers: { "Content-Type": "text/plain" }, body: "" });
}

function showOutcome(line, answer) {
  const out = document.getElementById("last-outcome");
  const failed = answer.kind !== "step" || answer.status !== 0;
  out.classList.toggle("failed", failed);
  out.textContent = `${line}: ` + (answer.kind === "step"
    ? (answer.status === 0 ? "ok" : `status ${answer.status}: ${answer.message}`)
    : answer.message || answer.kind);
}

// ---- the state, from the server -----------------------------------------

async function loadState() {
  const response = await fetch("/api/state");
  if (!response.ok) {
    document.getElementById("session-status").textContent =
      `refused (${response.status}): open the URL host-sim printed`;
    return false;
  }
  const all = await response.json();
  view.session = all.session;
  view.steps = all.steps;
  view.state = all.state;
  view.ended = all.ended;
  view.next = all.next;
  view.script = all.script;
  render();
  return true;
}

function listen() {
  const events = new EventSource(`/api/events?from=${view.next}`);
  events.onmessage = (message) => {
    view.next += 1;
    const frame = JSON.parse(message.data);
    if (frame.kind === "fresh" || frame.session !== view.session) {
      events.close();
      loadState().then(listen);
      return;
    }
    if (frame.state) view.state = frame.state;
    if (frame.kind === "step") {
      view.steps.push(frame);
      view.script += frame.text + "\n";
    } else if (frame.kind === "ended") {
      view.ended = frame;
    }
    render();
  };
  events.addEventListener("behind", () => {
    events.close();
    loadState().then(listen);
  });
}

// ---- drawing ---------------------------------------------------------------

function el(name, attributes = {}, text) {
  const node = document.createElement(name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function svg(name, attributes = {}, text) {
  const node = document.createElementNS(NS, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function inputNamed(name) {
  return view.state.inputs.find((input) => input.name === name);
}

function format(number) {
  return Number.isInteger(number) ? String(number) : String(Math.round(number * 1e4) / 1e4);
}

// The lane's distance per pixel: room for the maximum (or the distance) and
// a quarter beyond, so that the shaded range past the maximum shows.
function scaleFor(handle, input) {
  if (view.dragging === handle.name && view.scales.has(handle.name))
    return view.scales.get(handle.name);
  let far = Math.max(handle.distance, 1);
  if (input && input.max !== null && input.max !== undefined) far = Math.max(far, input.max);
  const scale = (AXIS_END - AXIS_START) / (far * 1.25);
  view.scales.set(handle.name, scale);
  return scale;
}

function render() {
  const status = document.getElementById("session-status");
  status.textContent = view.ended ? `session ${view.session} ended (status ${view.ended.status})`
                                  : `session ${view.session}: ${view.steps.length} step(s)`;
  renderEnded();
  renderViewport();
  renderMesh();
  renderInputs();
  renderCompanions();
  renderJournal();
  document.getElementById("script").textContent = view.script;
}

function renderEnded() {
  const box = document.getElementById("ended");
  if (!view.ended) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  document.getElementById("ended-message").textContent =
    view.ended.message ? view.ended.message : `The session ended with status ${view.ended.status}.`;
}

// The handles' circles are kept per handle, so that focus and the pointer's
// target survive the frames; the rest of the viewport is drawn anew.
const knobs = new Map();

function renderViewport() {
  const root = document.getElementById("viewport");
  const alive = new Set(view.state.handles.map((handle) => handle.name));
  for (const name of [...knobs.keys()]) if (!alive.has(name)) knobs.delete(name);
  for (const child of [...root.children]) if (!child.classList.contains("handle")) child.remove();
  for (const child of [...root.children]) if (!alive.has(child.dataset.handle)) child.remove();
  const handles = view.state.handles;
  root.setAttribute("height", Math.max(60, handles.length * LANE + 10));
  if (handles.length === 0)
    root.append(svg("text", { x: 20, y: 34, class: "lane-label" }, "no handles: start a command, add a radius input, ask for manipulators"));
  handles.forEach((handle, index) => {
    const y = 30 + index * LANE;
    const input = inputNamed(handle.input);
    const scale = scaleFor(handle, input);
    const at = (distance) => AXIS_START + distance * scale;
    const lane = svg("g", { class: "lane", "data-lane": handle.name });
    lane.append(svg("text", { x: 8, y: y - 4, class: "lane-label" }, handle.name));
    lane.append(svg("text", { x: 8, y: y + 10, class: "lane-label" },
      `axis ${handle.axis}` + (handle.input ? `, ${handle.input}` : ", not bound")));
    const hasMin = input && input.min !== null && input.min !== undefined;
    const hasMax = input && input.max !== null && input.max !== undefined;
    if (hasMin && input.min > 0)
      lane.append(svg("rect", { x: AXIS_START, y: y - 8, width: input.min * scale, height: 16, class: "beyond" }));
    if (hasMax)
      lane.append(svg("rect", { x: at(input.max), y: y - 8, width: Math.max(0, AXIS_END - at(input.max)), height: 16, class: "beyond" }));
    lane.append(svg("line", { x1: AXIS_START, y1: y, x2: AXIS_END, y2: y, class: "axis" }));
    lane.append(svg("polygon", { points: `${AXIS_END},${y - 6} ${AXIS_END + 12},${y} ${AXIS_END},${y + 6}`, class: "arrowhead" }));
    lane.append(svg("circle", { cx: AXIS_START, cy: y, r: 4, class: "anchor" }));
    for (const [has, value, label] of [[hasMin, hasMin && input.min, "min"], [hasMax, hasMax && input.max, "max"]]) {
      if (!has) continue;
      lane.append(svg("line", { x1: at(value), y1: y - 12, x2: at(value), y2: y + 12, class: "limit", "data-limit": label }));
      lane.append(svg("text", { x: at(value) - 10, y: y + 24, class: "limit-label" }, `${label} ${format(value)}`));
    }
    lane.append(svg("text", { x: at(handle.distance) - 10, y: y - 14, class: "limit-label" }, format(handle.distance)));
    root.insertBefore(lane, root.querySelector(".handle"));
    let knob = knobs.get(handle.name);
    if (!knob) {
      knob = svg("circle", { r: 9, tabindex: 0, role: "slider", "aria-label": `${handle.name} distance`, "data-handle": handle.name });
      knob.append(svg("title"));
      knobs.set(handle.name, knob);
      root.append(knob);
    }
    knob.setAttribute("cx", at(handle.distance));
    knob.setAttribute("cy", y);
    knob.setAttribute("class", "handle" + (handle.held ? " held" : ""));
    knob.setAttribute("aria-valuenow", handle.distance);
    knob.setAttribute("data-distance", handle.distance);
    if (hasMin) knob.setAttribute("aria-valuemin", input.min); else knob.removeAttribute("aria-valuemin");
    if (hasMax) knob.setAttribute("aria-valuemax", input.max); else knob.removeAttribute("aria-valuemax");
    knob.firstChild.textContent = `${handle.name}: ${format(handle.distance)}`;
  });
}

// The simulated host's falloff: weight 1 at the centre, 0 at the radius,
// smooth in between.
function falloff(distance, radius) {
  if (!(radius > 0) || distance >= radius) return 0;
  const t = 1 - (distance * distance) / (radius * radius);
  return t * t;
}

function renderMesh() {
  const root = document.getElementById("mesh");
  root.replaceChildren();
  const handle = view.state.handles.find((each) => each.input);
  const input = handle ? inputNamed(handle.input) : undefined;
  const radius = input ? input.value : undefined;
  document.getElementById("mesh-radius").textContent =
    radius === undefined ? "none yet" : `${format(radius)}${input.unit ? " " + input.unit : ""} (${handle.input})`;
  // A patch of 17 by 17 vertices, 200 units across; the radius in the
  // input's unit is taken as those units.
  const count = 17, size = 240, span = 200;
  const step = size / (count - 1);
  for (let row = 0; row < count; ++row) {
    for (let column = 0; column < count; ++column) {
      const x = (column - (count - 1) / 2) * (span / (count - 1));
      const y = (row - (count - 1) / 2) * (span / (count - 1));
      const weight = radius === undefined ? 0 : falloff(Math.hypot(x, y), radius);
      const hue = 240 - 240 * weight; // blue (0) to red (1)
      root.append(svg("circle", {
        cx: 10 + column * step, cy: 10 + row * step, r: 4,
        fill: `hsl(${hue}, 80%, ${weight > 0 ? 50 : 80}%)`,
        "data-weight": weight.toFixed(3),
      }));
    }
  }
}

// Rows are kept per input and only their cells rewritten, so that a value
// being typed survives the frames that arrive meanwhile.
const inputRows = new Map();

function renderInputs() {
  const body = document.querySelector("#inputs tbody");
  const alive = new Set(view.state.inputs.map((input) => input.name));
  for (const [name, row] of inputRows)
    if (!alive.has(name)) { row.remove(); inputRows.delete(name); }
  for (const input of view.state.inputs) {
    const real = input.kind !== "text";
    let row = inputRows.get(input.name);
    if (!row) {
      row = el("tr", { "data-input": input.name });
      for (let i = 0; i < 7; ++i) row.append(el("td"));
      const typing = el("td");
      const form = el("form", { class: "type" });
      const field = el("input", { name: "text", size: 8, "aria-label": `type into ${input.name}`, "data-type": input.name });
      form.append(field, el("button", { type: "submit" }, real ? "type" : "set"));
      form.addEventListener("submit", (event) => {
        event.preventDefault();
        const text = field.value.trim();
        if (text === "") return;
        send(`${real ? "type" : "text"} ${input.name} ${quoted(text)}`);
      });
      typing.append(form);
      row.append(typing);
      inputRows.set(input.name, row);
    }
    body.append(row); // keeps the session's order
    const cells = row.children;
    const texts = [input.name, input.kind, real ? input.unit || "" : "",
      real ? (input.min === null ? "none" : format(input.min)) : "",
      real ? (input.max === null ? "none" : format(input.max)) : "",
      real ? format(input.value) : input.text,
      real ? (input.valid ? "yes" : "no") : ""];
    texts.forEach((text, i) => { if (cells[i].textContent !== text) cells[i].textContent = text; });
    cells[5].setAttribute("data-value", real ? input.value : input.text);
    cells[6].classList.toggle("invalid", real && !input.valid);
  }
}

function renderCompanions() {
  const root = document.getElementById("companions");
  root.replaceChildren();
  if (view.state.handles.length === 0) {
    root.append(el("p", { class: "note" }, "no handles yet"));
    return;
  }
  for (const handle of view.state.handles) {
    root.append(el("h3", {}, `${handle.name} (${handle.companions.length} companion${handle.companions.length === 1 ? "" : "s"}, ${handle.queued} deferred waiting)`));
    const list = el("ul", { "data-companions": handle.name });
    for (const companion of handle.companions) {
      const item = el("li", { "data-module": companion.module || "" });
      item.append(el("span", { class: "module" }, companion.module ? `${companion.module}: ` : "(no loaded module): "),
                  document.createTextNode(companion.description));
      list.append(item);
    }
    root.append(list);
  }
}

function eventText(record) {
  return [record.kind, record.subject, record.peer, record.number !== null ? format(record.number) : record.text]
    .filter((part) => part !== null && part !== undefined && part !== "").join(" ");
}

function renderJournal() {
  const root = document.getElementById("journal");
  root.replaceChildren();
  for (let i = view.steps.length - 1; i >= 0; --i) {
    const frame = view.steps[i];
    const item = el("li", { "data-step": frame.number });
    const headline = frame.trace.find((record) => record.record === "step");
    item.append(el("div", { class: "step-line" + (frame.status !== 0 ? " failed" : "") },
      `${frame.number}. ${frame.text}` + (frame.status !== 0 ? `: ${frame.message}` : headline && headline.outcome ? ` → ${headline.outcome}` : "")));
    for (const record of frame.trace)
      if (record.record === "event") item.append(el("div", { class: "event" }, eventText(record)));
    root.append(item);
  }
}

function quoted(text) {
  return /[\s"#]/.test(text) ? `"${text.replace(/"/g, "")}"` : text;
}

// ---- pointer and keys --------------------------------------------------------

function distanceAt(handleName, clientX) {
  const root = document.getElementById("viewport");
  const box = root.getBoundingClientRect();
  const x = (clientX - box.left) * (root.width.baseVal.value / box.width);
  const scale = view.scales.get(handleName);
  return Math.round(((x - AXIS_START) / scale) * 100) / 100;
}

function setUpPointer() {
  const root = document.getElementById("viewport");
  root.addEventListener("pointerdown", (event) => {
    const name = event.target.dataset && event.target.dataset.handle;
    if (!name) return;
    event.preventDefault();
    root.setPointerCapture(event.pointerId);
    view.dragging = name;
    send(`hold ${name}`);
  });
  root.addEventListener("pointermove", (event) => {
    if (!view.dragging) return;
    send(`drag ${view.dragging} ${distanceAt(view.dragging, event.clientX)}`, { coalesce: `drag ${view.dragging}` });
  });
  const up = () => {
    if (!view.dragging) return;
    const name = view.dragging;
    view.dragging = null;
    send(`release ${name}`);
  };
  root.addEventListener("pointerup", up);
  root.addEventListener("pointercancel", up);
  root.addEventListener("keydown", (event) => {
    const name = event.target.dataset && event.target.dataset.handle;
    if (!name) return;
    const direction = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1 }[event.key];
    if (!direction) return;
    event.preventDefault();
    const handle = view.state.handles.find((each) => each.name === name);
    const input = inputNamed(handle.input);
    const step = keyStep(input);
    const target = Math.round((handle.distance + direction * step * (event.shiftKey ? 10 : 1)) * 1e4) / 1e4;
    send(`drag ${name} ${target}`);
  });
}

// One key press moves a hundredth of the input's range, or 1 without one.
function keyStep(input) {
  if (input && input.min !== null && input.max !== null && input.max > input.min)
    return (input.max - input.min) / 100;
  return 1;
}

function setUpControls() {
  document.querySelectorAll("button[data-line]").forEach((button) =>
    button.addEventListener("click", () => send(button.dataset.line)));
  document.getElementById("add-input").addEventListener("submit", (event) => {
    event.preventDefault();
    const form = event.target;
    const kind = form.elements["kind"].value;
    let line = `input ${kind}`;
    if (kind !== "text") {
      for (const key of ["unit", "min", "max", "value"]) {
        const value = form.elements[key].value.trim();
        if (value !== "") line += ` ${key}=${quoted(value)}`;
      }
    }
    send(line);
  });
  const companion = document.getElementById("companion");
  companion.addEventListener("submit", (event) => {
    event.preventDefault();
    const name = companion.elements["name"].value.trim() || "companion";
    send(name === "companion" ? "load companion" : `load companion as=${name}`);
  });
  document.getElementById("unload-companion").addEventListener("click", () =>
    send(`unload ${companion.elements["name"].value.trim() || "companion"}`));
  document.getElementById("free-step").addEventListener("submit", (event) => {
    event.preventDefault();
    const field = event.target.elements["line"];
    if (field.value.trim() !== "") send(field.value.trim());
  });
  document.getElementById("fresh").addEventListener("click", () => post("/api/fresh"));
  document.getElementById("quit").addEventListener("click", async () => {
    await post("/api/quit");
    document.getElementById("session-status").textContent = "quit: the server has stopped";
  });
}

async function start() {
  // The token opened the page and set a cookie; it stays out of the history.
  if (location.search) history.replaceState(null, "", "/");
  setUpControls();
  setUpPointer();
  if (await loadState()) listen();
}

start();
