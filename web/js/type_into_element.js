// Replaces the content of the element the browser handed over as `this` with the text
// and tells the page, through bubbling "input" and "change" events, as typing would.
// Answers "done", "gone" when it has left the document since it was read, or "disabled"
// when it refuses input (disabled, read-only, or aria-disabled="true"): the text is not
// put anywhere else.
(function (text) {
  'use strict';
  var el = this;
  if (!el || !el.isConnected) return 'gone';
  if (el.disabled === true || el.readOnly === true || el.getAttribute('aria-disabled') === 'true') {
    return 'disabled';
  }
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
  return 'done';
})
