// Clicks the first element the CSS selector matches; false when none does, "disabled"
// when it refuses input (a disabled control, or aria-disabled="true").
(function (css) {
  'use strict';
  var el = document.querySelector(css);
  if (!el) return false;
  if (el.disabled === true || el.getAttribute('aria-disabled') === 'true') return 'disabled';
  el.scrollIntoView({ block: 'nearest', behavior: 'instant' });
  if (typeof el.focus === 'function') el.focus();
  // SVG elements have no click(); a dispatched click reaches the same listeners.
  if (typeof el.click === 'function') {
    el.click();
  } else {
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
  }
  return true;
})
