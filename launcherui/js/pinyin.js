/*
 * Pinyin initials of Chinese text, for searching "xlzj" to find "星落之境". The engine's Chinese
 * collation sorts characters by their pinyin; the first character of each initial's range in
 * that order tells where a character falls. Polyphones get the reading the collation uses.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var FIRST = '阿八嚓哒妸发旮哈讥咔垃妈拏噢妑七呥扨它穵夕丫帀';
  var LETTER = 'abcdefghjklmnopqrstwxyz';
  var collator = null;
  try { collator = new Intl.Collator('zh-Hans-CN'); } catch (e) { collator = null; }
  var seen = {};

  function initial(c) {
    if (/[a-z0-9]/i.test(c)) return c.toLowerCase();
    if (!collator || !/[\u3400-\u9fff]/.test(c)) return '';
    if (c in seen) return seen[c];
    var k = -1;
    for (var i = 0; i < FIRST.length && collator.compare(c, FIRST[i]) >= 0; i++) k = i;
    return (seen[c] = k < 0 ? '' : LETTER[k]);
  }

  L.pinyin = {
    initials: function (text) { return Array.from(String(text || '')).map(initial).join(''); }
  };
})();
