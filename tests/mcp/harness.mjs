// What the client tests share: the binary under test, a private home for its refs file,
// a copy of a simulated desktop, an SDK client over stdio, and a raw pipe for the
// messages no well-behaved client sends.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, copyFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

export const here = dirname(fileURLToPath(import.meta.url));
export const binary = resolve(process.env.OVRIN_BINARY ?? join(here, "../../build/ci/cli/ovrin"));

// A home of its own and, when `desktop` names a fixture, a copy of it to change.
export function sandbox(desktop) {
  const home = mkdtempSync(join(tmpdir(), "ovrin-mcp-"));
  const env = { ...process.env, HOME: home };
  delete env.OVRIN_LOG;
  delete env.OVRIN_SESSION;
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

// The line of a snapshot that holds `what`, and its reference ("@e4"): the one it
// begins with, bracketed in the full form and bare in the pruned one.
export function ref(snapshot, what) {
  const line = snapshot.split("\n").find((l) => l.includes(what));
  const m = line && line.match(/^\s*\[?(@e\d+)/);
  if (!m) throw new Error(`no ref for ${what} in:\n${snapshot}`);
  return m[1];
}

// A minute's wait on the Notes desktop, cancelled after 300 ms: the call ends, and the
// session's worker is free for the next call at once.
export async function cancelsPromptly(client) {
  const controller = new AbortController();
  const started = Date.now();
  const waiting = client.callTool(
    { name: "wait-for", arguments: { selector: 'name="Never there"', timeout: 60 } },
    undefined,
    { signal: controller.signal },
  );
  setTimeout(() => controller.abort("enough"), 300);
  await assert.rejects(waiting);
  const apps = await client.callTool({ name: "apps", arguments: {} });
  assert.equal(apps.structuredContent.result[0].name, "Notes");
  assert.ok(Date.now() - started < 3000, `took ${Date.now() - started} ms`);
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

// `ovrin mcp --http` on a free loopback port: its URL and the token it printed once.
export async function httpServer(env, mcpArgs = []) {
  const child = spawn(binary, ["mcp", "--http", "127.0.0.1:0", ...mcpArgs], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const started = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address within 10 s:\n${stderr}`)), 10000);
    child.stderr.on("data", (chunk) => {
      stderr += chunk;
      const url = stderr.match(/serving (http:\/\/\S+)\n/);
      const token = stderr.match(/bearer token[^:]*: (\S+)\n/);
      if (url && (token || mcpArgs.includes("--token-file"))) {
        clearTimeout(timer);
        resolve({ url: url[1], token: token?.[1] });
      }
    });
    child.on("exit", () => reject(new Error(`the server ended:\n${stderr}`)));
  });
  return { ...started, child, exited, stderr: () => stderr, stop: () => { child.kill("SIGTERM"); return exited; } };
}

// An SDK client over the Streamable HTTP transport.
export async function connectHttp(url, token) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "ovrin-tests", version: "1.0.0" });
  await client.connect(transport);
  return { client, transport };
}
