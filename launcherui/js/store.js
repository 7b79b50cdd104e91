/*
 * What the page remembers between launcher runs: its downloads and installs (the daemon forgets
 * everything when the launcher exits) and the user's settings. Falls back to memory when
 * localStorage is unusable.
 */
(function () {
  'use strict';
  var L = window.Lumiq;
  var KEY = 'lumiq.launcher.v1';
  var memory = null;

  // known: the catalogue entry each game with a record was last offered with.
  // notices: the notification list.
  function blank() { return { tasks: {}, settings: { speedLimit: '0' }, selected: null, known: {}, notices: [] }; }

  var fresh = false;

  function load() {
    var raw = null;
    try { raw = window.localStorage.getItem(KEY); } catch (e) { raw = memory; }
    fresh = !raw;
    if (!raw) return blank();
    try {
      var data = JSON.parse(raw);
      var b = blank();
      if (data && typeof data === 'object') {
        if (data.tasks && typeof data.tasks === 'object') b.tasks = data.tasks;
        if (data.known && typeof data.known === 'object') b.known = data.known;
        if (Array.isArray(data.notices)) b.notices = data.notices;
        if (data.settings && typeof data.settings === 'object') {
          for (var k in data.settings) if (Object.prototype.hasOwnProperty.call(data.settings, k)) b.settings[k] = data.settings[k];
        }
        if (typeof data.selected === 'string') b.selected = data.selected;
      }
      return b;
    } catch (e) {
      return blank();
    }
  }

  L.store = {
    data: load(),
    // Nothing was remembered: a first start, or the engine's data was cleared.
    fresh: fresh,
    save: function () {
      var raw = JSON.stringify(this.data);
      try { window.localStorage.setItem(KEY, raw); } catch (e) { memory = raw; }
    }
  };
})();
