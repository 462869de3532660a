// `ovrin mcp --http` on the simulated desktop, driven by the official SDK's Streamable
// HTTP client and by plain requests for what no well-behaved client sends. Loopback only.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { statSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { request } from "node:http";
import { sandbox, httpServer, connectHttp, ref, text, cancelsPromptly } from "./harness.mjs";

const box = sandbox("notes_desktop.json");
let server;
before(async () => {
  server = await httpServer(box.env);
});
after(async () => {
  await server?.stop();
  box.cleanup();
});

const initialize = (id = 1) => ({
  jsonrpc: "2.0", id, method: "initialize",
  params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "t", version: "1" } },
});

// A plain POST (or another method) with the given headers on top of the good ones.
function post(body, headers = {}, method = "POST") {
  return fetch(server.url, {
    method,
    headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream",
      Authorization: `Bearer ${server.token}`, ...headers },
    body: method === "POST" ? (typeof body === "string" ? body : JSON.stringify(body)) : undefined,
  });
}

test("the token is printed once and kept private under ~/.ovrin", () => {
  assert.match(server.token, /^[0-9a-f]{64}$/);
  const port = new URL(server.url).port;
  const file = join(box.home, ".ovrin", `mcp-http-${port}.token`);
  assert.equal(readFileSync(file, "utf8").trim(), server.token);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(server.stderr().split(server.token).length - 1, 1);
});

test("lists tools, snapshots, clicks and reports an error over HTTP", async () => {
  const { client } = await connectHttp(server.url, server.token);
  const { tools } = await client.listTools();
  assert.ok(tools.some((t) => t.name === "snapshot"));
  const snap = text(await client.callTool({ name: "snapshot", arguments: { app: "Notes", interactive: true, prune: false } }));
  const save = ref(snap, '"Save"');
  const clicked = await client.callTool({ name: "click", arguments: { selector: save } });
  assert.equal(clicked.structuredContent.success, true, text(clicked));
  const status = await client.callTool({ name: "get-value", arguments: { selector: 'id="status"', app: "Notes" } });
  assert.equal(status.structuredContent.value, "saved");
  const missing = await client.callTool({ name: "get-value", arguments: { selector: 'name="Nowhere"', app: "Notes", timeout: 0.2 } });
  assert.equal(missing.isError, true);
  assert.match(text(missing), /element not found/);
  await client.close();
});

test("a cancelled call ends at once and the session serves the next", async () => {
  const { client } = await connectHttp(server.url, server.token);
  await cancelsPromptly(client);
  await client.close();
});

test("two sessions at once keep their references apart", async () => {
  const [a, b] = await Promise.all([connectHttp(server.url, server.token), connectHttp(server.url, server.token)]);
  assert.notEqual(a.transport.sessionId, b.transport.sessionId);
  const [snapA, snapB] = await Promise.all([
    a.client.callTool({ name: "snapshot", arguments: { app: "Notes", interactive: true, prune: false } }),
    b.client.callTool({ name: "snapshot", arguments: { app: "Notes", prune: false } }),
  ]);
  const saveA = ref(text(snapA), '"Save"');
  assert.ok(!text(snapB).split("\n").find((l) => l.includes(`[${saveA}]`))?.includes('"Save"'));
  // Many calls of both at once: each resolves its own references every time.
  const calls = [];
  for (let i = 0; i < 10; i++) {
    calls.push(a.client.callTool({ name: "get-value", arguments: { selector: saveA } }).then((r) => assert.equal(r.structuredContent.name, "Save")));
    calls.push(b.client.callTool({ name: "get-value", arguments: { selector: saveA } }).then((r) => assert.notEqual(r.structuredContent.name, "Save")));
  }
  await Promise.all(calls);
  // Ending a session: its id is refused afterwards, the other carries on.
  const ended = a.transport.sessionId;
  await a.transport.terminateSession();
  const after = await post({ jsonrpc: "2.0", id: 9, method: "tools/list" }, { "Mcp-Session-Id": ended });
  assert.equal(after.status, 404);
  assert.equal((await b.client.listTools()).tools.length > 0, true);
  await Promise.all([a.client.close(), b.client.close()]);
});

