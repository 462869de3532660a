// Scrolls the nearest scrollable container of the first element the CSS selector
// matches (the element itself included, the body excluded), or the window when there is
// none; false when nothing matches.
(function (css, dx, dy) {
  'use strict';
  var el = document.querySelector(css);
  if (!el) return false;
  for (var node = el; node && node !== document.body; node = node.parentElement) {
    var overflows = node.scrollHeight > node.clientHeight || node.scrollWidth > node.clientWidth;
    var overflow = getComputedStyle(node).overflow;
    if (overflows && overflow !== 'visible' && overflow !== 'hidden') {
      node.scrollBy({ left: dx, top: dy, behavior: 'instant' });
      return true;
    }
  }
  window.scrollBy({ left: dx, top: dy, behavior: 'instant' });
  return true;
})
