// `ovrin mcp` through the official SDK client on a GTK program on the virtual desktop,
// and on a Chromium page: snapshot, type and click by reference, read back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { connect, ref, text } from "./harness.mjs";
import { missing, desktopWith, pageWith } from "./peers.mjs";

const noDesktop = missing("Xvfb", "gtk3-widget-factory", "dbus-daemon");
const noBrowser = missing(process.env.OVRIN_CHROMIUM ?? "chromium");

test("a GTK program on the virtual desktop", { skip: noDesktop ?? false }, async () => {
  const desktop = await desktopWith("gtk3-widget-factory");
  try {
    const client = await connect(desktop.env);
    const app = "gtk3-widget-factory";
    const snap = text(await client.callTool({ name: "snapshot", arguments: { app, interactive: true, compact: true } }));
    assert.doesNotMatch(snap, /^ *group$/m);
    // The second plain entry; the first one is insensitive.
    const entry = snap.split("\n").filter((l) => l.includes('textfield val="entry"'))[1].match(/@e\d+/)[0];
    const typed = await client.callTool({ name: "type", arguments: { text: "hello mcp", selector: entry } });
    assert.equal(typed.structuredContent?.success, true, text(typed));
    const value = await client.callTool({ name: "get-value", arguments: { selector: entry } });
    assert.equal(value.structuredContent.value, "hello mcp");

    const slide = ref(snap, "checkbox Slide Pages");
    const clicked = await client.callTool({ name: "click", arguments: { selector: slide } });
    assert.equal(clicked.structuredContent?.success, true, text(clicked));
    // A second snapshot of the unchanged program gives the same references.
    const again = text(await client.callTool({ name: "snapshot", arguments: { app, interactive: true, compact: true } }));
    assert.equal(ref(again, "checkbox Slide Pages"), slide);
    await client.close();
  } finally {
    desktop.stop();
  }
});

test("a Chromium page", { skip: noBrowser ?? false }, async () => {
  const browser = await pageWith(`<!doctype html><title>form</title>
    <label for="who">Who</label><input id="who">
    <button onclick="document.getElementById('out').textContent = 'hi ' + document.getElementById('who').value">Greet</button>
    <p id="out">nobody</p>`);
  try {
    const client = await connect(browser.env);
    const snap = text(await client.callTool({ name: "snapshot", arguments: { app: "Chromium", interactive: true, compact: true } }));
    const field = ref(snap, "textfield Who");
    const greet = ref(snap, "button Greet");
    assert.equal((await client.callTool({ name: "type", arguments: { text: "agent", selector: field } })).structuredContent.success, true);
    assert.equal((await client.callTool({ name: "click", arguments: { selector: greet } })).structuredContent.success, true);
    const page = await client.callTool({ name: "text", arguments: { app: "Chromium" } });
    assert.match(text(page), /hi agent/);
    const value = await client.callTool({ name: "get-value", arguments: { selector: field } });
    assert.equal(value.structuredContent.value, "agent");
    await client.close();
  } finally {
    await browser.stop();
  }
});
