// One `ovrin mcp` server against fresh `ovrin` processes, over randomised changes to
// real GTK 3 programs: the server keeps what it read between calls where change events
// vouch for it, and must never answer otherwise than a fresh process would.
//
//   node bench/differential/run.mjs [ovrin binary] [seconds]
//
// Each round makes one change, chosen at random (a seeded generator, printed, so a run
// can be repeated): keys and clicks typed by another X client, a click or typed text
// through a separate `ovrin` process or through the server itself, a window moved, a
// menu opened, scrolled and closed, a widget pressed. Then the server's tree and a fresh
// process's tree of the changed program are compared. Animated widgets (spinners,
// progress bars) and what moves between the two reads are why a difference may be
// seen once; a difference that is still there when both are read again is a stale
// answer, and is printed with the round that made it.
import { execFileSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";

const here = new URL(".", import.meta.url).pathname;
const root = resolve(here, "../..");
const binary = resolve(process.argv[2] ?? join(root, "build/release/cli/ovrin"));
const seconds = Number(process.argv[3] ?? 120);
const seed = Number(process.env.SEED ?? Date.now() % 100000);
process.env.OVRIN_BINARY = binary;
const { desktopWith } = await import(join(root, "tests/mcp/peers.mjs"));
const { connect } = await import(join(root, "tests/mcp/harness.mjs"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A small seeded generator (mulberry32), so a run can be repeated.
let state = seed >>> 0;
const random = () => {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (xs) => xs[Math.floor(random() * xs.length)];

const probe = process.env.OVRIN_GTK_PROBE ?? join(dirname(dirname(binary)), "tests/linux/ovrin_gtk_probe");
const programs = [
  { name: "gtk3-widget-factory", program: "gtk3-widget-factory", args: [] },
  { name: "ovrin_menu_probe", program: probe, args: ["--name", "ovrin_menu_probe", "--title", "Menus", "--long-menu", "70"] },
];

// What a tree says that must agree: each node's role, name, value, place and states,
// minus what animates by itself.
const animated = new Set(["progressIndicator", "busyIndicator", "levelIndicator"]);
function flatten(node, path = "0", out = []) {
  if (!node || animated.has(node.role)) return out;
  const { children, ...own } = node;
  out.push(`${path} ${JSON.stringify(own)}`);
  (children ?? []).forEach((kid, i) => flatten(kid, `${path}.${i}`, out));
  return out;
}
const differences = (a, b) => {
  const x = new Set(flatten(a)), y = new Set(flatten(b));
  return [...x].filter((l) => !y.has(l)).length + [...y].filter((l) => !x.has(l)).length;
};

const desktops = [];
try {
  // One desktop, every program on it: the first starts it, the rest join it.
  const first = await desktopWith(programs[0].program, programs[0].args, programs[0].name);
  desktops.push(first);
  const env = first.env;
  for (const p of programs.slice(1)) {
    execFileSync("sh", ["-c", `"$0" "$@" >/dev/null 2>&1 &`, p.program, ...p.args], { env });
  }
  const fresh = (...args) => execFileSync(binary, ["--compact", ...args], { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  const freshJson = (...args) => { try { return JSON.parse(fresh(...args)); } catch { return null; } };
  const xdotool = (...args) => { try { execFileSync("xdotool", args, { env, stdio: "ignore" }); } catch {} };
  for (let i = 0; i < 100 && !programs.every((p) => (freshJson("apps") ?? []).some((a) => a.name === p.name)); i++) await sleep(200);

  const client = await connect(env);
  const call = async (name, args) => client.callTool({ name, arguments: args });
  const served = async (app) => {
    const r = await call("tree", { app });
    return r.isError ? null : r.structuredContent;
  };
  const elements = (app, role) => freshJson("find", `role=${role}`, "--app", app) ?? [];
  const centre = (e) => e?.position && e?.size ? [Math.round(e.position.x + e.size.width / 2), Math.round(e.position.y + e.size.height / 2)] : null;

  // The changes, each given the program it changes.
  const changes = {
    "xdotool click on a button": (app) => { const c = centre(pick(elements(app, "button"))); if (c) xdotool("mousemove", ...c.map(String), "click", "1"); },
    "xdotool key Tab and space": () => xdotool("key", "Tab", "space"),
    "xdotool type into the focus": () => xdotool("type", "--delay", "20", `x${Math.floor(random() * 100)}`),
    "cli click on a check box": (app) => { const e = pick(elements(app, "checkbox")); if (e?.name) fresh("click", `role=checkbox name="${e.name}"`, "--app", app); },
    "cli type into a field": (app) => { const fields = elements(app, "textfield").filter((f) => f.enabled !== false && f.name); const f = pick(fields); if (f) fresh("type", `t${Math.floor(random() * 1000)}`, "-s", `role=textfield name="${f.name}"`, "--app", app); },
    "server click on a button": async (app) => { const e = pick(elements(app, "button").filter((b) => b.name)); if (e) await call("click", { selector: `role=button name="${e.name}"`, app }); },
    "window moved": (app) => { const [w] = freshJson("windows", "--app", app) ?? []; if (w) fresh("move-window", "--app", app, "--x", String(40 + Math.floor(random() * 200)), "--y", String(30 + Math.floor(random() * 100))); },
    "menu opened, scrolled by its arrow": async () => {
      const menu = "ovrin_menu_probe";
      const item = (tree) => {
        const walk = (n) => n?.name === "Item 3" ? n : (n?.children ?? []).map(walk).find(Boolean);
        return walk(tree);
      };
      let over = item(freshJson("tree", "--app", menu));
      if (!over?.position) {
        const snap = (await call("snapshot", { app: menu, compact: true, prune: false })).content[0].text;
        const items = snap.split("\n").find((l) => /"Items"/.test(l))?.match(/@e\d+/)?.[0];
        if (items) await call("click", { selector: items });
        await sleep(300);
        over = item(freshJson("tree", "--app", menu));
      }
      if (!over?.position) return;
      // Resting on the bottom arrow at the screen's edge scrolls the menu.
      const bottom = Number(execFileSync("xdotool", ["getdisplaygeometry"], { env, encoding: "utf8" }).trim().split(" ")[1]) - 4;
      xdotool("mousemove", String(Math.round(over.position.x + 20)), String(bottom));
      await sleep(100 + Math.floor(random() * 300));
      xdotool("mousemove", String(Math.round(over.position.x + over.size.width + 200)), String(bottom));
    },
    "popup moved by another client": () => {
      const [main] = execFileSync("sh", ["-c", "xdotool search --onlyvisible --name '^Menus$' || true"], { env, encoding: "utf8" }).trim().split("\n");
      const pid = fresh("apps").match(/"name":"ovrin_menu_probe","pid":(\d+)/)?.[1];
      if (!pid) return;
      const windows = execFileSync("sh", ["-c", `xdotool search --onlyvisible --pid ${pid} || true`], { env, encoding: "utf8" })
        .trim().split("\n").filter((w) => w && w !== main);
      for (const w of windows) xdotool("windowmove", "--relative", w, String(Math.floor(random() * 41) - 20), "0");
    },
    "escape": () => xdotool("key", "Escape"),
  };

  const started = Date.now();
  let rounds = 0, transient = 0, compared = 0, unread = 0;
  const stale = [];
  while (Date.now() - started < seconds * 1000) {
    const app = pick(programs).name;
    // The changes no event announces come more often: they are what a kept read misses.
    const what = pick([...Object.keys(changes), "menu opened, scrolled by its arrow", "menu opened, scrolled by its arrow",
      "popup moved by another client"]);
    try { await changes[what](app); } catch {}
    await sleep(100 + Math.floor(random() * 400));
    rounds++;
    for (const p of programs) {
      const server = await served(p.name);
      const mine = freshJson("tree", "--app", p.name);
      if (!server || !mine) {
        unread++;
        continue;
      }
      compared++;
      if (differences(server, mine) === 0) continue;
      transient++;
      // Read again, the fresh process last: still different means the server is stale.
      await sleep(300);
      const mineAgain = freshJson("tree", "--app", p.name);
      const serverAgain = await served(p.name);
      const mineLast = freshJson("tree", "--app", p.name);
      if (serverAgain && mineAgain && mineLast && differences(serverAgain, mineLast) > 0 && differences(mineAgain, mineLast) === 0) {
        stale.push({ round: rounds, change: what, program: p.name, lines: differences(serverAgain, mineLast) });
        console.log(`round ${rounds}: stale after "${what}" in ${p.name} (${differences(serverAgain, mineLast)} lines)`);
      }
    }
  }
  await client.close();
  console.log(`seed ${seed}: ${rounds} rounds in ${Math.round((Date.now() - started) / 1000)} s, ` +
    `${compared} trees compared (${unread} not read), ${transient} differences seen once, ` +
    `${stale.length} still there when read again`);
  process.exitCode = stale.length ? 1 : 0;
} finally {
  for (const d of desktops) d.stop();
}
