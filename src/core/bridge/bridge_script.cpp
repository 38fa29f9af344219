#include "core/bridge/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "core/page_origin.hpp"

namespace ormelvik {

static_assert(kBridgeUrl.substr(0, kPageOrigin.size()) == kPageOrigin &&
                  kBridgeUrl.substr(kPageOrigin.size()) == kBridgePath,
              "the bridge's address is its path on the page's origin");

namespace {

// A JS string literal for any text (JSON strings are valid JS literals).
std::string Literal(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  // Taken before the page's own script runs, which could replace them.
  const post = window.fetch.bind(window);
  const encode = JSON.stringify;
  const decode = JSON.parse;
  const send = (path, args) =>
    post(ADDRESS, { method: 'POST', body: encode([path, args]), cache: 'no-store' })
      .then(
        (answer) => answer.text(),
        () => {
          throw 'the program did not answer the call ' + path;
        },
      )
      .then((reply) => {
        if (reply.charAt(0) === 'r') return decode(reply.substring(1));
        throw reply.substring(1);
      });
  const listeners = new Map();
  const runtime = {
    EventsOn(name, callback) {
      const entry = { callback };
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(entry);
      return () => {
        const list = listeners.get(name);
        if (!list) return;
        const at = list.indexOf(entry);
        if (at >= 0) list.splice(at, 1);
        if (list.length === 0) listeners.delete(name);
      };
    },
    EventsOff(name) {
      listeners.delete(name);
    },
    BrowserOpenURL(url) {
      send(OPEN_URL, [String(url)]).catch((e) => console.error(e));
    },
    ClipboardSetText(text) {
      return send(CLIPBOARD, [String(text)]);
    },
    DropZoneShown() {
      send(DROP_ZONE, []).catch((e) => console.error(e));
    },
  };
  const backend = { runtime };
  for (const path of PATHS) {
    const parts = path.split('.');
    const name = parts.pop();
    let node = backend;
    for (const part of parts) {
      if (!Object.prototype.hasOwnProperty.call(node, part)) node[part] = {};
      node = node[part];
    }
    node[name] = (...args) => send(path, args);
  }
  Object.defineProperty(window, 'backend', { value: backend, enumerable: true });
  Object.defineProperty(window, '__ormelvikEmit', {
    value: (name, payload) => {
      for (const entry of [...(listeners.get(name) || [])]) {
        try {
          entry.callback(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
})();
)JS";

void ReplaceAll(std::string& s, std::string_view what, const std::string& with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

}  // namespace

std::string BackendScript(const std::vector<std::string>& paths) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : paths) list.push_back(p);
  std::string script(kScript);
  // PATHS last: the other placeholders cannot occur inside it afterwards.
  ReplaceAll(script, "ADDRESS", Literal(kBridgeUrl));
  ReplaceAll(script, "OPEN_URL", Literal(kRuntimeOpenUrl));
  ReplaceAll(script, "CLIPBOARD", Literal(kRuntimeClipboardSetText));
  ReplaceAll(script, "DROP_ZONE", Literal(kRuntimeDropZoneShown));
  ReplaceAll(script, "PATHS", list.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  return script;
}

std::optional<std::string> EventScript(std::string_view name, std::string_view jsonPayload) {
  if (!nlohmann::json::accept(jsonPayload)) return std::nullopt;
  std::string script = "window.__ormelvikEmit && window.__ormelvikEmit(";
  script += Literal(name);
  script += ", ";
  script += jsonPayload;
  script += ");";
  return script;
}

std::string ResolveReply(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 1);
  out += 'r';
  out += json;
  return out;
}

std::string RejectReply(std::string_view errorText) {
  std::string out;
  out.reserve(errorText.size() + 1);
  out += 'e';
  out += errorText;
  return out;
}

}  // namespace ormelvik
