#include "core/bridge/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "core/page_origin.hpp"

namespace ormelvik {

static_assert(kBridgeUrl.substr(0, kPageOrigin.size()) == kPageOrigin &&
                  kBridgeUrl.substr(kPageOrigin.size()) == kBridgePath,
              "the bridge's address is its path on the page's origin");
static_assert(kEventsUrl.substr(0, kPageOrigin.size()) == kPageOrigin &&
                  kEventsUrl.substr(kPageOrigin.size()) == kEventsPath,
              "the event stream's address is its path on the page's origin");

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
  const emit = (name, payload) => {
    for (const entry of [...(listeners.get(name) || [])]) {
      try {
        entry.callback(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  // The events, a line each, for as long as the document lives; a stream
  // that ended (the window replaced it) is asked for again.
  const listen = () =>
    post(EVENTS, { cache: 'no-store' })
      .then(async (answer) => {
        const reader = answer.body.getReader();
        const text = new TextDecoder();
        let held = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return;
          // Only the new text can hold the end of a line.
          const scan = held.length;
          held += text.decode(value, { stream: true });
          let start = 0;
          for (let end = held.indexOf('\n', scan); end >= 0; end = held.indexOf('\n', start)) {
            const line = held.substring(start, end);
            start = end + 1;
            if (line) {
              const [name, payload] = decode(line);
              emit(name, payload);
            }
          }
          held = held.substring(start);
        }
      })
      .catch((e) => console.error(e))
      .then(() => setTimeout(listen, 200));
  listen();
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
  ReplaceAll(script, "EVENTS", Literal(kEventsUrl));
  ReplaceAll(script, "OPEN_URL", Literal(kRuntimeOpenUrl));
  ReplaceAll(script, "CLIPBOARD", Literal(kRuntimeClipboardSetText));
  ReplaceAll(script, "DROP_ZONE", Literal(kRuntimeDropZoneShown));
  ReplaceAll(script, "PATHS", list.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  return script;
}

std::optional<std::string> EventLine(std::string_view name, std::string_view jsonPayload) {
  if (!nlohmann::json::accept(jsonPayload)) return std::nullopt;
  std::string line = "[";
  line += Literal(name);
  line += ",";
  // A line break in a JSON value can only be white space between its
  // tokens (inside a string it is escaped): a space does as well.
  for (char c : jsonPayload) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += "]\n";
  return line;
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
