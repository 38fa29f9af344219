#pragma once
// Drives a real web view from a test or a benchmark on the main thread: runs
// script in the page and iterates the GTK main loop until it settles, never
// longer than a limit. Header-only: only the window's tests include it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace ormelvik::testing {

// Iterates the main loop until `done()` holds or `limit` passes; true when
// it held.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Wakes the loop every 10 ms so the limit holds when nothing happens.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

// Runs `body` as an async function in the page's main world (it may await)
// and gives what it returns as JSON text, or the error it ends with.
inline Result<std::string> RunInPage(WebKitWebView* view, const std::string& body,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  struct State {
    bool done = false;
    Result<std::string> result = Fail("no answer");
  };
  auto* state = new State();
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* st = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          st->result = Fail(error ? error->message : "script failed");
          if (error) g_error_free(error);
        } else {
          gchar* text = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_string(value);
          st->result = std::string(text);
          g_free(text);
          g_object_unref(value);
        }
        st->done = true;
      },
      state);
  if (!PumpUntil([state] { return state->done; }, limit)) {
    // The callback may still come: leave the state to it.
    return Fail("the page did not answer in time");
  }
  auto result = std::move(state->result);
  delete state;
  return result;
}

// Loads `uri` and waits until the view shows it, loaded; true when it did
// within `limit`.
inline bool LoadAndWait(WebKitWebView* view, const std::string& uri,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  webkit_web_view_load_uri(view, uri.c_str());
  return PumpUntil(
      [view, &uri] {
        const gchar* shown = webkit_web_view_get_uri(view);
        return !webkit_web_view_is_loading(view) && shown && uri == shown;
      },
      limit);
}

// Waits until the view has loaded a document that has window.backend.
inline bool WaitForBridge(WebKitWebView* view, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!PumpUntil([view] { return !webkit_web_view_is_loading(view); }, std::chrono::seconds(1))) continue;
    auto r = RunInPage(view, "return !!window.backend;", std::chrono::seconds(5));
    if (r && *r == "true") return true;
    PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace ormelvik::testing
