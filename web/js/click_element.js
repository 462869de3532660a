// Clicks the first element carrying the tag, as the page's own click() would; false
// when no element carries it.
(function (tag) {
  'use strict';
  var tagged = document.querySelectorAll('[data-ovrin]');
  var el = null;
  for (var i = 0; i < tagged.length; i++) {
    if (tagged[i].getAttribute('data-ovrin') === tag) { el = tagged[i]; break; }
  }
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
