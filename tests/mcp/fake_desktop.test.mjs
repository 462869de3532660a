// `ovrin mcp` on the simulated desktop, driven by the official SDK client, the
// inspector's command-line mode and a raw pipe.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import Ajv from "ajv";
import { SUPPORTED_PROTOCOL_VERSIONS, LATEST_PROTOCOL_VERSION } from "@modelcontextprotocol/sdk/types.js";
import { sandbox, connect, raw, ref, text, binary, here, cancelsPromptly } from "./harness.mjs";

const box = sandbox("notes_desktop.json");
after(box.cleanup);

test("lists every tool with a valid schema and hints", async () => {
  const client = await connect(box.env);
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  for (const left of ["batch", "observe", "completions", "mcp"]) assert.ok(!names.includes(left), left);
  // Every other command of the help listing is a tool.
  const help = execFileSync(binary, ["--help"], { encoding: "utf8" });
  const listed = [...help.matchAll(/^  ([a-z][a-z-]+) {2,}/gm)].map((m) => m[1]).filter((n) => !["batch", "observe", "completions", "mcp"].includes(n));
  assert.deepEqual([...names].sort(), [...new Set(listed)].sort());

  const ajv = new Ajv({ strict: true, strictRequired: true });
  for (const t of tools) {
    assert.ok(t.description.length > 0, t.name);
    assert.equal(t.inputSchema.type, "object", t.name);
    ajv.compile(t.inputSchema); // throws on an invalid schema
    assert.equal(typeof t.annotations.readOnlyHint, "boolean", t.name);
  }
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  for (const r of ["apps", "tree", "find", "snapshot", "get-value", "text"]) assert.equal(byName[r].annotations.readOnlyHint, true, r);
  assert.equal(byName.click.annotations.destructiveHint, true);
  assert.deepEqual(byName.find.inputSchema.required, ["selector"]);
  await client.close();
});

test("snapshot, click and type by reference; the command line of the same session sees the same refs", async () => {
  const client = await connect(box.env, ["--session", "notes"]);
  const pruned = text(await client.callTool({ name: "snapshot", arguments: { app: "Notes", interactive: true, compact: true } }));
  const full = text(await client.callTool({ name: "snapshot", arguments: { app: "Notes", interactive: true, compact: true, prune: false } }));
  assert.match(full, /^ *group$/m);
  assert.doesNotMatch(pruned, /^ *group$/m);
  // The pruned form lists the same references, each at the same place (its plain
  // names without quotes, its references without brackets).
  const refs = (s) => s.split("\n").filter((l) => /@e\d/.test(l))
    .map((l) => l.trim().replaceAll('"', "").replace(/^\[(@e\d+)\]/, "$1"));
  assert.deepEqual(refs(pruned), refs(full));

  const save = ref(full, '"Save"');
  const body = ref(full, "textfield");
  const typed = await client.callTool({ name: "type", arguments: { text: "hello -- world", selector: body } });
  assert.equal(typed.isError, undefined, text(typed));
  assert.equal(typed.structuredContent.success, true);
  const clicked = await client.callTool({ name: "click", arguments: { selector: save } });
  assert.equal(clicked.structuredContent.success, true, text(clicked));

  const value = await client.callTool({ name: "get-value", arguments: { selector: body } });
  assert.equal(value.structuredContent.value, "hello -- world");
  const status = await client.callTool({ name: "get-value", arguments: { selector: 'id="status"', app: "Notes" } });
  assert.equal(status.structuredContent.value, "saved");

  // A separate process of the same named session resolves the server's references.
  const fromCli = JSON.parse(execFileSync(binary, ["--session", "notes", "get-value", body], { env: box.env, encoding: "utf8" }));
  assert.equal(fromCli.value, "hello -- world");
  await client.close();
});

test("each session resolves references against its own last snapshot", async () => {
  const [a, b] = await Promise.all([connect(box.env), connect(box.env)]);
  const snapA = text(await a.callTool({ name: "snapshot", arguments: { app: "Notes", interactive: true, prune: false } }));
  const snapB = text(await b.callTool({ name: "snapshot", arguments: { app: "Notes", prune: false } }));
  // The same number stands for different elements in the two snapshots.
  const saveA = ref(snapA, '"Save"');
  const lineB = snapB.split("\n").find((l) => l.includes(`[${saveA}]`));
  assert.ok(lineB && !lineB.includes('"Save"'), `${saveA} is Save in both:\n${snapB}`);
  // Neither a command-line snapshot nor the other session moves them.
  execFileSync(binary, ["snapshot", "--app", "Notes"], { env: box.env });
  await b.callTool({ name: "snapshot", arguments: { app: "Notes", prune: false } });
  const fromA = await a.callTool({ name: "get-value", arguments: { selector: saveA } });
  const fromB = await b.callTool({ name: "get-value", arguments: { selector: saveA } });
  assert.equal(fromA.structuredContent.name, "Save", text(fromA));
  assert.notEqual(fromB.structuredContent.name, "Save", text(fromB));
  // A session that took no snapshot has no references at all.
  const c = await connect(box.env);
  const none = await c.callTool({ name: "click", arguments: { selector: "@e1" } });
  assert.equal(none.isError, true);
  assert.match(text(none), /no snapshot refs/);
  await Promise.all([a.close(), b.close(), c.close()]);
});

