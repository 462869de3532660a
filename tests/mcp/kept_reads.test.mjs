// `ovrin mcp` keeps what it read of a GTK 3 program from one call to the next while the
// program's change events vouch for it. Some changes come with no event at all: a long
// menu scrolled by its arrow or wheel, a popup window another program moved, a program
// stopped for a moment. Each is made here by another client, and the server must answer
// as a fresh process would.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { connect, binary, text } from "./harness.mjs";
import { missing, desktopWith } from "./peers.mjs";

const probe = process.env.OVRIN_GTK_PROBE;
const skip = (!probe ? "OVRIN_GTK_PROBE is not set" : missing("Xvfb", "dbus-daemon", "xdotool")) ?? false;
const name = "ovrin_menu_probe";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let desktop, client;

before(async () => {
  if (skip) return;
  desktop = await desktopWith(probe, ["--name", name, "--title", "Menus", "--long-menu", "70"], name);
  client = await connect(desktop.env);
});

after(async () => {
  await client?.close();
  desktop?.stop();
});

const call = async (tool, args) => client.callTool({ name: tool, arguments: args });
// A fresh process's answer: what the server must agree with.
const fresh = (...args) => JSON.parse(execFileSync(binary, ["--compact", ...args], { env: desktop.env, encoding: "utf8" }));
const xdotool = (...args) => execFileSync("xdotool", args, { env: desktop.env, encoding: "utf8" });

// The first node of that name in a tree (searches leave menus out, so trees are read).
function named(node, name) {
  if (!node) return null;
  if (node.name === name) return node;
  for (const kid of node.children ?? []) {
    const found = named(kid, name);
    if (found) return found;
  }
  return null;
}
const freshly = (item) => named(fresh("tree", "--app", name), item);
async function served(item) {
  const tree = await call("tree", { app: name });
  assert.ok(!tree.isError, text(tree));
  return named(tree.structuredContent, item);
}
const refIn = (snapshot, item) =>
  snapshot.split("\n").find((l) => l.includes(`${item}`) && new RegExp(`\\b${item}\\b(?! ?\\d)`).test(l))?.match(/\[(@e\d+)\]/)?.[1];

async function until(what, check, limit = 10000) {
  const end = Date.now() + limit;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) assert.fail(`${what}: not within ${limit} ms`);
    await sleep(200);
  }
}

// Opens the menu through the server; answers the server's snapshot of it, open.
async function openMenu() {
  const closed = text(await call("snapshot", { app: name, compact: true, prune: false }));
  const items = refIn(closed, "Items");
  assert.ok(items, closed);
  const opened = await call("click", { selector: items });
  assert.ok(!opened.isError, text(opened));
  await until("the menu opens", () => freshly("Item 1")?.position);
  return text(await call("snapshot", { app: name, interactive: true, compact: true, prune: false }));
}

test("a double click by reference after the menu scrolled without an event lands on its item", { skip }, async () => {
  await openMenu();
  // Another client rests the pointer on the menu's bottom arrow, at the screen's edge:
  // GTK scrolls the menu while it stays there. The first time, the arrows appear and
  // the menu is laid out anew (which GTK announces); later scrolls say nothing.
  const over = freshly("Item 3");
  const bottom = Number(xdotool("getdisplaygeometry").trim().split(" ")[1]) - 4;
  const scroll = async (ms) => {
    xdotool("mousemove", String(Math.round(over.position.x + 20)), String(bottom));
    await sleep(ms);
    xdotool("mousemove", String(Math.round(over.position.x + over.size.width + 200)), String(bottom));
    await sleep(300);
  };
  await scroll(200);
  await until("the menu scrolls", () => freshly("Item 1")?.position?.y < 0);
  // The server reads the menu, and keeps it.
  const snap = text(await call("snapshot", { app: name, compact: true, prune: false }));
  const kept = (await call("tree", { app: name })).structuredContent;
  await scroll(300);

  // An item on screen both where the server last read it and where it is now, which
  // another item has taken since.
  const now = fresh("tree", "--app", name);
  let target;
  for (let i = 2; i <= 70 && !target; i++) {
    const was = named(kept, `Item ${i}`)?.position, is = named(now, `Item ${i}`)?.position;
    if (was && is && is.y > 100 && is.y < bottom - 100 && was.y > 100 && was.y < bottom - 100 && was.y !== is.y)
      target = `Item ${i}`;
  }
  assert.ok(target, "no item is on screen before and after the scroll");
  const ref = refIn(snap, target);
  assert.ok(ref, snap);
  const mark = desktop.output().length;
  const clicked = await call("click", { selector: ref, count: 2 });
  assert.ok(!clicked.isError, text(clicked));
  const said = await until("an item is activated", () => desktop.output().slice(mark).match(/^activated (.*)$/m));
  assert.equal(said[1], target);
});

test("a popup moved by another client is read where it is now", { skip }, async () => {
  await openMenu();
  const before = await served("Item 2");
  assert.ok(before.position, JSON.stringify(before));
  // The popup is the program's one mapped window that is not its main window.
  const main = xdotool("search", "--onlyvisible", "--name", "^Menus$").trim().split("\n");
  const popups = xdotool("search", "--onlyvisible", "--pid", String(desktop.app.pid))
    .trim().split("\n").filter((w) => w && !main.includes(w));
  assert.equal(popups.length, 1, `windows: ${popups}`);
  const geometry = xdotool("getwindowgeometry", popups[0]).match(/Position: (-?\d+),(-?\d+)/);
  xdotool("windowmove", popups[0], String(Number(geometry[1]) + 60), geometry[2]);
  await until("a fresh process sees the move", () => {
    const now = freshly("Item 2");
    return now?.position && now.position.x !== before.position.x ? now : null;
  });
  const after = await served("Item 2");
  assert.equal(after.position.x, before.position.x + 60);
  assert.deepEqual(after.position, freshly("Item 2").position);
  xdotool("key", "Escape");
});

test("a program stopped for one call is read whole at the next, and the stopped call fails", { skip }, async () => {
  const pid = desktop.app.pid;
  process.kill(pid, "SIGSTOP");
  try {
    const lost = await call("find", { selector: "role=button", app: name, timeout: 2 });
    assert.ok(lost.isError, text(lost));
    assert.match(text(lost), /timeout/);
    assert.match(text(lost), new RegExp(`${name}.*not answering`));
    const shown = await call("tree", { app: name, timeout: 2 });
    assert.ok(!shown.isError, text(shown));
    assert.match(text(shown), /not answering/);
  } finally {
    process.kill(pid, "SIGCONT");
  }
  const tree = await call("tree", { app: name });
  assert.ok(!tree.isError, text(tree));
  assert.doesNotMatch(text(tree), /not answering/);
  assert.match(text(tree), /"Items"/);
  const found = await call("find", { selector: "role=button", app: name });
  assert.ok(!found.isError, text(found));
  assert.ok(found.structuredContent.result.length > 0, text(found));
});