test("wrong tokens, foreign origins, oversized and broken requests are refused; the server carries on", async () => {
  const cases = [
    [{ Authorization: "Bearer wrong" }, 401],
    [{ Authorization: "" }, 401],
    [{ Authorization: `Basic ${server.token}` }, 401],
    [{ Origin: "https://evil.example" }, 403],
    [{ Origin: "http://127.0.0.1.evil.example" }, 403],
  ];
  for (const [headers, status] of cases) {
    const r = await post(initialize(), headers);
    assert.equal(r.status, status, JSON.stringify(headers));
    const body = await r.json();
    assert.equal(body.jsonrpc, "2.0");
    assert.ok(body.error.code < 0, JSON.stringify(body));
    if (status === 401) assert.equal(r.headers.get("www-authenticate"), "Bearer");
  }
  // A name rebound to this address: fetch cannot set Host, node:http can.
  const rebound = await new Promise((resolve, reject) => {
    const u = new URL(server.url);
    const req = request({ host: u.hostname, port: u.port, path: u.pathname, method: "POST",
      headers: { Host: `evil.example:${u.port}`, Authorization: `Bearer ${server.token}`, "Content-Type": "application/json" } },
    (res) => { res.resume(); resolve(res.statusCode); });
    req.on("error", reject);
    req.end(JSON.stringify(initialize()));
  });
  assert.equal(rebound, 403);
  // A loopback page is one of ours.
  const local = await post(initialize(), { Origin: "http://localhost:3000" });
  assert.equal(local.status, 200);
  await fetch(server.url, { method: "DELETE", headers: { Authorization: `Bearer ${server.token}`, "Mcp-Session-Id": local.headers.get("mcp-session-id") } });

  const big = await post(JSON.stringify({ ...initialize(), pad: "x".repeat(5 << 20) }));
  assert.equal(big.status, 413);
  const broken = await post("{not json");
  assert.equal(broken.status, 400);
  assert.equal((await broken.json()).error.code, -32700);
  const noSession = await post({ jsonrpc: "2.0", id: 2, method: "tools/list" });
  assert.equal(noSession.status, 400);
  const unknown = await post({ jsonrpc: "2.0", id: 2, method: "tools/list" }, { "Mcp-Session-Id": "nope" });
  assert.equal(unknown.status, 404);
  assert.equal((await post(undefined, {}, "GET")).status, 405);
  const wrongPath = await fetch(new URL("/other", server.url), { method: "POST", headers: { Authorization: `Bearer ${server.token}` }, body: "{}" });
  assert.equal(wrongPath.status, 404);

  // Still serving.
  const { client } = await connectHttp(server.url, server.token);
  assert.ok((await client.listTools()).tools.length > 0);
  await client.close();
});

test("sessions are bounded in number and ended when left unused", async () => {
  const small = await httpServer(box.env, ["--max-sessions", "2", "--idle-timeout", "1"]);
  const open = () => fetch(small.url, { method: "POST", body: JSON.stringify(initialize()),
    headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream", Authorization: `Bearer ${small.token}` } });
  try {
    const first = await open();
    assert.equal(first.status, 200);
    assert.equal((await open()).status, 200);
    const third = await open();
    assert.equal(third.status, 503);
    assert.match((await third.json()).error.message, /2 sessions are open/);
    // Unused for a second, both end: the first one's id is gone, and there is room again.
    await new Promise((r) => setTimeout(r, 3000));
    const gone = await fetch(small.url, { method: "POST", body: JSON.stringify({ jsonrpc: "2.0", id: 2, method: "tools/list" }),
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${small.token}`, "Mcp-Session-Id": first.headers.get("mcp-session-id") } });
    assert.equal(gone.status, 404);
    assert.equal((await open()).status, 200);
  } finally {
    await small.stop();
  }
});

test("a token file replaces the generated token", async () => {
  const file = join(box.home, "token");
  writeFileSync(file, "a-token-of-my-own-1234\n", { mode: 0o600 });
  const own = await httpServer(box.env, ["--token-file", file]);
  try {
    assert.doesNotMatch(own.stderr(), /a-token-of-my-own/);
    const { client } = await connectHttp(own.url, "a-token-of-my-own-1234");
    assert.ok((await client.listTools()).tools.length > 0);
    await client.close();
  } finally {
    await own.stop();
  }
});