test("screenshot answers with the image itself, marked with references the session resolves", async () => {
  const client = await connect(box.env);
  const shot = await client.callTool({ name: "screenshot", arguments: { app: "Notes", mark: true, "max-width": 32 } });
  assert.equal(shot.isError, undefined, text(shot));
  const image = shot.content.find((c) => c.type === "image");
  assert.equal(image.mimeType, "image/png");
  const png = Buffer.from(image.data, "base64");
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  // 400 by 300 points, captured at a tenth and scaled to 32 pixels wide.
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [32, 24]);
  assert.deepEqual(png, readFileSync(shot.structuredContent.path));
  assert.match(text(shot), /2 references marked/);
  // The marks are this session's references now.
  const save = await client.callTool({ name: "get-value", arguments: { selector: "@e2" } });
  assert.equal(save.structuredContent.name, "Save");
  const cropped = await client.callTool({ name: "screenshot", arguments: { element: "@e2" } });
  const small = Buffer.from(cropped.content.find((c) => c.type === "image").data, "base64");
  assert.deepEqual([small.readUInt32BE(16), small.readUInt32BE(20)], [8, 3]);
  const unplaced = await client.callTool({ name: "screenshot", arguments: { mark: true } });
  assert.equal(unplaced.isError, true);
  assert.match(text(unplaced), /needs the application/);
  await assert.rejects(client.callTool({ name: "screenshot", arguments: { "max-width": 99999 } }), /max-width/);
  await client.close();
});

test("a failing command is an error result carrying the command line's report", async () => {
  const client = await connect(box.env);
  const result = await client.callTool({ name: "get-value", arguments: { selector: 'name="Nowhere"', app: "Notes", timeout: 0.3 } });
  assert.equal(result.isError, true);
  let report;
  try {
    execFileSync(binary, ["--timeout", "0.3", "get-value", 'name="Nowhere"', "--app", "Notes"], { env: box.env, stdio: "pipe" });
  } catch (e) {
    report = e.stderr.toString();
  }
  assert.equal(text(result), report);
  assert.deepEqual(result.structuredContent, JSON.parse(report));
  assert.equal(result.structuredContent.type, "timeout");

  // Bad arguments are a protocol error, and the server goes on serving.
  await assert.rejects(client.callTool({ name: "click", arguments: { count: "two" } }), /count/);
  await assert.rejects(client.callTool({ name: "click", arguments: { selector: "@e1", count: 101 } }), /out of range/);
  await assert.rejects(client.callTool({ name: "no-such-tool", arguments: {} }), /unknown tool/);
  assert.ok((await client.listTools()).tools.length > 0);
  await client.close();
});

test("a cancelled wait stops promptly and the next call is served", async () => {
  const client = await connect(box.env);
  await cancelsPromptly(client);
  await client.close();
});

test("negotiates every protocol version the SDK speaks", async () => {
  const server = raw(box.env);
  for (const [i, version] of [...SUPPORTED_PROTOCOL_VERSIONS, "1999-01-01"].entries()) {
    server.send(JSON.stringify({ jsonrpc: "2.0", id: i, method: "initialize", params: { protocolVersion: version, capabilities: {}, clientInfo: { name: "t", version: "1" } } }));
    const answer = await server.next();
    assert.equal(answer.id, i);
    assert.equal(answer.result.protocolVersion, SUPPORTED_PROTOCOL_VERSIONS.includes(version) ? version : LATEST_PROTOCOL_VERSION);
    assert.equal(answer.result.serverInfo.name, "ovrin");
  }
  server.child.stdin.end();
  assert.deepEqual(await server.exited, { code: 0, signal: null });
});

test("malformed, unknown and oversized messages get errors; the server keeps serving", async () => {
  const server = raw(box.env);
  const cases = [
    ["not json", -32700],
    ['{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"apps"', -32700],
    ["[1,2]", -32600],
    ['{"jsonrpc":"2.0","id":2,"method":"resources/list"}', -32601],
    ['{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"find"}}', -32602],
    ['{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"tree","arguments":{"depth":-1}}}', -32602],
    ['{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"apps","arguments":"x"}}', -32602],
    ["x".repeat(5 * 1024 * 1024), -32600],
    [`{"jsonrpc":"2.0","id":6,"method":"ping","params":{"a":${"[".repeat(200000)}${"]".repeat(200000)}}}`, -32600],
  ];
  for (const [line, code] of cases) {
    server.send(line);
    const answer = await server.next();
    assert.equal(answer.error?.code, code, line.slice(0, 80));
    server.send('{"jsonrpc":"2.0","id":"p","method":"ping"}');
    assert.deepEqual((await server.next()).result, {});
  }
  // A tool call on the raw pipe, then end of input: the answer comes, then a clean exit.
  server.send('{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"apps","arguments":{}}}');
  server.child.stdin.end();
  const answer = await server.next();
  assert.equal(answer.id, 9);
  assert.equal(answer.result.structuredContent.result[0].name, "Notes");
  assert.deepEqual(await server.exited, { code: 0, signal: null });
});

test("the inspector's command-line mode lists and calls tools", async () => {
  const run = promisify(execFile);
  // Its command-line mode finds its own package.json relative to where it runs.
  const build = join(here, "node_modules/@modelcontextprotocol/inspector-cli/build");
  const inspect = async (...args) =>
    JSON.parse((await run("node", [join(build, "index.js"), binary, "mcp", ...args], { cwd: build, env: box.env })).stdout);
  const listed = await inspect("--method", "tools/list");
  assert.ok(listed.tools.some((t) => t.name === "snapshot"));
  const called = await inspect("--method", "tools/call", "--tool-name", "find", "--tool-arg", "selector=role=button", "--tool-arg", "app=Notes");
  assert.equal(called.structuredContent.result[0].name, "Save");
});
