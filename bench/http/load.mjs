// Load on `ovrin mcp --http` (a bench, not a test): 8 sessions at once make 1,000 tool
// calls in all against the simulated desktop, each session's calls one after another
// as a host makes them. Every answer is checked against its request (one answer per id,
// the right tool's result, each session's own references), and the server's resident
// memory is read after a warm-up, after the run and after a second run.
//
//   node bench/http/load.mjs [ovrin binary]      (scripts/setup installs tests/mcp's peers)
//
// Give it an optimised binary (build/release/cli/ovrin): AddressSanitizer keeps freed
// memory in quarantine, so the ci build's memory grows by design and tells nothing.
//
// Plain fetch rather than the SDK client: the bench must see every event of every
// stream to tell an answer sent twice from one sent once.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";

const root = resolve(new URL("../..", import.meta.url).pathname);
if (process.argv[2]) process.env.OVRIN_BINARY = resolve(process.argv[2]);
const { sandbox, httpServer } = await import(join(root, "tests/mcp/harness.mjs"));

const SESSIONS = 8;
const CALLS = 1000;

const box = sandbox("notes_desktop.json");
const server = await httpServer(box.env);
const headers = (session) => ({
  "Content-Type": "application/json", Accept: "application/json, text/event-stream",
  Authorization: `Bearer ${server.token}`, ...(session ? { "Mcp-Session-Id": session, "MCP-Protocol-Version": "2025-06-18" } : {}),
});

// Every JSON-RPC message in a response body (JSON or a stream of events).
function messages(type, body) {
  if (type.startsWith("application/json")) return [JSON.parse(body)];
  return body.split("\n").filter((l) => l.startsWith("data: ")).map((l) => JSON.parse(l.slice(6)));
}

async function open() {
  const r = await fetch(server.url, { method: "POST", headers: headers(), body: JSON.stringify({
    jsonrpc: "2.0", id: 0, method: "initialize",
    params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "load", version: "1" } } }) });
  const session = r.headers.get("mcp-session-id");
  await r.text();
  await fetch(server.url, { method: "POST", headers: headers(session), body: JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) });
  return session;
}

let nextId = 1;
const seen = new Map();  // id -> answers received
async function call(session, name, args) {
  const id = nextId++;
  seen.set(id, 0);
  const started = performance.now();
  const r = await fetch(server.url, { method: "POST", headers: headers(session), body: JSON.stringify({
    jsonrpc: "2.0", id, method: "tools/call", params: { name, arguments: args } }) });
  const all = messages(r.headers.get("content-type") ?? "", await r.text());
  const ms = performance.now() - started;
  for (const m of all) if (m.id !== undefined) seen.set(m.id, (seen.get(m.id) ?? 0) + 1);
  const mine = all.filter((m) => m.id === id);
  if (mine.length !== 1) throw new Error(`call ${id} got ${mine.length} answers`);
  return { result: mine[0].result, ms };
}

const ref = (snapshot, what) => snapshot.split("\n").find((l) => l.includes(what)).match(/\[(@e\d+)\]/)[1];

// One session's share: a snapshot now and then (interactive or full, so that the same
// number means different elements in different sessions), reads by reference between.
async function session(index, calls, times) {
  const id = await open();
  const interactive = index % 2 === 0;
  let save;
  for (let i = 0; i < calls; i++) {
    let r;
    if (i % 25 === 0) {
      r = await call(id, "snapshot", { app: "Notes", interactive, prune: false });
      const text = r.result.content[0].text;
      // The same number in both kinds: Save in one, the window in the other.
      save = interactive ? ref(text, '"Save"') : ref(text, 'window "Notes"');
    } else if (i % 5 === 1) {
      r = await call(id, "apps", {});
      if (r.result.structuredContent.result[0].name !== "Notes") throw new Error("apps answered wrongly");
    } else {
      r = await call(id, "get-value", { selector: save });
      const want = interactive ? "Save" : "Notes";
      if (r.result.structuredContent.name !== want)
        throw new Error(`session ${index}: ${save} is ${r.result.structuredContent.name}, not ${want}`);
    }
    times.push(r.ms);
  }
  await fetch(server.url, { method: "DELETE", headers: headers(id) });
}

const rss = () => {
  const status = readFileSync(`/proc/${server.child.pid}/status`, "utf8");
  return Number(status.match(/VmRSS:\s+(\d+)/)[1]) / 1024;
};

async function run(total) {
  const times = [];
  const started = performance.now();
  await Promise.all(Array.from({ length: SESSIONS }, (_, i) => session(i, total / SESSIONS, times)));
  return { times, wall: performance.now() - started };
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
try {
  await run(SESSIONS * 10);
  const warm = rss();
  const first = await run(CALLS);
  const afterFirst = rss();
  const second = await run(CALLS);
  const afterSecond = rss();
  const answered = [...seen.values()];
  const lost = answered.filter((n) => n === 0).length;
  const twice = answered.filter((n) => n > 1).length;
  const sorted = [...first.times, ...second.times].sort((a, b) => a - b);
  console.log(`calls: ${first.times.length + second.times.length} in two runs of ${CALLS} from ${SESSIONS} sessions; ` +
    `lost ${lost}, answered twice ${twice}, every answer matched its request`);
  console.log(`per call: p50 ${pct(sorted, 50).toFixed(1)} ms, p99 ${pct(sorted, 99).toFixed(1)} ms; ` +
    `wall ${(first.wall / 1000).toFixed(1)} s and ${(second.wall / 1000).toFixed(1)} s per run`);
  console.log(`server memory (RSS): ${warm.toFixed(1)} MiB warm, ${afterFirst.toFixed(1)} MiB after the first run, ` +
    `${afterSecond.toFixed(1)} MiB after the second`);
  if (lost || twice) process.exitCode = 1;
} finally {
  await server.stop();
  box.cleanup();
}
