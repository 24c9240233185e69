// The injected bridge script; it must run before any script of the page and trust none of it.
#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace bw::host {
namespace {

constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__bw')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.bw;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const asText = (e) =>
    typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e);

  const send = (k, n, a) => {
    let pending;
    try {
      pending = post({ k, n, a });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return Promise.resolve(pending).then(
      (answer) => {
        if (typeof answer !== 'string' || answer.length === 0) {
          throw 'the program sent no answer';
        }
        if (answer[0] !== 'o') throw answer.slice(1);
        try {
          return JSON.parse(answer.slice(1));
        } catch (e) {
          throw 'the program sent an answer that is not JSON';
        }
      },
      (e) => {
        throw asText(e);
      });
  };

  const invoke = (name, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(asText(e));
    }
    if (text === undefined) return Promise.reject('command arguments must be JSON');
    return send('invoke', String(name), text);
  };

  const listeners = new Map();
  const listen = (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const name = String(event);
    const entry = { handler, active: true };
    let list = listeners.get(name);
    if (!list) {
      list = [];
      listeners.set(name, list);
    }
    list.push(entry);
    return () => {
      if (!entry.active) return;
      entry.active = false;
      const current = listeners.get(name);
      if (!current) return;
      const at = current.indexOf(entry);
      if (at >= 0) current.splice(at, 1);
      if (current.length === 0) listeners.delete(name);
    };
  };
  const deliver = (event, payload) => {
    const list = listeners.get(event);
    if (!list) return;
    for (const entry of list.slice()) {
      if (!entry.active) continue;
      try {
        entry.handler(payload);
      } catch (e) {
        // One failing listener must not keep the event from the others.
        setTimeout(() => {
          throw e;
        });
      }
    }
  };

  const windowOp = (op) => () => send('window', op, '{}');
  const api = Object.freeze({
    invoke,
    listen,
    label: __LABEL__,
    window: Object.freeze({
      show: windowOp('show'),
      setFocus: windowOp('setFocus'),
      close: windowOp('close'),
      startDragging: windowOp('startDragging'),
      toggleMaximize: windowOp('toggleMaximize'),
    }),
  });
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__bw', { value: api, ...fixed });
  Object.defineProperty(window, '__bw_event', { value: deliver, ...fixed });

  // Drag regions: a primary press made directly on an element carrying the attribute (never
  // on a child) moves the window once the pointer moves; a double-click maximises or restores.
  // Waiting for the first movement keeps double-clicks intact.
  const DRAG = 'data-bw-drag-region';
  const onRegion = (e) => e.target instanceof Element && e.target.hasAttribute(DRAG);
  let armed = false;
  window.addEventListener('mousedown', (e) => {
    armed = e.button === 0 && e.detail < 2 && onRegion(e);
    if (onRegion(e) && e.button === 0) e.preventDefault();
  }, true);
  window.addEventListener('mousemove', (e) => {
    if (!armed) return;
    armed = false;
    if ((e.buttons & 1) === 1) send('window', 'startDragging', '{}').catch(() => {});
  }, true);
  window.addEventListener('mouseup', () => {
    armed = false;
  }, true);
  window.addEventListener('dblclick', (e) => {
    if (e.button === 0 && onRegion(e)) send('window', 'toggleMaximize', '{}').catch(() => {});
  }, true);
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view label) {
  std::string script(kScript);
  const auto quoted = nlohmann::json(std::string(label))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string_view marker = "__LABEL__";
  script.replace(script.find(marker), marker.size(), quoted);
  return script;
}

}  // namespace bw::host
