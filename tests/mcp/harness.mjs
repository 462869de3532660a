// What the client tests share: the binary under test, a private home for its refs file,
// a copy of a simulated desktop, an SDK client over stdio, and a raw pipe for the
// messages no well-behaved client sends.
import { spawn } from "node:child_process";
import { mkdtempSync, copyFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

export const here = dirname(fileURLToPath(import.meta.url));
export const binary = resolve(process.env.OVRIN_BINARY ?? join(here, "../../build/ci/cli/ovrin"));

// A home of its own and, when `desktop` names a fixture, a copy of it to change.
export function sandbox(desktop) {
  const home = mkdtempSync(join(tmpdir(), "ovrin-mcp-"));
  const env = { ...process.env, HOME: home };
  delete env.OVRIN_LOG;
  if (desktop) {
    env.OVRIN_FAKE_DESKTOP = join(home, "desktop.json");
    copyFileSync(join(here, desktop), env.OVRIN_FAKE_DESKTOP);
  }
  return { home, env, // A browser may still be leaving its profile when this runs.
    cleanup: () => rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }) };
}

export async function connect(env, args = []) {
  const transport = new StdioClientTransport({ command: binary, args: [...args, "mcp"], env, stderr: "pipe" });
  const client = new Client({ name: "ovrin-tests", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

// The text of a tool result's first content item.
export const text = (result) => result.content[0].text;

// The line of a snapshot that holds `what`, and its reference ("@e4").
export function ref(snapshot, what) {
  const line = snapshot.split("\n").find((l) => l.includes(what));
  const m = line && line.match(/\[(@e\d+)\]/);
  if (!m) throw new Error(`no ref for ${what} in:\n${snapshot}`);
  return m[1];
}

// The server on a raw pipe: send lines, read answers one by one.
export function raw(env, args = []) {
  const child = spawn(binary, [...args, "mcp"], { env, stdio: ["pipe", "pipe", "pipe"] });
  let buffer = "";
  const waiting = [];
  const lines = [];
  child.stdout.on("data", (chunk) => {
    buffer += chunk;
    let at;
    while ((at = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, at);
      buffer = buffer.slice(at + 1);
      if (waiting.length) waiting.shift()(line);
      else lines.push(line);
    }
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    send: (line) => child.stdin.write(line + "\n"),
    next: () =>
      new Promise((resolve, reject) => {
        if (lines.length) return resolve(JSON.parse(lines.shift()));
        const timer = setTimeout(() => reject(new Error("no answer within 10 s")), 10000);
        waiting.push((line) => {
          clearTimeout(timer);
          resolve(JSON.parse(line));
        });
      }),
  };
}
