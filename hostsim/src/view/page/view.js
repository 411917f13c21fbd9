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
const KEPT_STEPS = 500; // as many as the server keeps for a page

const view = {
  session: null,   // the server's session number
  steps: [],       // the step frames of this session, oldest first
  state: { inputs: [], handles: [] },
  ended: null,
  next: 0,         // the next event number to ask for
  script: "",
  scales: new Map(), // handle name -> its lane's scale, fixed while dragging
  dragging: null,    // the handle name the pointer holds
  pointer: null,     // and the pointer that holds it
};

// ---- sending lines: one in flight, waiting drags coalesced ---------------

const queue = [];
let inFlight = false;

// Queues `line`. A drag of a handle waiting last in the queue is replaced by
// a newer drag of the same handle, so a fast pointer never builds a backlog;
// a drag is never merged across a line queued after it (a release, the next
// gesture's hold).
function send(line, { coalesce } = {}) {
  const last = queue[queue.length - 1];
  if (coalesce && last && last.coalesce === coalesce) {
    last.line = line;
    return last.promise;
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

// The whole state, as when the page opens: after a reconnection, a fresh
// session or falling behind. False when the server did not give it.
async function loadState() {
  let all;
  try {
    const response = await fetch("/api/state");
    if (response.status === 403) {
      showConnection(`refused (${response.status}): open the URL host-sim printed`);
      return false;
    }
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    all = await response.json();
  } catch (error) {
    return false;
  }
  view.session = all.session;
  view.steps = all.steps;
  view.state = all.state;
  view.ended = all.ended;
  view.next = all.next;
  view.script = all.script;
  rebuildJournal();
  render();
  return true;
}

// The event stream, reopened by the page itself: EventSource would reconnect
// from the number it was first opened with (and so repeat events), and not
// at all once the server refused it (too many pages open). While it cannot
// connect, the page says so and tries again, waiting longer each time.
const stream = { source: null, delay: 0, timer: null };

function showConnection(text) {
  const out = document.getElementById("connection");
  out.textContent = text;
  out.hidden = text === "";
}

function listen() {
  const events = new EventSource(`/api/events?from=${view.next}`);
  stream.source = events;
  events.onopen = () => {
    stream.delay = 0;
    showConnection("");
  };
  events.onmessage = (message) => {
    view.next += 1;
    const frame = JSON.parse(message.data);
    if (frame.kind === "fresh" || frame.session !== view.session) {
      resync();
      return;
    }
    if (frame.state) view.state = frame.state;
    if (frame.kind === "step") {
      view.steps.push(frame);
      if (view.steps.length > KEPT_STEPS) view.steps.shift();
      view.script += frame.text + "\n";
      appendStep(frame);
    } else if (frame.kind === "ended") {
      view.ended = frame;
    }
    render();
  };
  events.addEventListener("behind", resync);
  events.onerror = () => {
    events.close();
    if (stream.source !== events) return;
    stream.source = null;
    retryLater("the server refused the event stream or it dropped");
  };
}

function resync() {
  if (stream.source) stream.source.close();
  stream.source = null;
  connect();
}

async function connect() {
  if (await loadState()) listen();
  else retryLater("the server does not answer");
}

function retryLater(why) {
  clearTimeout(stream.timer);
  stream.delay = Math.min(stream.delay === 0 ? 500 : stream.delay * 2, 8000);
  showConnection(`not connected (${why}): trying again in ${stream.delay / 1000} s`);
  stream.timer = setTimeout(() => {
    showConnection("connecting…");
    connect();
  }, stream.delay);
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

// Draws the latest snapshot. Each part is redrawn only when what it shows
// changed, so that a drag frame in a long session costs what the drag
// changed: the journal and the script grow by the new step (appendStep), a
// lane by its handle, the mesh by the radius.
function render() {
  const status = document.getElementById("session-status");
  status.textContent = view.ended ? `session ${view.session} ended (status ${view.ended.status})`
                                  : `session ${view.session}: ${view.steps.length} step(s)`;
  renderEnded();
  renderViewport();
  renderMesh();
  renderInputs();
  renderCompanions();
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

// Each handle's lane and circle are kept; a lane is drawn anew only when its
// handle, its input's limits or its place changed. The circle is kept so that
// focus and the pointer's target survive the frames.
const lanes = new Map(); // handle name -> { group, knob, drawn }

function hasLimit(input, which) {
  return Boolean(input) && input[which] !== null && input[which] !== undefined;
}

function renderViewport() {
  const root = document.getElementById("viewport");
  const handles = view.state.handles;
  const alive = new Set(handles.map((handle) => handle.name));
  for (const [name, lane] of lanes) {
    if (alive.has(name)) continue;
    lane.group.remove();
    lane.knob.remove();
    lanes.delete(name);
  }
  root.setAttribute("height", Math.max(60, handles.length * LANE + 10));
  let empty = root.querySelector(".empty");
  if (handles.length === 0 && !empty) {
    empty = svg("text", { x: 20, y: 34, class: "lane-label empty" }, "no handles: start a command, add a radius input, ask for manipulators");
    root.prepend(empty);
  } else if (handles.length > 0 && empty) {
    empty.remove();
  }
  handles.forEach((handle, index) => {
    const y = 30 + index * LANE;
    const input = inputNamed(handle.input);
    const scale = scaleFor(handle, input);
    const hasMin = hasLimit(input, "min");
    const hasMax = hasLimit(input, "max");
    let lane = lanes.get(handle.name);
    if (!lane) {
      const knob = svg("circle", { r: 9, class: "handle", tabindex: 0, role: "slider", "aria-label": `${handle.name} distance`, "data-handle": handle.name });
      knob.append(svg("title"));
      lane = { group: svg("g", { class: "lane", "data-lane": handle.name }), knob, drawn: "" };
      lanes.set(handle.name, lane);
      root.append(knob);
    }
    // Lanes before every circle, so that no lane covers a handle.
    if (lane.group.parentNode !== root) root.insertBefore(lane.group, root.querySelector(".handle"));
    const drawn = JSON.stringify([y, scale, handle.distance, handle.axis, handle.input, hasMin && input.min, hasMax && input.max]);
    if (lane.drawn !== drawn) {
      lane.drawn = drawn;
      drawLane(lane.group, handle, input, y, scale, hasMin, hasMax);
    }
    const knob = lane.knob;
    const at = AXIS_START + handle.distance * scale;
    knob.setAttribute("cx", at);
    knob.setAttribute("cy", y);
    knob.setAttribute("class", "handle" + (handle.held ? " held" : ""));
    knob.setAttribute("aria-valuenow", handle.distance);
    knob.setAttribute("data-distance", handle.distance);
    if (hasMin) knob.setAttribute("aria-valuemin", input.min); else knob.removeAttribute("aria-valuemin");
    if (hasMax) knob.setAttribute("aria-valuemax", input.max); else knob.removeAttribute("aria-valuemax");
    const title = `${handle.name}: ${format(handle.distance)}`;
    if (knob.firstChild.textContent !== title) knob.firstChild.textContent = title;
  });
}

function drawLane(group, handle, input, y, scale, hasMin, hasMax) {
  const at = (distance) => AXIS_START + distance * scale;
  group.replaceChildren();
  group.append(svg("text", { x: 8, y: y - 4, class: "lane-label" }, handle.name));
  group.append(svg("text", { x: 8, y: y + 10, class: "lane-label" },
    `axis ${handle.axis}` + (handle.input ? `, ${handle.input}` : ", not bound")));
  if (hasMin && input.min > 0)
    group.append(svg("rect", { x: AXIS_START, y: y - 8, width: input.min * scale, height: 16, class: "beyond" }));
  if (hasMax)
    group.append(svg("rect", { x: at(input.max), y: y - 8, width: Math.max(0, AXIS_END - at(input.max)), height: 16, class: "beyond" }));
  group.append(svg("line", { x1: AXIS_START, y1: y, x2: AXIS_END, y2: y, class: "axis" }));
  group.append(svg("polygon", { points: `${AXIS_END},${y - 6} ${AXIS_END + 12},${y} ${AXIS_END},${y + 6}`, class: "arrowhead" }));
  group.append(svg("circle", { cx: AXIS_START, cy: y, r: 4, class: "anchor" }));
  for (const [has, value, label] of [[hasMin, hasMin && input.min, "min"], [hasMax, hasMax && input.max, "max"]]) {
    if (!has) continue;
    group.append(svg("line", { x1: at(value), y1: y - 12, x2: at(value), y2: y + 12, class: "limit", "data-limit": label }));
    group.append(svg("text", { x: at(value) - 10, y: y + 24, class: "limit-label" }, `${label} ${format(value)}`));
  }
  group.append(svg("text", { x: at(handle.distance) - 10, y: y - 14, class: "limit-label" }, format(handle.distance)));
}

// The simulated host's falloff: weight 1 at the centre, 0 at the radius,
// smooth in between.
function falloff(distance, radius) {
  if (!(radius > 0) || distance >= radius) return 0;
  const t = 1 - (distance * distance) / (radius * radius);
  return t * t;
}

// The patch's width for `radius`: the smallest of 1, 2 or 5 times a power of
// ten that is at least 2.5 times the radius, so that the radius spans a
// good part of the patch, and so always several dots, however small it is.
// Below the input's minimum the minimum's width is kept.
function patchSpan(radius, input) {
  const shown = hasLimit(input, "min") && input.min > 0 ? Math.max(radius, input.min) : radius;
  const wanted = 2.5 * shown;
  const power = Math.pow(10, Math.floor(Math.log10(wanted)));
  for (const factor of [1, 2, 5, 10]) if (factor * power >= wanted * (1 - 1e-9)) return factor * power;
  return 10 * power;
}

const MESH_COUNT = 17; // vertices a side
const mesh = { dots: [], drawn: null };

function renderMesh() {
  const root = document.getElementById("mesh");
  const handle = view.state.handles.find((each) => each.input);
  const input = handle ? inputNamed(handle.input) : undefined;
  const radius = input ? input.value : undefined;
  const drawn = JSON.stringify([radius, input && input.min, input && input.max, input && input.unit, handle && handle.input]);
  if (mesh.drawn === drawn) return;
  mesh.drawn = drawn;
  const unit = input && input.unit ? " " + input.unit : "";
  const span = radius > 0 ? patchSpan(radius, input) : 200;
  document.getElementById("mesh-radius").textContent =
    radius === undefined ? "none yet" : `${format(radius)}${unit} (${handle.input})`;
  document.getElementById("mesh-span").textContent = `${format(span)}${unit}`;
  root.dataset.span = span;
  if (mesh.dots.length === 0) {
    const size = 240, step = size / (MESH_COUNT - 1);
    for (let row = 0; row < MESH_COUNT; ++row)
      for (let column = 0; column < MESH_COUNT; ++column) {
        const dot = svg("circle", { cx: 10 + column * step, cy: 10 + row * step, r: 4 });
        mesh.dots.push({ dot, row, column });
        root.append(dot);
      }
  }
  for (const { dot, row, column } of mesh.dots) {
    const x = (column - (MESH_COUNT - 1) / 2) * (span / (MESH_COUNT - 1));
    const y = (row - (MESH_COUNT - 1) / 2) * (span / (MESH_COUNT - 1));
    const weight = radius === undefined ? 0 : falloff(Math.hypot(x, y), radius);
    const hue = 240 - 240 * weight; // blue (0) to red (1)
    dot.setAttribute("fill", `hsl(${hue}, 80%, ${weight > 0 ? 50 : 80}%)`);
    dot.setAttribute("data-weight", weight.toFixed(3));
  }
}

// Rows are kept per input and only their cells rewritten, so that a value
// being typed survives the frames that arrive meanwhile. Each input has a
// second row for typing, so that the table fits its panel.
const inputRows = new Map(); // input name -> { row, typing }

function renderInputs() {
  const body = document.querySelector("#inputs tbody");
  const alive = new Set(view.state.inputs.map((input) => input.name));
  for (const [name, rows] of inputRows)
    if (!alive.has(name)) { rows.row.remove(); rows.typing.remove(); inputRows.delete(name); }
  let next = body.firstElementChild; // where the next input's rows belong
  for (const input of view.state.inputs) {
    const real = input.kind !== "text";
    let rows = inputRows.get(input.name);
    if (!rows) {
      const row = el("tr", { "data-input": input.name });
      for (let i = 0; i < 7; ++i) row.append(el("td"));
      const typing = el("tr", { class: "typing" });
      const cell = el("td", { colspan: 7 });
      const form = el("form", { class: "type" });
      const field = el("input", { name: "text", size: 10, "aria-label": `type into ${input.name}`, "data-type": input.name });
      form.append(el("label", {}, real ? `type into ${input.name} ` : `set ${input.name} `), field,
                  el("button", { type: "submit" }, real ? "type" : "set"));
      form.addEventListener("submit", (event) => {
        event.preventDefault();
        const text = field.value.trim();
        if (text === "") return;
        send(`${real ? "type" : "text"} ${input.name} ${quoted(text)}`);
      });
      cell.append(form);
      typing.append(cell);
      rows = { row, typing };
      inputRows.set(input.name, rows);
    }
    // The session's order; rows already in place are not touched.
    if (next !== rows.row) body.insertBefore(rows.row, next);
    if (rows.row.nextElementSibling !== rows.typing) body.insertBefore(rows.typing, rows.row.nextElementSibling);
    next = rows.typing.nextElementSibling;
    const cells = rows.row.children;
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

let companionsDrawn = null;

function renderCompanions() {
  const drawn = JSON.stringify(view.state.handles.map((handle) => [handle.name, handle.queued, handle.companions]));
  if (drawn === companionsDrawn) return;
  companionsDrawn = drawn;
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

function stepItem(frame) {
  const item = el("li", { "data-step": frame.number });
  const headline = frame.trace.find((record) => record.record === "step");
  item.append(el("div", { class: "step-line" + (frame.status !== 0 ? " failed" : "") },
    `${frame.number}. ${frame.text}` + (frame.status !== 0 ? `: ${frame.message}` : headline && headline.outcome ? ` → ${headline.outcome}` : "")));
  for (const record of frame.trace)
    if (record.record === "event") item.append(el("div", { class: "event" }, eventText(record)));
  return item;
}

// The journal, newest first, and the script, from what the server sent.
function rebuildJournal() {
  const root = document.getElementById("journal");
  root.replaceChildren(...view.steps.slice().reverse().map(stepItem));
  document.getElementById("script").textContent = view.script;
}

// One more step: added at the top, the oldest dropped past what is kept.
function appendStep(frame) {
  const root = document.getElementById("journal");
  root.prepend(stepItem(frame));
  while (root.children.length > KEPT_STEPS) root.lastElementChild.remove();
  document.getElementById("script").append(frame.text + "\n");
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

// A pointer gesture is the host's: `hold` when the pointer goes down on a
// handle, the moves as `drag` steps inside the hold (at most one in flight,
// the moves meanwhile merged into the next), and `release` when the pointer
// goes up, is cancelled, or the page loses it (capture lost, window left).
function setUpPointer() {
  const root = document.getElementById("viewport");
  root.addEventListener("pointerdown", (event) => {
    const name = event.target.dataset && event.target.dataset.handle;
    if (!name || view.dragging) return;
    event.preventDefault();
    root.setPointerCapture(event.pointerId);
    view.dragging = name;
    view.pointer = event.pointerId;
    send(`hold ${name}`);
  });
  root.addEventListener("pointermove", (event) => {
    if (!view.dragging || event.pointerId !== view.pointer) return;
    send(`drag ${view.dragging} ${distanceAt(view.dragging, event.clientX)}`, { coalesce: `drag ${view.dragging}` });
  });
  const letGo = (event) => {
    if (!view.dragging || (event.pointerId !== undefined && event.pointerId !== view.pointer)) return;
    const name = view.dragging;
    view.dragging = null;
    view.pointer = null;
    send(`release ${name}`);
  };
  for (const kind of ["pointerup", "pointercancel", "lostpointercapture"]) root.addEventListener(kind, letGo);
  window.addEventListener("blur", letGo);
  // Each key step is a whole gesture (a drag outside a hold); none while the
  // pointer holds a handle, which would make it part of that gesture.
  root.addEventListener("keydown", (event) => {
    const name = event.target.dataset && event.target.dataset.handle;
    if (!name || view.dragging) return;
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
  connect();
}

start();
