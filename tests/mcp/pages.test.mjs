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

