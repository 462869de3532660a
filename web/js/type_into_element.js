// Replaces the content of the first element carrying the tag with the text and tells
// the page, through bubbling "input" and "change" events, as typing would; false when
// no element carries the tag.
(function (tag, text) {
  'use strict';
  var tagged = document.querySelectorAll('[data-ovrin]');
  var el = null;
  for (var i = 0; i < tagged.length; i++) {
    if (tagged[i].getAttribute('data-ovrin') === tag) { el = tagged[i]; break; }
  }
  if (!el) return false;
  el.scrollIntoView({ block: 'nearest', behavior: 'instant' });
  if (typeof el.focus === 'function') el.focus();

  // Pages built on frameworks that track `value` on the element itself only notice a
  // change made through the prototype's setter. The setter must be the one of the
  // element's own kind: an input's setter called on a textarea is refused.
  function valueSetter(node) {
    for (var proto = Object.getPrototypeOf(node); proto; proto = Object.getPrototypeOf(proto)) {
      var desc = Object.getOwnPropertyDescriptor(proto, 'value');
      if (desc) return desc.set || null;
    }
    return null;
  }

  if ('value' in el) {
    var setter = valueSetter(el);
    if (setter) {
      setter.call(el, text);
    } else {
      el.value = text;
    }
  } else {
    el.textContent = text;
  }
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  return true;
})
