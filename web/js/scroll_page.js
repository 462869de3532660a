// Scrolls the page's main scrolling area: the element with the most hidden content,
// weighted by its width, among those at least 100 pixels wide and tall with more than
// 20 pixels hidden; the window when there is none.
(function (dx, dy) {
  'use strict';
  var best = null;
  var bestScore = 0;
  var all = document.querySelectorAll('*');
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (el.scrollHeight > el.clientHeight + 20) {
      var box = el.getBoundingClientRect();
      if (box.width > 100 && box.height > 100) {
        var score = (el.scrollHeight - el.clientHeight) * box.width;
        if (score > bestScore) { best = el; bestScore = score; }
      }
    }
  }
  (best || window).scrollBy({ left: dx, top: dy, behavior: 'instant' });
  return true;
})
