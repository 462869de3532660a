// The element the browser handed over as `this`, as one record without children, or
// null when it has left the document since it was read.
(function () {
  'use strict';
  var el = this;
  if (!el || !el.isConnected) return null;
  var box = el.getBoundingClientRect();
  return {
    role: el.getAttribute('role') || el.tagName.toLowerCase(),
    name: el.getAttribute('aria-label') || (el.innerText || '').slice(0, 200) || null,
    value: el.value || el.getAttribute('aria-checked') || null,
    id: (typeof el.id === 'string' ? el.id : el.getAttribute('id')) || null,
    x: box.left + window.scrollX,
    y: box.top + window.scrollY,
    w: box.width,
    h: box.height,
    focused: document.activeElement === el,
    enabled: !el.disabled,
    children: []
  };
})
