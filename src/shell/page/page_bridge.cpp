#include "shell/page/page_bridge.hpp"

#include <gtk/gtk.h>

#include <cstring>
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
#include "shell/page/page_scheme.hpp"

namespace ormelvik::shell {

namespace {

struct Bridge {
  WebKitWebView* view;  // not owned: the bridge lives as long as the view
  std::shared_ptr<const BridgeDispatcher> dispatcher;
  std::shared_ptr<CallPool> calls;
};

// Answers one message. The reply's value is built in the context of the
// incoming message: a value built in a context of our own does not survive
// the trip in this WebKit once strings pass a few KB (it arrives garbled or
// crashes the page).
void Reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  g_autoptr(GBytes) bytes = nullptr;
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    bytes = g_bytes_new(text.data(), text.size());
  } else {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    bytes = g_bytes_new_take(valid, strlen(valid));
  }
  g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(context, bytes);
  webkit_script_message_reply_return_value(reply, value);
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

gboolean OnMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer data) {
  Bridge* bridge = &GlibOwned<Bridge>::Of(data);
  JSCContext* context = jsc_value_get_context(message);
  const gchar* shown = webkit_web_view_get_uri(bridge->view);
  if (!shown || !IsPageUri(shown)) {
    Reply(reply, context, RejectReply("the bridge only serves the application page"));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    Reply(reply, context, RejectReply("malformed bridge call"));
    return TRUE;
  }
  std::string text;
  {
    g_autofree gchar* raw = jsc_value_to_string(message);
    text = raw;
  }
  // The runtime's own operations are small and touch GTK: answered here.
  if (text.starts_with("[\"runtime.")) {
    auto call = ParseCall(text);
    Reply(reply, context,
          call ? RunRuntime(bridge->view, call->path, call->args) : RejectReply("malformed bridge call"));
    return TRUE;
  }
  // Everything else, parsing included (a chunk of a file is a long text),
  // happens on a thread of the pool; the main loop only carries messages.
  // It does number them: messages arrive here in the order the page sent
  // them, which the pool's threads no longer keep.
  const CallOrder order = CallOrder::Next();
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto release = [reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  const bool taken = bridge->calls->Run(
      [dispatcher = bridge->dispatcher, text = std::move(text), order, reply, context, release] {
        std::string answer;
        if (auto call = ParseCall(text)) {
          auto result = dispatcher->CallParsed(call->path, call->args, order);
          answer = result ? ResolveReply(*result) : RejectReply(result.error().Text());
        } else {
          answer = RejectReply("malformed bridge call");
        }
        RunOnMainThread([reply, context, release, answer = std::move(answer)] {
          Reply(reply, context, answer);
          release();
        });
      });
  if (!taken) {
    Reply(reply, context, RejectReply("cannot start the call: the program is ending"));
    release();
  }
  return TRUE;
}

}  // namespace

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

  gpointer bridge = GlibOwned<Bridge>::New(view, std::move(dispatcher), std::move(calls));
  std::string name(kBridgeHandlerName);
  g_signal_connect_data(manager, ("script-message-with-reply-received::" + name).c_str(),
                        G_CALLBACK(OnMessage), bridge, GlibOwned<Bridge>::FreeClosure, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(), nullptr);
}

}  // namespace ormelvik::shell
