// Clicks the element the browser handed over as `this`, as the page's own click() would.
// Answers "done", "gone" when it has left the document since it was read, or "disabled"
// when it refuses input (a disabled control, or aria-disabled="true"). When the click
// sent the page to another document (a link, a form's submission, a reload) it answers
// { left: the old document's time origin } instead, so that the caller can wait for the
// new document rather than let the next step act on the old one as it goes.
(function () {
  'use strict';
  var el = this;
  if (!el || !el.isConnected) return 'gone';
  if (el.disabled === true || el.getAttribute('aria-disabled') === 'true') return 'disabled';
  el.scrollIntoView({ block: 'nearest', behavior: 'instant' });
  if (typeof el.focus === 'function') el.focus();

  var nav = typeof navigation === 'object' && navigation ? navigation : null;
  var leaving = false;
  function onNavigate(event) {
    if (!event.destination || !event.destination.sameDocument) leaving = true;
  }
  if (nav) nav.addEventListener('navigate', onNavigate);
  try {
    // SVG elements have no click(); a dispatched click reaches the same listeners.
    if (typeof el.click === 'function') {
      el.click();
    } else {
      el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
    }
  } catch (e) {
    if (nav) nav.removeEventListener('navigate', onNavigate);
    throw e;
  }
  if (!nav) return 'done';
  var origin = performance.timeOrigin;
  // A form's submission, and a navigation a handler puts off to a task of its own, start
  // after the click returns: one message through a channel later they have (a timer could
  // be slowed to a second in a page that is not shown).
  return new Promise(function (resolve) {
    var channel = new MessageChannel();
    channel.port1.onmessage = function () {
      nav.removeEventListener('navigate', onNavigate);
      resolve(leaving ? { left: origin } : 'done');
    };
    channel.port2.postMessage(0);
  });
})
