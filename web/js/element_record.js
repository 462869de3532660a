// The element carrying a tag from an earlier tree read, as one record without
// children, or null when no element carries it any more. Older reads may have left the
// same tag on several elements; the first in document order is the one meant.
(function (tag) {
  'use strict';
  var tagged = document.querySelectorAll('[data-ovrin]');
  var el = null;
  for (var i = 0; i < tagged.length; i++) {
    if (tagged[i].getAttribute('data-ovrin') === tag) { el = tagged[i]; break; }
  }
  if (!el) return null;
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
