// Agent steps on pages, side by side: `ovrin mcp` and Playwright's MCP server (with its
// settle wait on, as it ships, and off) attached to the same headless Chromium over its
// debugging port, taking turns round by round so that both meet the same machine.
//
//   node bench/agent/pages.mjs [ovrin binary] [rounds]
//
// A step is what an agent does over and over: read the page (snapshot), click a button
// that does not reload, type into a labelled field, read the field back. The page has
// about 1,800 elements, 1,200 of them interactive (labelled fields and buttons in
// forms). A second page of 10,000 elements shows how each side's snapshot grows.
// Prints per-call medians in milliseconds, the ratios, the snapshots' size in tokens
// (characters / 4) per reference, and the servers' peak memory.
import { readFileSync } from "node:fs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = new URL(".", import.meta.url).pathname;
const root = resolve(here, "../..");
const binary = resolve(process.argv[2] ?? join(root, "build/release/cli/ovrin"));
const ROUNDS = Number(process.argv[3] ?? 20);
process.env.OVRIN_BINARY = binary;
const { pageWith } = await import(join(root, "tests/mcp/peers.mjs"));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const peakMiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmHWM:\s+(\d+)/)[1]) / 1024;

// Forms of labelled fields (with placeholders a name must not be taken from) and a
// check button each, and one button that counts without reloading.
function formsPage(fields) {
  const out = ['<!doctype html><html><head><meta charset="utf-8"><title>forms</title></head><body>',
    '<h1>Orders</h1><button id="count" onclick="this.dataset.n = +(this.dataset.n || 0) + 1">Count</button>'];
  const perForm = 20;
  for (let f = 0; f * perForm < fields; f++) {
    out.push(`<form onsubmit="event.preventDefault()"><h2>Section ${f}</h2>`);
    for (let i = 0; i < perForm && f * perForm + i < fields; i++) {
      const id = `f${f}_${i}`;
      out.push(`<label for="${id}">Field ${f}.${i}</label><input id="${id}" placeholder="Value ${i}">` +
        `<button type="button">Check ${f}.${i}</button>`);
    }
    out.push("</form>");
  }
  out.push("</body></html>");
  return out.join("\n");
}

// A client of a server started with these arguments; its process id for its memory.
async function client(command, args, env, cwd) {
  const transport = new StdioClientTransport({ command, args, env, stderr: "ignore", cwd });
  const c = new Client({ name: "bench", version: "1" });
  await c.connect(transport);
  return { c, pid: transport.pid };
}

function text(result) {
  return result.content.map((c) => c.text ?? "").join("\n");
}

