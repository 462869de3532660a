// One record without children for each element the CSS selector matches, in document
// order. An invalid selector throws, and the caller reports the page's message.
(function (css) {
  'use strict';
  return Array.prototype.map.call(document.querySelectorAll(css), function (el) {
    var box = el.getBoundingClientRect();
    return {
      role: el.getAttribute('role') || el.tagName.toLowerCase(),
      name: el.getAttribute('aria-label') || (el.innerText || '').slice(0, 200) || null,
      value: el.value || null,
      id: (typeof el.id === 'string' ? el.id : el.getAttribute('id')) || el.getAttribute('data-testid') || null,
      x: box.left + window.scrollX,
      y: box.top + window.scrollY,
      w: box.width,
      h: box.height,
      focused: document.activeElement === el,
      enabled: !el.disabled,
      children: []
    };
  });
})
