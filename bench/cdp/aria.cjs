// One agent call the Playwright way: connect over the debugging protocol, take the
// page's aria snapshot, disconnect. Prints the snapshot's length and the page's element
// count so the two sides can be seen to read the same page. CommonJS, so that NODE_PATH
// finds the bench's own copy of playwright-core.
const { chromium } = require('playwright-core');

(async () => {
  const port = process.argv[2];
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = browser.contexts()[0].pages()[0];
  const snapshot = await page.locator('body').ariaSnapshot();
  const elements = await page.evaluate(() => document.querySelectorAll('*').length);
  console.log(JSON.stringify({ snapshot_chars: snapshot.length, elements }));
  // Just drop the connection: the browser belongs to the bench, not to this call.
  process.exit(0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
