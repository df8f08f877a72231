/*
 * Produces the script each page gets by putting the window's invoke key and label, written as JSON
 * string literals, into a fixed template. In the page the script does nothing in a subframe or
 * when __QUORVEL__ already exists; otherwise each call is sent as JSON text carrying the key to
 * the "quorvel" message handler, and the reply's ok field resolves or rejects the promise.
 * Channels and listeners take ids from one shared counter, and the native side delivers through
 * __receive as arrays whose first element 0 marks a channel message and anything else an event.
 * The API object is frozen and defined on window as non-writable and non-configurable.
 */
#include "shell/bridge_script.hpp"

#include "json/json.hpp"
#include "json/writer.hpp"

namespace qv::shell {

namespace {

// @KEY@ and @LABEL@ are JSON string literals.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__QUORVEL__')) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const key = @KEY@;
  const label = @LABEL@;
  const channels = new Map();
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    let text;
    try {
      const a = args === undefined ? {} : stringify(args);
      text = '{"key":' + stringify(key) + ',"cmd":' + stringify(cmd) + ',"args":' + (typeof a === 'string' ? a : '{}') + '}';
    } catch (e) {
      return Promise.reject('arguments are not JSON: ' + String(e));
    }
    return post(text).then(function (reply) {
      const r = parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
      channels.set(this.id, this);
    }
    toJSON() { return { '$channel': this.id }; }
  }

  function listen(name, handlerFn) {
    const id = nextId++;
    listeners.set(id, { name: name, fn: handlerFn });
    return invoke('plugin:event|listen', { event: name, handler: id }).then(function () {
      return function unlisten() {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke('plugin:event|unlisten', { event: name, eventId: id });
      };
    }, function (e) {
      listeners.delete(id);
      throw e;
    });
  }

  // Called by the native side with messages and events, in the order sent.
  function receive(items) {
    for (const item of items) {
      try {
        if (item[0] === 0) {
          const ch = channels.get(item[1]);
          if (ch) ch.onmessage(item[2]);
        } else {
          for (const [id, l] of Array.from(listeners)) {
            if (l.name === item[1] && listeners.has(id)) l.fn({ event: item[1], id: id, payload: item[2] });
          }
        }
      } catch (e) {
        console.error(e);
      }
    }
  }

  const win = Object.freeze({
    label: label,
    show: function () { return invoke('plugin:window|show', {}); },
    close: function () { return invoke('plugin:window|close', {}); },
    minimize: function () { return invoke('plugin:window|minimize', {}); },
    toggleMaximize: function () { return invoke('plugin:window|toggle_maximize', {}); },
    isMaximized: function () { return invoke('plugin:window|is_maximized', {}); },
    startDragging: function () { return invoke('plugin:window|start_dragging', {}); },
  });

  const api = Object.freeze({
    invoke: invoke,
    Channel: Channel,
    event: Object.freeze({
      listen: listen,
      emit: function (name, payload) {
        return invoke('plugin:event|emit', { event: name, payload: payload === undefined ? null : payload });
      },
      emitTo: function (target, name, payload) {
        return invoke('plugin:event|emit_to', { target: target, event: name, payload: payload === undefined ? null : payload });
      },
    }),
    window: win,
    __receive: receive,
  });
  Object.defineProperty(window, '__QUORVEL__', { value: api, writable: false, enumerable: false, configurable: false });
})();
)JS";

// Only the first occurrence is replaced; each placeholder appears once in the template, and a
// missing one leaves the text unchanged.
void replace(std::string& s, std::string_view what, const std::string& with) {
  auto at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

// Going through the JSON writer turns quotes, backslashes and control characters into escapes, so
// any key or label becomes one valid JS string literal; a label main"x is inserted as "main\"x".
std::string bridge_script(std::string_view invoke_key, std::string_view window_label) {
  std::string s(kScript);
  replace(s, "@KEY@", json::to_compact(Json(std::string(invoke_key))));
  replace(s, "@LABEL@", json::to_compact(Json(std::string(window_label))));
  return s;
}

}  // namespace qv::shell
