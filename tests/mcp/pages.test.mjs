// `ovrin mcp` through the official SDK client on a headless Chromium page whose
// document changes under the agent: references from before a reload answer that their
// elements are gone, at once, and nothing is reported done that went nowhere.
import { test } from "node:test";
import assert from "node:assert/strict";
import { connect, ref, text } from "./harness.mjs";
import { missing, pageWith } from "./peers.mjs";

const noBrowser = missing(process.env.OVRIN_CHROMIUM ?? "chromium");

test("a reload between a snapshot and an action", { skip: noBrowser ?? false }, async () => {
  const browser = await pageWith(`<!doctype html><title>form</title>
    <label for="who">Who</label><input id="who">
    <button onclick="location.reload()">Reload</button>
    <form><label>Query <input name="q"></label><button>Send</button></form>`);
  try {
    const client = await connect(browser.env);
    for (const how of ["button Reload", "button Send"]) {
      const snap = text(await client.callTool({ name: "snapshot", arguments: { app: "Chromium", interactive: true } }));
      const field = ref(snap, "textfield Who"), query = ref(snap, "textfield Query");
      const clicked = await client.callTool({ name: "click", arguments: { selector: ref(snap, how) } });
      assert.equal(clicked.structuredContent?.success, true, text(clicked));
      for (const [name, args] of [
        ["type", { text: "lost", selector: field }],
        ["type", { text: "lost", selector: query, submit: true }],
        ["get-value", { selector: field }],
        ["click", { selector: field }],
      ]) {
        const result = await client.callTool({ name, arguments: args });
        assert.equal(result.isError, true, `${how}: ${name} ${text(result)}`);
        // Said by the browser, not a wait that ran out ("element not found").
        assert.match(text(result), /page element is gone/, `${how}: ${name}`);
      }
      const page = await client.callTool({ name: "get-value", arguments: { selector: ref(
        text(await client.callTool({ name: "snapshot", arguments: { app: "Chromium", interactive: true } })), "textfield Who") } });
      assert.equal(page.structuredContent.value ?? "", "", how);
    }
    await client.close();
  } finally {
    await browser.stop();
  }
});

// No desktop at all (no display, no accessibility bus): the browser its debugging port
// reaches is the one application there is.
test("a headless browser reached by its debugging port alone", { skip: noBrowser ?? false }, async () => {
  const browser = await pageWith(`<!doctype html><title>alone</title>
    <label for="who">Who</label><input id="who">
    <button onclick="document.getElementById('out').textContent = 'hi ' + document.getElementById('who').value">Greet</button>
    <p id="out">nobody</p>`);
  try {
    const env = { ...browser.env, OVRIN_CDP_PORT: String(browser.port) };
    for (const name of ["OVRIN_FAKE_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"])
      delete env[name];
    const client = await connect(env);
    const apps = await client.callTool({ name: "apps", arguments: {} });
    assert.notEqual(apps.isError, true, text(apps));
    // Named by the endpoint's product ("Chrome", "HeadlessChrome"), the only application.
    const listed = JSON.parse(text(apps));
    assert.equal(listed.length, 1, text(apps));
    const app = listed[0].name;
    assert.match(app, /Chrom/);
    const windows = await client.callTool({ name: "windows", arguments: { app } });
    assert.match(text(windows), /alone/);
    const snap = text(await client.callTool({ name: "snapshot", arguments: { app, interactive: true } }));
    const field = ref(snap, "textfield Who");
    assert.equal((await client.callTool({ name: "type", arguments: { text: "port", selector: field } })).structuredContent.success, true);
    const greet = await client.callTool({ name: "click", arguments: { selector: ref(snap, "button Greet") } });
    assert.equal(greet.structuredContent?.success, true, text(greet));
    assert.match(text(await client.callTool({ name: "text", arguments: { app } })), /hi port/);
    const value = await client.callTool({ name: "get-value", arguments: { selector: field } });
    assert.equal(value.structuredContent.value, "port");
    await client.close();
  } finally {
    await browser.stop();
  }
});
