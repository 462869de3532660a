// 50 agent steps — snapshot, click by reference, type by reference, read a value, over
// and over — three ways: through one `ovrin mcp` session, as 50 `ovrin` processes, and
// (on the page) through Playwright's MCP server attached to the same browser over CDP.
// Prints the per-step median of each and the memory each needed.
//
//   node bench/agent/run.mjs [ovrin binary] [gtk|page|both]
//
// The GTK program runs on a virtual desktop of its own, the page in headless Chromium
// (the bench/cdp page of about 1,600 elements); both are started here and stopped after.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = new URL(".", import.meta.url).pathname;
const root = resolve(here, "../..");
const binary = resolve(process.argv[2] ?? join(root, "build/release/cli/ovrin"));
const which = process.argv[3] ?? "both";
process.env.OVRIN_BINARY = binary;
const { desktopWith, pageWith } = await import(join(root, "tests/mcp/peers.mjs"));

const STEPS = 50;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const refOf = (snapshot, what) => snapshot.split("\n").find((l) => l.includes(what))?.match(/@e\d+/)?.[0];
const peakKiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmHWM:\s+(\d+)/)[1]);

// The step plan: what to click and where to type, given a snapshot.
function plan(snapshot, target) {
  const field = target.field(snapshot);
  const button = refOf(snapshot, target.button);
  if (!field || !button) throw new Error(`targets not found in:\n${snapshot.slice(0, 2000)}`);
  return { field, button };
}

// Tool calls through the client, counting those answered with an error.
function counting(client) {
  const tally = { n: 0 };
  const call = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    if (r.isError) tally.n++;
    return r;
  };
  return { call, failed: () => tally.n };
}

async function viaMcp(env, target) {
  const transport = new StdioClientTransport({ command: binary, args: ["mcp"], env, stderr: "ignore" });
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(transport);
  const snap = async () => (await client.callTool({ name: "snapshot", arguments: { app: target.app, interactive: true, compact: true } })).content[0].text;
  const times = [];
  const { call, failed } = counting(client);
  let refs = plan(await snap(), target); // warm-up
  for (let i = 0; i < STEPS; i++) {
    const t = performance.now();
    switch (i % 4) {
      case 0: refs = plan(await snap(), target); break;
      case 1: await call("click", { selector: refs.button }); break;
      case 2: await call("type", { text: `step ${i}`, selector: refs.field }); break;
      case 3: await call("get-value", { selector: refs.field }); break;
    }
    times.push(performance.now() - t);
  }
  const kib = peakKiB(transport.pid);
  await client.close();
  return { times, kib, failed: failed() };
}

function viaProcesses(env, target) {
  const times = [];
  let kib = 0;
  let failed = 0;
  // One process; its output, and the largest resident size any of them reached.
  const ovrin = (args) => {
    const r = spawnSync("/usr/bin/time", ["-f", "%M", binary, ...args], { env, encoding: "utf8" });
    kib = Math.max(kib, Number(r.stderr.trim().split("\n").pop()) || 0);
    if (r.status !== 0) failed++;
    return r.stdout;
  };
  const snapshot = ["snapshot", "-i", "-c", "--prune", "--app", target.app];
  let refs = plan(ovrin(snapshot), target); // warm-up
  for (let i = 0; i < STEPS; i++) {
    const args = [snapshot, ["click", refs.button], ["type", `step ${i}`, "-s", refs.field], ["get-value", refs.field]][i % 4];
    const t = performance.now();
    const out = ovrin(args);
    times.push(performance.now() - t);
    if (i % 4 === 0) refs = plan(out, target);
  }
  return { times, kib, failed };
}

async function viaPlaywright(port) {
  const cli = join(here, "node_modules/@playwright/mcp/cli.js");
  // It keeps its session files in the folder it runs in: a scratch one, not the checkout.
  const scratch = mkdtempSync(join(tmpdir(), "ovrin-bench-pw-"));
  const transport = new StdioClientTransport({ command: "node", args: [cli, "--cdp-endpoint", `http://127.0.0.1:${port}`], stderr: "ignore", cwd: scratch });
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(transport);
  const snap = async () => (await client.callTool({ name: "browser_snapshot", arguments: {} })).content.map((c) => c.text ?? "").join("\n");
  const find = (s, pattern) => s.split("\n").find((l) => pattern.test(l))?.match(/\[ref=([^\]]+)\]/)?.[1];
  let s = await snap();
  let field = find(s, /textbox "Field 3"/), button = find(s, /button "Open 3"/);
  const times = [];
  const { call, failed } = counting(client);
  for (let i = 0; i < STEPS; i++) {
    const t = performance.now();
    switch (i % 4) {
      case 0: s = await snap(); field = find(s, /textbox "Field 3"/); button = find(s, /button "Open 3"/); break;
      case 1: await call("browser_click", { element: "Open 3", target: button }); break;
      case 2: await call("browser_type", { element: "Field 3", target: field, text: `step ${i}` }); break;
      case 3: await call("browser_evaluate", { element: "Field 3", target: field, function: "(e) => e.value" }); break;
    }
    times.push(performance.now() - t);
  }
  const kib = peakKiB(transport.pid);
  await client.close();
  rmSync(scratch, { recursive: true, force: true });
  return { times, kib, failed: failed() };
}

function report(name, r) {
  const byKind = [0, 1, 2, 3].map((k) => median(r.times.filter((_, i) => i % 4 === k)).toFixed(1));
  console.log(`${name.padEnd(34)} median ${median(r.times).toFixed(1).padStart(7)} ms/step  (snapshot ${byKind[0]}, click ${byKind[1]}, type ${byKind[2]}, read ${byKind[3]})  peak ${(r.kib / 1024).toFixed(0)} MiB, ${r.failed} failed`);
  return median(r.times);
}

if (which === "gtk" || which === "both") {
  const desktop = await desktopWith("gtk3-widget-factory");
  try {
    const target = { app: "gtk3-widget-factory", button: "checkbox Slide Pages", field: (s) => s.split("\n").filter((l) => l.includes("textfield")).map((l) => l.match(/@e\d+/)[0])[2] };
    const m = report("GTK: ovrin mcp (one session)", await viaMcp(desktop.env, target));
    const c = report("GTK: ovrin, one process a step", viaProcesses(desktop.env, target));
    console.log(`GTK: processes / mcp = ${(c / m).toFixed(1)}x`);
  } finally {
    desktop.stop();
  }
}
if (which === "page" || which === "both") {
  const html = execFileSync("node", [join(root, "bench/cdp/page.mjs")], { encoding: "utf8" });
  const browser = await pageWith(html);
  try {
    const target = { app: "Chromium", button: "button Open 3", field: (s) => refOf(s, "textfield Field 3 val=") };
    const m = report("page: ovrin mcp (one session)", await viaMcp(browser.env, target));
    const c = report("page: ovrin, one process a step", viaProcesses(browser.env, target));
    let p = NaN;
    try {
      p = report("page: Playwright MCP over CDP", await viaPlaywright(browser.port));
    } catch (e) {
      console.log(`page: Playwright MCP not run: ${e.message}`);
    }
    console.log(`page: processes / mcp = ${(c / m).toFixed(1)}x, playwright / mcp = ${(p / m).toFixed(1)}x`);
  } finally {
    await browser.stop();
  }
}
