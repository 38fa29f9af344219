#include "shell/page/page_bridge.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/bridge/bridge_call.hpp"
#include "core/bridge/bridge_script.hpp"
#include "platform/glib_owned.hpp"
#include "shell/clipboard/clipboard.hpp"
#include "shell/clipboard/focused_clipboard.hpp"
#include "shell/files/file_drop.hpp"
#include "shell/main_thread.hpp"
#include "shell/open_url.hpp"
#include "shell/page/page_events.hpp"
#include "shell/page/page_request.hpp"
#include "shell/page/page_scheme.hpp"
#include "shell/page/text_answer.hpp"

namespace ormelvik::shell {

namespace {

struct Bridge {
  std::shared_ptr<const BridgeDispatcher> dispatcher;
  std::shared_ptr<CallPool> calls;
};

// The view's bridge, held as the view's data so that the page scheme, which
// belongs to the web context, finds the bridge of the view that called.
constexpr char kBridgeData[] = "ormelvik-bridge";

// Answers one call with its reply text ("r..." or "e...", see
// bridge_script.hpp). Main thread.
void Reply(WebKitURISchemeRequest* request, const std::string& text, guint status = 200) {
  AnswerWithText(request, status, text);
}

// The refusal of a request that is not a call of our page, if it is not.
std::optional<std::pair<guint, std::string>> Refusal(WebKitURISchemeRequest* request) {
  if (!ComesFromThePage(request))
    return std::pair<guint, std::string>{403, "the bridge only serves the application page"};
  if (std::string_view(webkit_uri_scheme_request_get_uri(request)) != kBridgeUrl)
    return std::pair<guint, std::string>{404, "no such bridge address"};
  if (!HasMethod(request, "POST")) return std::pair<guint, std::string>{405, "bridge calls are posted"};
  return std::nullopt;
}

// The call's text: the request's whole body. The page's script posts a
// string, which the web view hands over from memory.
std::optional<std::string> BodyOf(WebKitURISchemeRequest* request) {
  g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return std::nullopt;
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  g_input_stream_close(body, nullptr, nullptr);
  return text;
}

std::string RunRuntime(WebKitWebView* view, std::string_view path, const nlohmann::json& args) {
  if (path == kRuntimeDropZoneShown) {
    DropZoneShown(view);
    return ResolveReply("null");
  }
  if (path != kRuntimeOpenUrl && path != kRuntimeClipboardSetText)
    return RejectReply("no bound method " + std::string(path));
  if (!args.is_array() || args.size() != 1 || !args[0].is_string())
    return RejectReply(std::string(path) + " takes 1 text argument");
  const auto& text = args[0].get_ref<const std::string&>();
  if (path == kRuntimeOpenUrl) {
    LaunchExternalUrl(text);
    return ResolveReply("null");
  }
  // The page tells the user whether the link is in the clipboard. One that
  // waits for the window's focus is announced by the "clipboard" event.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const bool copied = GTK_IS_WINDOW(top) ? CopyWhenFocused(GTK_WINDOW(top), text) : SetClipboardText(text);
  return ResolveReply(copied ? "true" : "false");
}

}  // namespace

void AnswerBridgeCall(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* data = view ? g_object_get_data(G_OBJECT(view), kBridgeData) : nullptr;
  if (!data) return Reply(request, RejectReply("no bridge serves this view"), 404);
  Bridge* bridge = &GlibOwned<Bridge>::Of(data);
  if (auto refused = Refusal(request)) return Reply(request, RejectReply(refused->second), refused->first);
  auto text = BodyOf(request);
  if (!text) return Reply(request, RejectReply("malformed bridge call"), 400);
  // The runtime's own operations are small and touch GTK: answered here.
  if (text->starts_with("[\"runtime.")) {
    auto call = ParseCall(*text);
    return Reply(request,
                 call ? RunRuntime(view, call->path, call->args) : RejectReply("malformed bridge call"));
  }
  // Everything else, parsing included (a chunk of a file is a long text),
  // happens on a thread of the pool; the main loop only carries requests.
  // It does number them: calls arrive here in the order the page made
  // them, which the pool's threads no longer keep.
  const CallOrder order = CallOrder::Next();
  g_object_ref(request);
  const bool taken =
      bridge->calls->Run([dispatcher = bridge->dispatcher, text = std::move(*text), order, request] {
        std::string answer;
        if (auto call = ParseCall(text)) {
          auto result = dispatcher->CallParsed(call->path, call->args, order);
          answer = result ? ResolveReply(*result) : RejectReply(result.error().Text());
        } else {
          answer = RejectReply("malformed bridge call");
        }
        RunOnMainThread([request, answer = std::move(answer)] {
          Reply(request, answer);
          g_object_unref(request);
        });
      });
  if (!taken) {
    Reply(request, RejectReply("cannot start the call: the program is ending"));
    g_object_unref(request);
  }
}

void InstallPageBridge(WebKitWebView* view, std::shared_ptr<const BridgeDispatcher> dispatcher,
                       std::shared_ptr<CallPool> calls) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  std::string script = BackendScript(dispatcher->Paths());
  // Our documents only: a document from elsewhere never gets window.backend.
  std::string pattern = std::string(kPageOrigin) + "/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);

  InstallPageEvents(view);
  g_object_set_data_full(G_OBJECT(view), kBridgeData,
                         GlibOwned<Bridge>::New(std::move(dispatcher), std::move(calls)),
                         GlibOwned<Bridge>::Free);
}

}  // namespace ormelvik::shell
