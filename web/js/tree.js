// Reads the page as a tree of element records rooted at document.body (null when the
// body shows nothing) and numbers every interactive element it reports. Answers, as one
// JSON text, { records, numbers, title }, or { loading: true } while the document is
// still being parsed:
// an interactive element's record carries its position in `numbers` as its tag (from
// 0, in the order the walk finishes elements, children before their parent), and
// `numbers` holds each element's number. Run in ovrin's own world of the page, the
// numbers and the map from number to element (globalThis.__ovrinElements) are that
// world's alone: the page's scripts cannot see, forge or redirect them. An element keeps
// its number while it lives; the map holds elements weakly, so one that left the page
// can be collected, and its number then finds nothing. The tag is also written into the
// element's data-ovrin attribute, for people reading the page; nothing finds an element
// by that attribute, which the page can copy.
//
// Called by the browser on one element (as `this`), it answers that element's record
// alone, without tag or children, described exactly as a tree read describes it (so
// an element found again by its number has the role and name it was read with), or
// null when the element has left the document.
(function () {
  'use strict';
  var self = this;
  var MAX_DEPTH = 15;
  var elements = [];
  // Numbers are a random part drawn once a document, times 2^22, plus a count: exact as
  // script numbers (below 2^53), and not given out again in another document.
  var SPAN = 4194304;

  function registry() {
    var reg = globalThis.__ovrinElements;
    if (reg) return reg;
    reg = { base: 0, next: SPAN, byElement: new WeakMap(), byNumber: new Map() };
    globalThis.__ovrinElements = reg;
    return reg;
  }

  function numberOf(reg, el) {
    var n = reg.byElement.get(el);
    if (n !== undefined) return n;
    if (reg.next >= SPAN) {
      var random = new Uint32Array(1);
      crypto.getRandomValues(random);
      reg.base = ((random[0] & 0x3fffffff) + 1) * SPAN;
      reg.next = 0;
    }
    n = reg.base + reg.next;
    reg.next += 1;
    reg.byElement.set(el, n);
    reg.byNumber.set(n, new WeakRef(el));
    return n;
  }

  var ARIA_ROLES = {
    button: 'button', link: 'link', textbox: 'textfield', checkbox: 'checkbox',
    radio: 'radiobutton', tab: 'tab', tabpanel: 'tabpanel', tablist: 'tabgroup',
    menuitem: 'menuitem', menu: 'menu', menubar: 'menubar', dialog: 'dialog',
    alertdialog: 'dialog', slider: 'slider', 'switch': 'switch', combobox: 'combobox',
    listbox: 'combobox', list: 'list', listitem: 'listitem', option: 'listitem',
    heading: 'heading', img: 'image', form: 'form', navigation: 'navigationbar',
    search: 'search', banner: 'banner', main: 'main', article: 'article',
    table: 'table', grid: 'table', row: 'tablerow', cell: 'group', gridcell: 'group',
    progressbar: 'progressindicator', tree: 'tree', treeitem: 'treeitem',
    group: 'group', region: 'group', separator: 'group', status: 'group',
    toolbar: 'toolbar', scrollbar: 'slider', spinbutton: 'stepper',
    complementary: 'group', contentinfo: 'group'
  };

  var TAG_ROLES = {
    button: 'button', summary: 'button', a: 'link', input: 'textfield',
    textarea: 'textarea', select: 'combobox', img: 'image', canvas: 'image',
    svg: 'image', h1: 'heading', h2: 'heading', h3: 'heading', h4: 'heading',
    h5: 'heading', h6: 'heading', form: 'form', table: 'table', tr: 'tablerow',
    td: 'group', th: 'group', details: 'group', aside: 'group', section: 'group',
    figure: 'group', video: 'group', audio: 'group', li: 'listitem', ul: 'list',
    ol: 'list', nav: 'navigationbar', dialog: 'dialog', label: 'statictext',
    p: 'paragraph', header: 'banner', footer: 'contentinfo', main: 'main',
    article: 'article', iframe: 'webarea'
  };

  var INPUT_ROLES = {
    checkbox: 'checkbox', radio: 'radiobutton', range: 'slider',
    password: 'securetextfield', submit: 'button', button: 'button', reset: 'button'
  };

  var INTERACTIVE_TAGS = {
    button: true, a: true, input: true, textarea: true, select: true, summary: true
  };

  var INTERACTIVE_ROLES = {
    button: true, link: true, textbox: true, checkbox: true, radio: true, tab: true,
    menuitem: true, option: true, 'switch': true, slider: true, combobox: true,
    listitem: true, treeitem: true, spinbutton: true, searchbox: true
  };

  // Page attributes are arbitrary text: "constructor" or "__proto__" must not be
  // found on a table's prototype.
  function has(table, key) {
    return key !== null && Object.prototype.hasOwnProperty.call(table, key);
  }

  function isVisible(el) {
    // The browser answers the same question itself, without building a style object
    // for every element: no box (display none or contents), hidden, or transparent
    // (itself or an ancestor, and the walk has left out every hidden ancestor already).
    // Only for HTML elements: parts of a drawing (an SVG's <title>) have no box of their
    // own and are still read.
    if (el instanceof HTMLElement && typeof el.checkVisibility === 'function') {
      return el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    }
    var style = getComputedStyle(el);
    if (el.offsetParent === null && el.tagName !== 'BODY' && el.tagName !== 'HTML') {
      if (style.display === 'none') return false;
      if (style.position !== 'fixed' && style.position !== 'sticky') return false;
    }
    return style.visibility !== 'hidden' && style.opacity !== '0';
  }

  // Runs of white space read as one space, as browsers present names.
  function collapsed(text) {
    return (text || '').replace(/\s+/g, ' ').trim();
  }

  // The text an element shows as a name source; the labelled control's own content (a
  // select's options inside its label) is not part of the label's name.
  function textOf(el, control) {
    if (!el) return '';
    if (!control || !el.contains(control)) return collapsed(el.textContent);
    var text = '';
    var walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!control.contains(n)) text += n.nodeValue;
    }
    return collapsed(text);
  }

  // A control's <label> elements, in document order. A whole read finds every label's
  // control once: asking each control for its labels makes the browser search the whole
  // document each time, which on a page of forms costs the square of its size.
  var labelsByControl = null;

  function labelsOf(el) {
    if (!labelsByControl) return el.labels;
    return labelsByControl.get(el);
  }

  function findLabels() {
    labelsByControl = new Map();
    var all = document.getElementsByTagName('label');
    for (var i = 0; i < all.length; i++) {
      var control = all[i].control;
      if (!control) continue;
      var list = labelsByControl.get(control);
      if (list) list.push(all[i]);
      else labelsByControl.set(control, [all[i]]);
    }
  }

  // The name in the order browsers compute it: aria-labelledby (each listed element's
  // text, joined by a space), aria-label, the host language's own label (a control's
  // <label> elements, an image's alt), then title, then placeholder.
  function nameOf(el) {
    var v;
    var labelledBy = el.getAttribute('aria-labelledby');
    if (labelledBy) {
      var parts = [];
      var ids = labelledBy.split(/\s+/);
      for (var i = 0; i < ids.length; i++) {
        if (!ids[i]) continue;
        v = textOf(document.getElementById(ids[i]), null);
        if (v) parts.push(v);
      }
      if (parts.length > 0) return parts.join(' ');
    }
    v = collapsed(el.getAttribute('aria-label'));
    if (v) return v;
    var own = labelsOf(el);
    if (own && own.length > 0) {
      var labels = [];
      for (var j = 0; j < own.length; j++) {
        v = textOf(own[j], el);
        if (v) labels.push(v);
      }
      if (labels.length > 0) return labels.join(' ');
    }
    return el.getAttribute('alt') || el.getAttribute('title') || el.getAttribute('placeholder') || null;
  }

  // A form's `id` property is shadowed by a control named "id"; the attribute is not.
  function ownIdOf(el) {
    var id = typeof el.id === 'string' ? el.id : el.getAttribute('id');
    return id || el.getAttribute('data-testid') || el.getAttribute('data-qa') || null;
  }

  function directTextOf(el) {
    var text = '';
    for (var n = el.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === Node.TEXT_NODE) text += n.nodeValue;
    }
    text = text.trim().slice(0, 200);
    return text || null;
  }

  function valueOf(el) {
    var tag = el.tagName;
    if ((tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') &&
        el.value !== undefined && el.value !== '') {
      return String(el.value);
    }
    return el.getAttribute('aria-checked') || el.getAttribute('aria-valuenow') ||
      el.getAttribute('aria-selected') || el.getAttribute('aria-expanded') || null;
  }

  function isInteractive(el) {
    if (has(INTERACTIVE_TAGS, el.tagName.toLowerCase())) return true;
    if (has(INTERACTIVE_ROLES, el.getAttribute('role'))) return true;
    if (el.hasAttribute('tabindex')) return true;
    if (el.getAttribute('contenteditable') === 'true') return true;
    if (el.onclick) return true;
    return !!(el.getAttribute('data-testid') || el.getAttribute('data-qa'));
  }

  function roleOf(el) {
    var role = el.getAttribute('role');
    if (has(ARIA_ROLES, role)) return ARIA_ROLES[role];
    var tag = el.tagName.toLowerCase();
    if (tag === 'input') {
      var type = (el.type || '').toLowerCase() || 'text';
      return has(INPUT_ROLES, type) ? INPUT_ROLES[type] : 'textfield';
    }
    if (has(TAG_ROLES, tag)) return TAG_ROLES[tag];
    if (role !== null) return role;
    return 'group';
  }

  function visit(el, depth) {
    if (depth > MAX_DEPTH || !el || el.nodeType !== Node.ELEMENT_NODE || !isVisible(el)) {
      return null;
    }
    var out = recordOf(el);
    var interactive = isInteractive(el);

    var children = [];
    for (var child = el.firstElementChild; child; child = child.nextElementSibling) {
      var record = visit(child, depth + 1);
      if (record) children.push(record);
    }

    // A wrapper that says nothing itself is not worth a level of the tree.
    if (!(out.name || out.id || out.value || interactive)) {
      if (children.length === 0) return null;
      if (children.length === 1) return children[0];
    }

    if (interactive) {
      var tag = String(elements.length);
      elements[elements.length] = el;
      // Written only when it changes: every write makes the browser restyle the page
      // before the next action on it can measure anything.
      if (el.getAttribute('data-ovrin') !== tag) el.setAttribute('data-ovrin', tag);
      out.acId = tag;
    }
    if (children.length > 0) out.children = children;
    return out;
  }

  // What every record measures against, asked once a read: the browser answers each of
  // these only after bringing the whole page's layout up to date.
  var page = null;

  function pageNow() {
    return { scrollX: window.scrollX, scrollY: window.scrollY, active: document.activeElement };
  }

  // One element's own fields. What most elements share is left out and read as its
  // default: no name, value or id; not focused; enabled; no tag, no children.
  function recordOf(el) {
    var box = el.getBoundingClientRect();
    var out = { role: roleOf(el) };
    var name = nameOf(el) || directTextOf(el);
    if (name) out.name = name;
    var value = valueOf(el);
    if (value !== null) out.value = value;
    var id = ownIdOf(el);
    if (id !== null) out.id = id;
    out.x = box.left + page.scrollX;
    out.y = box.top + page.scrollY;
    out.w = box.width;
    out.h = box.height;
    if (page.active === el) out.focused = true;
    if (el.disabled === true) out.enabled = false;
    return out;
  }

  // Read as a whole page, the script is called without a `this` (undefined in strict
  // code), so anything here is the element the browser resolved.
  if (self) {
    if (!self.isConnected) return null;
    page = pageNow();
    var alone = recordOf(self);
    alone.children = [];
    return alone;
  }

  // A document still being parsed would be read half-built: the caller waits for it.
  if (document.readyState === 'loading') return JSON.stringify({ loading: true });
  findLabels();
  page = pageNow();
  var records = visit(document.body, 0);
  var reg = registry();
  // Numbers of collected elements find nothing any more: their entries go.
  reg.byNumber.forEach(function (ref, n) {
    if (ref.deref() === undefined) reg.byNumber.delete(n);
  });
  var numbers = [];
  for (var i = 0; i < elements.length; i++) numbers.push(numberOf(reg, elements[i]));
  // As one text: the browser hands a string over far faster than it converts a tree of
  // thousands of objects into its protocol's values. JSON here is this world's own, which
  // the page's scripts cannot replace.
  return JSON.stringify({ records: records, numbers: numbers, title: document.title });
})
