// Real peers for the client tests, started once per test file: a virtual desktop with a
// GTK program on it, and headless Chromium showing a local page with the simulated
// desktop standing for its native side (as bench/cdp does).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { here, sandbox, binary } from "./harness.mjs";

const root = join(here, "../..");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Why a peer cannot run here, or null.
export function missing(...programs) {
  for (const p of programs) {
    try {
      execFileSync("sh", ["-c", 'command -v "$1"', "sh", p], { stdio: "ignore" });
    } catch {
      return `${p} is not installed`;
    }
  }
  return null;
}

// A virtual desktop of our own (any free display) running `program` with `args`, until
// it is listed under `name`; env for ovrin, and the program's process.
export async function desktopWith(program, args = [], name = program) {
  const box = sandbox();
  const state = join(box.home, "vd");
  const vd = (cmd) =>
    execFileSync("bash", [join(root, "scripts/virtual-desktop"), cmd], {
      env: { ...process.env, OVRIN_VD_DISPLAY: "auto", OVRIN_VD_STATE: state },
      encoding: "utf8",
    });
  vd("start");
  const env = { ...box.env };
  for (const line of vd("env").split("\n")) {
    const m = line.match(/^export ([A-Z_]+)=(.*)$/);
    if (m) env[m[1]] = m[2].replace(/^'(.*)'$/, "$1").replace(/^"(.*)"$/, "$1");
  }
  const app = spawn(program, args, { env, stdio: ["ignore", "pipe", "ignore"], detached: true });
  let output = "";
  app.stdout.on("data", (chunk) => { output += chunk; });
  // Until it is on the accessibility bus with its window.
  for (let i = 0; i < 100; i++) {
    try {
      const apps = JSON.parse(execFileSync(binary, ["apps"], { env, encoding: "utf8" }));
      if (apps.some((a) => a.name === name)) break;
    } catch {}
    await sleep(200);
  }
  return {
    env,
    app,
    // What the program printed so far.
    output: () => output,
    stop() {
      try { process.kill(-app.pid); } catch {}
      try { vd("stop"); } catch {}
      box.cleanup();
    },
  };
}

// Headless Chromium on `html`, and a simulated desktop whose process list names its port.
export async function pageWith(html) {
  const box = sandbox();
  const page = join(box.home, "page.html");
  writeFileSync(page, html);
  const profile = join(box.home, "profile");
  mkdirSync(profile);
  const chromium = process.env.OVRIN_CHROMIUM ?? "chromium";
  const browser = spawn(chromium, ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", `--user-data-dir=${profile}`,
    `file://${page}`], { stdio: "ignore", detached: true });
  const portFile = join(profile, "DevToolsActivePort");
  for (let i = 0; i < 300 && !existsSync(portFile); i++) await sleep(100);
  const port = readFileSync(portFile, "utf8").split("\n")[0];
  await sleep(1000);
  const desktop = {
    frontmost: "Chromium",
    apps: [{ name: "Chromium", pid: 4242, root: { AXRole: "AXApplication", AXTitle: "Chromium",
      children: [{ AXRole: "AXWindow", AXTitle: "page", AXPosition: { x: 0, y: 0 }, AXSize: { width: 1280, height: 800 },
        children: [{ AXRole: "AXGroup", children: [{ AXRole: "AXWebArea" }] }] }] } }],
    processes: [`chromium --headless --remote-debugging-port=${port}`],
  };
  const env = { ...box.env, OVRIN_FAKE_DESKTOP: join(box.home, "desktop.json") };
  writeFileSync(env.OVRIN_FAKE_DESKTOP, JSON.stringify(desktop));
  return {
    env,
    port,
    async stop() {
      const gone = new Promise((r) => browser.once("exit", r));
      try { process.kill(-browser.pid); } catch {}
      await gone;
      await sleep(500); // its helpers leave the profile a moment later
      box.cleanup();
    },
  };
}