// ovrin: the browser reached by its port alone, no desktop in between.
async function ovrinServer(port, home) {
  const env = { ...process.env, HOME: home, OVRIN_CDP_PORT: String(port) };
  for (const name of ["OVRIN_FAKE_DESKTOP", "OVRIN_LOG", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"])
    delete env[name];
  const { c, pid } = await client(binary, ["mcp"], env);
  const apps = text(await c.callTool({ name: "apps", arguments: {} }));
  // Without a desktop, the browser is the one application there is.
  const app = JSON.parse(apps)[0].name;
  const refOf = (s, pattern) => s.split("\n").find((l) => pattern.test(l))?.match(/@e\d+/)?.[0];
  let refs = {};
  return {
    name: "ovrin mcp",
    pid,
    refs: (s) => (s.match(/@e\d+/g) ?? []).length,
    async snapshot() {
      const s = text(await c.callTool({ name: "snapshot", arguments: { app } }));
      refs = { button: refOf(s, /button Count$/), field: refOf(s, /textfield Field 20\.3( |$)/) };
      if (!refs.button || !refs.field) throw new Error(`ovrin: targets not found in:\n${s.slice(0, 1500)}`);
      return s;
    },
    click: () => c.callTool({ name: "click", arguments: { selector: refs.button } }),
    type: (t) => c.callTool({ name: "type", arguments: { text: t, selector: refs.field } }),
    read: () => c.callTool({ name: "get-value", arguments: { selector: refs.field } }),
    value: (r) => r.structuredContent?.value,
    close: () => c.close(),
  };
}

async function playwrightServer(port, settle) {
  const cli = join(here, "node_modules/@playwright/mcp/cli.js");
  // It keeps its session files in the folder it runs in: a scratch one, not the checkout.
  const scratch = mkdtempSync(join(tmpdir(), "ovrin-bench-pw-"));
  const args = [cli, "--cdp-endpoint", `http://127.0.0.1:${port}`];
  if (!settle) args.push("--timeout-settle", "0");
  const { c, pid } = await client("node", args, process.env, scratch);
  const refOf = (s, pattern) => s.split("\n").find((l) => pattern.test(l))?.match(/\[ref=([^\]]+)\]/)?.[1];
  let refs = {};
  return {
    name: settle ? "Playwright MCP" : "Playwright MCP, settle 0",
    pid,
    refs: (s) => (s.match(/\[ref=/g) ?? []).length,
    async snapshot() {
      const s = text(await c.callTool({ name: "browser_snapshot", arguments: {} }));
      refs = { button: refOf(s, /button "Count"/), field: refOf(s, /textbox "Field 20\.3"/) };
      if (!refs.button || !refs.field) throw new Error(`Playwright: targets not found in:\n${s.slice(0, 1500)}`);
      return s;
    },
    click: () => c.callTool({ name: "browser_click", arguments: { element: "Count", target: refs.button } }),
    type: (t) => c.callTool({ name: "browser_type", arguments: { element: "Field 20.3", target: refs.field, text: t } }),
    read: () => c.callTool({ name: "browser_evaluate", arguments: { element: "Field 20.3", target: refs.field, function: "(e) => e.value" } }),
    value: (r) => text(r),
    close: async () => { await c.close(); rmSync(scratch, { recursive: true, force: true }); },
  };
}

const time = async (f) => {
  const t = performance.now();
  const r = await f();
  return [performance.now() - t, r];
};

async function steps(html, rounds) {
  const browser = await pageWith(html);
  const home = mkdtempSync(join(tmpdir(), "ovrin-bench-home-"));
  const servers = [await ovrinServer(browser.port, home), await playwrightServer(browser.port, false),
    await playwrightServer(browser.port, true)];
  const stats = servers.map(() => ({ snapshot: [], click: [], type: [], read: [], step: [], failed: 0, size: 0, refs: 0 }));
  try {
    for (const s of servers) await s.snapshot(); // warm
    for (let r = 0; r < rounds; r++) {
      // Who goes first changes every round.
      const order = servers.map((_, i) => (i + r) % servers.length);
      for (const i of order) {
        const s = servers[i], st = stats[i];
        const [ts, snap] = await time(() => s.snapshot());
        const [tc, clicked] = await time(() => s.click());
        const [tt, typed] = await time(() => s.type(`round ${r}`));
        const [tr, read] = await time(() => s.read());
        for (const x of [clicked, typed, read]) if (x.isError) st.failed++;
        if (!String(s.value(read) ?? "").includes(`round ${r}`)) st.failed++;
        st.snapshot.push(ts); st.click.push(tc); st.type.push(tt); st.read.push(tr); st.step.push(ts + tc + tt + tr);
        st.size = snap.length; st.refs = s.refs(snap);
      }
    }
  } finally {
    for (let i = 0; i < servers.length; i++) stats[i].mib = peakMiB(servers[i].pid);
    for (const s of servers) await s.close();
    await browser.stop();
    rmSync(home, { recursive: true, force: true });
  }
  return servers.map((s, i) => ({ name: s.name, ...stats[i] }));
}

async function growth(html, rounds) {
  const browser = await pageWith(html);
  const home = mkdtempSync(join(tmpdir(), "ovrin-bench-home-"));
  const servers = [await ovrinServer(browser.port, home), await playwrightServer(browser.port, false)];
  const times = servers.map(() => []);
  const sizes = servers.map(() => 0);
  try {
    for (const s of servers) await s.snapshot();
    for (let r = 0; r < rounds; r++) {
      for (const i of servers.map((_, k) => (k + r) % servers.length)) {
        const [t, snap] = await time(() => servers[i].snapshot());
        times[i].push(t);
        sizes[i] = snap.length;
      }
    }
  } finally {
    for (const s of servers) await s.close();
    await browser.stop();
    rmSync(home, { recursive: true, force: true });
  }
  return servers.map((s, i) => ({ name: s.name, snapshot: median(times[i]), tokens: Math.round(sizes[i] / 4) }));
}

const f1 = (x) => x.toFixed(1);
const rows = await steps(formsPage(600), ROUNDS);
console.log(`forms page (600 labelled fields, 600 buttons, ${ROUNDS} alternating rounds), median ms per call:`);
console.log("| server | snapshot | click | type | read | step | tokens/ref | peak MiB | failed |");
console.log("|---|---:|---:|---:|---:|---:|---:|---:|---:|");
for (const r of rows)
  console.log(`| ${r.name} | ${f1(median(r.snapshot))} | ${f1(median(r.click))} | ${f1(median(r.type))} | ${f1(median(r.read))} | ${f1(median(r.step))} | ${f1(r.size / 4 / Math.max(r.refs, 1))} | ${r.mib.toFixed(0)} | ${r.failed} |`);
const [o, p0, p] = rows;
console.log(`snapshot: Playwright / ovrin = ${f1(median(p.snapshot) / median(o.snapshot))}x; ` +
  `step: Playwright settle 0 / ovrin = ${f1(median(p0.step) / median(o.step))}x, Playwright / ovrin = ${f1(median(p.step) / median(o.step))}x`);

const big = await growth(formsPage(3333), Math.max(5, Math.round(ROUNDS / 4)));
console.log("10,000-element page, median ms per snapshot:");
for (const g of big) console.log(`| ${g.name} | ${f1(g.snapshot)} ms | ${g.tokens} tokens |`);
console.log(`snapshot growth, 10,000 / 1,800 elements: ovrin ${f1(big[0].snapshot / median(o.snapshot))}x, ` +
  `Playwright ${f1(big[1].snapshot / median(p.snapshot))}x`);
