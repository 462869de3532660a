// Clicks the first element the CSS selector matches; false when none does.
(function (css) {
  'use strict';
  var el = document.querySelector(css);
  if (!el) return false;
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
