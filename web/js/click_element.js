// Clicks the element the browser handed over as `this`, as the page's own click() would.
// Answers "done", "gone" when it has left the document since it was read, or "disabled"
// when it refuses input (a disabled control, or aria-disabled="true").
(function () {
  'use strict';
  var el = this;
  if (!el || !el.isConnected) return 'gone';
  if (el.disabled === true || el.getAttribute('aria-disabled') === 'true') return 'disabled';
  el.scrollIntoView({ block: 'nearest', behavior: 'instant' });
  if (typeof el.focus === 'function') el.focus();
  // SVG elements have no click(); a dispatched click reaches the same listeners.
  if (typeof el.click === 'function') {
    el.click();
  } else {
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
  }
  return 'done';
})
